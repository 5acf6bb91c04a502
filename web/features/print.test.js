// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest'
import { plainSession } from '../test-support/plain-session.js'
import { frameHtml, frameLifetimeMs, printActive, printCanvasSize, printDocument, printNative, printScale, rasterizePages } from './print.js'

// Pages of a stand-in document report what was asked of them.
function fakeDoc(sizes, { failOn = 0 } = {}) {
  const log = []
  const cleaned = []
  return {
    log,
    cleaned,
    numPages: sizes.length,
    getPage: async (n) => ({
      getViewport: ({ scale }) => ({ width: sizes[n - 1][0] * scale, height: sizes[n - 1][1] * scale }),
      render: ({ canvas, viewport, annotationMode }) => {
        log.push({ page: n, width: canvas.width, height: canvas.height, viewport, annotationMode })
        const promise = n === failOn ? Promise.reject(new Error(`page ${n} broke`)) : Promise.resolve()
        return { promise, cancel() {} }
      },
      // What PDF.js keeps of a drawn page goes with cleanup.
      cleanup: () => cleaned.push(n),
    }),
  }
}

function fakeCanvas() {
  const canvas = {
    width: 300,
    height: 150,
    contextOptions: null,
    getContext(kind, options) {
      canvas.contextOptions = options
      return {}
    },
    toDataURL(type, quality) {
      return `data:${type};q=${quality};${canvas.width}x${canvas.height}`
    },
  }
  return canvas
}

describe('page images for printing', () => {
  it('draws US Letter at 200 dots per CSS inch: 1275 x 1650 pixels', () => {
    expect(printScale).toBe(200 / 96)
    expect(printCanvasSize({ width: 612 * printScale, height: 792 * printScale })).toEqual({ width: 1275, height: 1650 })
    expect(printCanvasSize({ width: 595.3 * printScale, height: 841.9 * printScale })).toEqual({ width: 1240, height: 1753 })
  })

  it('renders every page in order, in batches of ten with a pause after each, and frees each canvas', async () => {
    const doc = fakeDoc(Array.from({ length: 25 }, () => [612, 792]))
    const canvases = []
    const order = []
    const images = await rasterizePages(plainSession(doc), {
      createCanvas: () => {
        const canvas = fakeCanvas()
        canvases.push(canvas)
        return canvas
      },
      pause: async () => order.push(`pause after ${doc.log.length}`),
    })
    expect(images).toHaveLength(25)
    expect(images[0]).toBe('data:image/jpeg;q=0.92;1275x1650')
    expect(doc.log.map((r) => r.page)).toEqual(Array.from({ length: 25 }, (_, i) => i + 1))
    expect(order).toEqual(['pause after 10', 'pause after 20', 'pause after 25'])
    // Default render options: no annotation mode of the viewer's.
    expect(doc.log.every((r) => r.annotationMode === undefined)).toBe(true)
    expect(canvases.every((c) => c.width === 0 && c.height === 0 && c.contextOptions.alpha === false)).toBe(true)
    expect(doc.cleaned).toEqual(doc.log.map((r) => r.page))
  })

  it('fails as a whole when one page cannot be drawn', async () => {
    const doc = fakeDoc([[100, 100], [100, 100], [100, 100]], { failOn: 2 })
    await expect(rasterizePages(plainSession(doc), { createCanvas: fakeCanvas, pause: async () => {} })).rejects.toThrow('page 2 broke')
    expect(doc.log.map((r) => r.page)).toEqual([1, 2])
    expect(doc.cleaned).toEqual([1, 2])
  })
})

// happy-dom has no canvas pixels and loads no images: a canvas stand-in
// takes the element's place and images count as loaded at once.
function withFakeCanvases() {
  vi.spyOn(HTMLImageElement.prototype, 'complete', 'get').mockReturnValue(true)
  const create = document.createElement.bind(document)
  vi.spyOn(document, 'createElement').mockImplementation((name, ...rest) =>
    name === 'canvas' ? fakeCanvas() : create(name, ...rest),
  )
}

afterEach(() => {
  vi.restoreAllMocks()
  vi.useRealTimers()
  delete globalThis.__QUENFEL_SHELL__
  document.body.replaceChildren()
  document.documentElement.className = ''
})

describe('native printing', () => {
  it('shows only the overlay while printing and keeps it until the print has ended', async () => {
    withFakeCanvases()
    let seen = null
    const invoke = vi.fn(async (command) => {
      seen = {
        command,
        mode: document.documentElement.classList.contains('print-mode'),
        images: document.querySelectorAll('.print-overlay img').length,
      }
      return null
    })
    await printNative(plainSession(fakeDoc([[612, 792], [612, 792]])), { invoke })
    expect(seen).toEqual({ command: 'print_webview', mode: true, images: 2 })
    // The shell reports the end of its print operation as afterprint.
    expect(document.querySelector('.print-overlay')).not.toBeNull()
    window.dispatchEvent(new Event('afterprint'))
    expect(document.querySelector('.print-overlay')).toBeNull()
    expect(document.documentElement.classList.contains('print-mode')).toBe(false)
  })

  it('removes the overlay and print mode at once when the command fails', async () => {
    withFakeCanvases()
    const invoke = async () => {
      throw 'current webview is not a WebviewWindow'
    }
    await expect(printNative(plainSession(fakeDoc([[612, 792]])), { invoke })).rejects.toBe('current webview is not a WebviewWindow')
    expect(document.querySelector('.print-overlay')).toBeNull()
    expect(document.documentElement.classList.contains('print-mode')).toBe(false)
  })

  it('lets a new print replace an overlay whose end was never reported', async () => {
    withFakeCanvases()
    const invoke = async () => null
    await printNative(plainSession(fakeDoc([[612, 792]])), { invoke })
    await printNative(plainSession(fakeDoc([[612, 792], [612, 792], [612, 792]])), { invoke })
    expect([...document.querySelectorAll('.print-overlay')].map((o) => o.children.length)).toEqual([3])
    window.dispatchEvent(new Event('afterprint'))
    expect(document.querySelectorAll('.print-overlay')).toHaveLength(0)
    expect(document.documentElement.classList.contains('print-mode')).toBe(false)
  })
})

describe('printing through a hidden frame', () => {
  it('hands the frame window with one image per page to the print function and removes it 60 s later', async () => {
    withFakeCanvases()
    globalThis.__QUENFEL_SHELL__ = { invoke: vi.fn() }
    const timeouts = []
    const realSetTimeout = globalThis.setTimeout
    vi.spyOn(globalThis, 'setTimeout').mockImplementation((fn, delay) =>
      delay === frameLifetimeMs ? timeouts.push(fn) : realSetTimeout(fn, delay),
    )
    let printed = null
    await printDocument(plainSession(fakeDoc([[612, 792], [612, 792]])), (win) => {
      printed = { images: win.document.querySelectorAll('img').length, head: win.document.head.innerHTML }
    })
    // A caller's print function takes the frame path even in the shell.
    expect(globalThis.__QUENFEL_SHELL__.invoke).not.toHaveBeenCalled()
    expect(printed.images).toBe(2)
    expect(frameHtml).toContain(printed.head)
    const frame = document.querySelector('iframe')
    expect(frame.getAttribute('style')).toBe('position:fixed;right:0;bottom:0;width:0;height:0;border:0;visibility:hidden')
    expect(timeouts).toHaveLength(1)
    timeouts[0]()
    expect(document.querySelector('iframe')).toBeNull()
  })

  it('still removes the frame 60 s later when the print function throws', async () => {
    withFakeCanvases()
    const timeouts = []
    const realSetTimeout = globalThis.setTimeout
    vi.spyOn(globalThis, 'setTimeout').mockImplementation((fn, delay) =>
      delay === frameLifetimeMs ? timeouts.push(fn) : realSetTimeout(fn, delay),
    )
    const failing = () => {
      throw new Error('no printer')
    }
    await expect(printDocument(plainSession(fakeDoc([[612, 792]])), failing)).rejects.toThrow('no printer')
    expect(document.querySelector('iframe')).not.toBeNull()
    timeouts[0]()
    expect(document.querySelector('iframe')).toBeNull()
  })
})

describe('printActive', () => {
  const tab = { id: 't1' }

  it('does nothing without a document', async () => {
    const toasts = []
    await printActive({ showToast: (s) => toasts.push(s), tab, openDocs: new Map(), t: (k) => k })
    await printActive({ showToast: (s) => toasts.push(s), tab: null, openDocs: new Map(), t: (k) => k })
    expect(toasts).toEqual([])
  })

  it('announces the print and reports a failure with its text', async () => {
    withFakeCanvases()
    const toasts = []
    const t = (key, params) => (params ? `${key}:${params.msg}` : key)
    const doc = fakeDoc([[612, 792]], { failOn: 1 })
    const shown = (s, options) => toasts.push(options?.until ? `${s} until printed` : s)
    await printActive({ showToast: shown, tab, openDocs: new Map([['t1', { doc, session: plainSession(doc) }]]), t })
    // Preparing stays up until the print's work has ended, not for a set time.
    expect(toasts).toEqual(['app.printPrep until printed', 'app.printFail:page 1 broke'])
  })
})
