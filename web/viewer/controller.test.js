// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'

// The real text layer measures glyphs on a canvas, which this DOM lacks; a
// stand-in puts one span per non-empty item into the container.
vi.mock('pdfjs-dist', async (importOriginal) => {
  const real = await importOriginal()
  class TextLayer {
    constructor({ textContentSource, container }) {
      this.content = textContentSource
      this.container = container
    }
    render() {
      for (const item of this.content.items) {
        if (!item.str) continue
        const span = document.createElement('span')
        span.textContent = item.str
        this.container.append(span)
      }
      return Promise.resolve()
    }
  }
  // PDF.js's worker handle needs a newer Node than the one here; the
  // document's worker is played by a port of the test's own.
  class PDFWorker {
    destroy() {}
  }
  return { ...real, TextLayer, PDFWorker }
})
vi.mock('./highlights.js', () => ({
  onSelChange: vi.fn(),
  clearSelection: vi.fn(),
  setAnnotations: vi.fn(),
  resolveAnchor: vi.fn(),
  resolvedFor: vi.fn(),
  paintHighlights: vi.fn(),
  flashAnnotation: vi.fn(),
}))

const { OPS } = await import('pdfjs-dist')
const highlights = await import('./highlights.js')
const { ViewerController, scrollRestDelay } = await import('./controller.js')

const settle = async () => {
  for (let i = 0; i < 40; i++) await Promise.resolve()
}

function cancelledError() {
  const err = new Error('Rendering cancelled')
  err.name = 'RenderingCancelledException'
  return err
}

// A page that answers like PDF.js's page proxy; `hold` makes the canvas step,
// or the text read, wait until released by the test.
function fakePage(number, { width = 612, height = 800, items, fnArray = [], opsFail = false, holdRender = false, holdText = false } = {}) {
  const page = {
    number,
    holdRender,
    holdText,
    waiting: [],
    renders: [],
    textReads: 0,
    opReads: 0,
    getViewport: ({ scale }) => ({
      width: width * scale,
      height: height * scale,
      scale,
      rotation: 0,
      rawDims: { pageWidth: width, pageHeight: height, pageX: 0, pageY: 0 },
    }),
    render(params) {
      let resolve, reject
      const promise = new Promise((res, rej) => { resolve = res; reject = rej })
      const task = { params, promise, cancelled: false, cancel() { task.cancelled = true; reject(cancelledError()) } }
      page.renders.push(task)
      if (page.holdRender) page.waiting.push(resolve)
      else resolve()
      return task
    },
    async getTextContent() {
      page.textReads++
      if (page.holdText) await new Promise((res) => page.waiting.push(res))
      const list = items ?? [{ str: `page ${number} text`, transform: [1, 0, 0, 1, 72, 700], width: 100, height: 12 }]
      return { items: list, styles: {} }
    },
    async getOperatorList() {
      page.opReads++
      if (opsFail) throw new Error('no operator list')
      return { fnArray }
    },
    release() {
      for (const go of page.waiting.splice(0)) go()
    },
    cleanups: 0,
    cleanup() {
      page.cleanups++
      return true
    },
  }
  return page
}

function fakeDoc(pages) {
  return {
    numPages: pages.length,
    getPage: vi.fn(async (n) => pages[n - 1]),
    destroy: vi.fn(async () => {}),
  }
}

// The document's session as a view uses it: waits go through as they are,
// and closing it ends the document.
function plainSession(doc) {
  return { failure: null, watch: (work) => work, close: () => doc.destroy() }
}

function viewOf(doc, host, theme) {
  return new ViewerController(doc, host, theme, plainSession(doc))
}

function fakeHost(width, height) {
  const host = document.createElement('div')
  host.className = 'pv-scroll'
  Object.defineProperty(host, 'clientWidth', { value: width, configurable: true })
  Object.defineProperty(host, 'clientHeight', { value: height, configurable: true })
  Object.defineProperty(host, 'scrollTop', { value: 0, writable: true, configurable: true })
  document.body.append(host)
  return host
}

let frames
beforeEach(() => {
  frames = []
  vi.stubGlobal('requestAnimationFrame', (fn) => frames.push(fn))
  vi.stubGlobal('devicePixelRatio', 2)
})
afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
  document.body.replaceChildren()
})

function runFrames() {
  for (const fn of frames.splice(0)) fn()
}

// `count` pages of 612 x 800 in a host that fits them at scale 1 (800 px
// tall); options[n] are page n's.
async function openPages(count, options = {}) {
  const pages = Array.from({ length: count }, (_, i) => fakePage(i + 1, options[i + 1]))
  const doc = fakeDoc(pages)
  const host = fakeHost(644, 1000)
  const ctrl = viewOf(doc, host, options.theme ?? (() => 'light'))
  ctrl.darkPdf = options.darkPdf ?? 'off'
  await ctrl.init()
  await settle()
  return { ctrl, doc, host, pages }
}

const openTen = (options) => openPages(10, options)

const drawn = (ctrl) => ctrl.slots.flatMap((s, i) => (s.canvas ? [i + 1] : []))

function scrollTo(ctrl, host, top) {
  host.scrollTop = top
  host.dispatchEvent(new Event('scroll'))
  runFrames()
}

describe('building the column', () => {
  test('every page gets a sized, numbered box and the column is fitted to width', async () => {
    const pages = [1, 2, 3].map((n) => fakePage(n, { width: 612, height: 792 }))
    const host = fakeHost(1032, 816)
    const doc = fakeDoc(pages)
    const ctrl = viewOf(doc, host, () => 'light')
    await ctrl.init()
    await settle()
    expect(ctrl.scale).toBeCloseTo(1000 / 612, 10)
    expect(ctrl.fitMode).toBe('width')
    const area = host.querySelector('.pv-canvas-area')
    expect(area).toBe(ctrl.area)
    const els = [...area.querySelectorAll('.pv-page')]
    expect(els.map((el) => el.getAttribute('data-page'))).toEqual(['1', '2', '3'])
    const h = 792 * ctrl.scale
    expect(ctrl.slots.map((s) => s.top)).toEqual([0, h + 12, 2 * (h + 12)])
    expect(parseFloat(els[1].style.top)).toBeCloseTo(h + 12, 4)
    expect(parseFloat(els[1].style.height)).toBeCloseTo(h, 4)
    expect(parseFloat(area.style.height)).toBeCloseTo(3 * (h + 12), 4)
    expect(parseFloat(area.style.width)).toBeCloseTo(1000, 4)
    expect(ctrl.slots[0].page).toBe(pages[0])
    expect(doc.getPage.mock.calls.map(([n]) => n).sort()).toEqual([1, 2, 3])
  })

  test.each([
    ['page 1 is drawn', (ctrl, host, pages) => pages[0].release()],
    ['the view reaches past them', (ctrl, host) => scrollTo(ctrl, host, 20 * 812)],
  ])('a long document puts in the boxes around page 1 first, the rest once %s', async (_, then) => {
    const { ctrl, host, pages } = await openPages(30, { 1: { holdRender: true } })
    const boxes = () => [...host.querySelectorAll('.pv-page')].map((el) => Number(el.getAttribute('data-page')))
    // The render window of the first view: pages 1 to 5.
    expect(boxes()).toEqual([1, 2, 3, 4, 5])
    then(ctrl, host, pages)
    await settle()
    expect(boxes()).toEqual(Array.from({ length: 30 }, (_, i) => i + 1))
  })

  test('the fit uses page 1 only; fit page in 1,032 x 816 gives 1.0', async () => {
    const host = fakeHost(1032, 816)
    const ctrl = viewOf(fakeDoc([fakePage(1, { height: 792 })]), host, () => 'light')
    await ctrl.init()
    ctrl.setZoom('page')
    expect(ctrl.scale).toBeCloseTo(1.0, 10)
    expect(ctrl.fitMode).toBe('page')
  })

  test('a host without size clamps the fit to 0.25', async () => {
    const ctrl = viewOf(fakeDoc([fakePage(1)]), fakeHost(0, 0), () => 'light')
    await ctrl.init()
    expect(ctrl.scale).toBe(0.25)
  })

  test('init rejects when page 1 cannot be fetched', async () => {
    const doc = fakeDoc([fakePage(1)])
    doc.getPage.mockRejectedValueOnce(new Error('broken'))
    const ctrl = viewOf(doc, fakeHost(800, 600), () => 'light')
    await expect(ctrl.init()).rejects.toThrow('broken')
  })

  test('zoom before page 1 is measured is ignored', () => {
    const ctrl = viewOf(fakeDoc([fakePage(1)]), fakeHost(800, 600), () => 'light')
    ctrl.setZoom(2)
    expect(ctrl.scale).toBe(1)
    expect(ctrl.zoomDebounce).toBe(0)
  })
})

describe('render window', () => {
  test('ten 800 px pages in a 1,000 px view draw pages 1 to 5 and no other', async () => {
    const { ctrl } = await openTen()
    expect(ctrl.visibleRange()).toEqual([0, 4])
    expect(drawn(ctrl)).toEqual([1, 2, 3, 4, 5])
    expect(ctrl.slots.slice(0, 5).every((s) => s.rendered && !s.rendering)).toBe(true)
  })

  test('the pages in view are drawn first, the rest of the window once they are done', async () => {
    const { ctrl, pages } = await openTen({ 1: { holdRender: true }, 2: { holdRender: true } })
    const started = () => pages.flatMap((p) => (p.renders.length ? [p.number] : []))
    // 800 px pages with 12 px gaps in a 1,000 px view: pages 1 and 2 show.
    expect(started()).toEqual([1, 2])
    pages[0].release()
    await settle()
    expect(started()).toEqual([1, 2])
    pages[1].release()
    await settle()
    expect(started()).toEqual([1, 2, 3, 4, 5])
    expect(drawn(ctrl)).toEqual([1, 2, 3, 4, 5])
  })

  test('after scrolling only the window holds canvases; the rest keep their cached text', async () => {
    const { ctrl, host } = await openTen()
    const seen = []
    ctrl.onVisiblePage = (p) => seen.push(p)
    const firstCanvas = ctrl.slots[0].canvas
    scrollTo(ctrl, host, 6 * 812)
    await settle()
    expect(drawn(ctrl)).toEqual([5, 6, 7, 8, 9, 10])
    expect(seen).toEqual([7])
    const released = ctrl.slots[0]
    expect(released.el.childNodes.length).toBe(0)
    expect([released.textLayerDiv, released.hlLayer, released.rendered]).toEqual([null, null, false])
    expect(released.textIndex.text).toBe('page1text')
    expect([firstCanvas.width, firstCanvas.height]).toEqual([0, 0])
    // The page object stays cached, its drawing data is let go.
    expect(released.page.cleanups).toBe(1)
    expect(released.el.getAttribute('data-has-text')).toBe('1')
  })

  test('many scroll events in one frame make one update', async () => {
    const { ctrl, host } = await openTen()
    const update = vi.spyOn(ctrl, 'update')
    const seen = []
    ctrl.onVisiblePage = (p) => seen.push(p)
    for (let i = 0; i < 5; i++) host.dispatchEvent(new Event('scroll'))
    expect(frames.length).toBe(1)
    runFrames()
    expect(update).toHaveBeenCalledTimes(1)
    expect(seen).toEqual([1])
  })
})

describe('drawing a page', () => {
  test('canvas bitmap at the capped pixel ratio, opaque context, forms left to the form layer', async () => {
    vi.stubGlobal('devicePixelRatio', 3)
    const { ctrl, pages } = await openTen()
    const slot = ctrl.slots[0]
    expect([slot.canvas.width, slot.canvas.height]).toEqual([1224, 1600])
    expect([slot.canvas.style.width, slot.canvas.style.height]).toEqual(['612px', '800px'])
    const params = pages[0].renders[0].params
    expect(params.transform).toEqual([2, 0, 0, 2, 0, 0])
    expect(params.annotationMode).toBe(2)
  })

  test('layers in order: canvas, text layer with its scale factor, highlight layer; highlights painted', async () => {
    const { ctrl } = await openTen()
    const slot = ctrl.slots[1]
    const kids = [...slot.el.children]
    expect(kids.map((k) => k.tagName.toLowerCase() + (k.className ? `.${k.className}` : ''))).toEqual([
      'canvas', 'div.pv-textlayer', 'div.pv-hl-layer',
    ])
    expect(slot.textLayerDiv).toBe(kids[1])
    expect(slot.hlLayer).toBe(kids[2])
    expect(kids[1].style.getPropertyValue('--scale-factor')).toBe('1')
    expect(kids[1].textContent).toBe('page 2 text')
    expect(highlights.paintHighlights).toHaveBeenCalledWith(ctrl, 2)
    expect(slot.textItems).toEqual([{ str: 'page 2 text', x: 72, y: 700, w: 100, h: 12 }])
  })

  test.each([
    ['blank items only', [{ str: ' ', transform: [1, 0, 0, 1, 0, 0], width: 1, height: 1 }, { str: '', transform: [1, 0, 0, 1, 0, 0], width: 0, height: 0 }], '0', false],
    ['no items', [], '0', false],
    ['one character among markers', [{ type: 'beginMarkedContent' }, { str: '\u3000x', transform: [1, 0, 0, 1, 0, 0], width: 1, height: 1 }], '1', true],
  ])('%s: data-has-text %s', async (_, items, flag, hasLayer) => {
    const { ctrl } = await openTen({ 1: { items } })
    const slot = ctrl.slots[0]
    expect(slot.el.getAttribute('data-has-text')).toBe(flag)
    expect(!!slot.el.querySelector('.pv-textlayer')).toBe(hasLayer)
    expect(!!slot.textLayerDiv).toBe(hasLayer)
    expect(slot.textItems.length).toBe(items.filter((i) => i.str !== undefined).length)
  })

  test('a page of another size corrects its box and moves later pages; the area keeps page 1 width', async () => {
    const { ctrl } = await openTen({ 3: { width: 700, height: 1600 } })
    expect(ctrl.baseViewports[2]).toEqual({ width: 700, height: 1600 })
    expect(ctrl.slots[2].height).toBe(1600)
    expect(ctrl.slots[3].top).toBe(2 * 812 + 1612)
    expect(ctrl.area.style.width).toBe('612px')
    expect(ctrl.slots[2].canvas.style.width).toBe('700px')
  })

  test('a page within one unit of the estimate keeps it', async () => {
    const { ctrl } = await openTen({ 2: { width: 612.8, height: 800.9 } })
    expect(ctrl.baseViewports[1]).toEqual({ width: 612, height: 800 })
  })

  test('a failed draw logs "page N render failed" and is tried again; a cancelled one is silent', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const broken = new Error('bad stream')
    const { ctrl, pages } = await openTen()
    pages[6].getTextContent = vi.fn().mockRejectedValueOnce(broken).mockResolvedValue({ items: [], styles: {} })
    scrollTo(ctrl, ctrl.scroll, 2 * 812)
    await settle()
    expect(errors).toHaveBeenCalledWith('page 7 render failed', broken)
    expect([ctrl.slots[6].rendered, ctrl.slots[6].rendering]).toEqual([false, false])
    ctrl.update()
    await settle()
    expect(ctrl.slots[6].rendered).toBe(true)
    errors.mockClear()
    pages[7].holdRender = true
    ctrl.releasePage(ctrl.slots[7])
    ctrl.update()
    ctrl.setZoom(1.5)
    await settle()
    expect(errors).not.toHaveBeenCalled()
  })
})

describe('overtaken draws', () => {
  test('a page released while drawing stays empty and undrawn, frees its canvas, and draws again when back', async () => {
    const { ctrl, host, pages } = await openTen({ 1: { holdRender: true } })
    expect(ctrl.slots[0].rendering).toBe(true)
    const { canvas } = pages[0].renders[0].params
    expect(canvas.width).toBeGreaterThan(0)
    scrollTo(ctrl, host, 7 * 812)
    await settle()
    expect(pages[0].renders[0].cancelled).toBe(true)
    expect(canvas.width).toBe(0)
    pages[0].release()
    await settle()
    expect(ctrl.slots[0]).toMatchObject({ rendered: false, rendering: false, canvas: null, renderTask: null })
    expect(ctrl.slots[0].el.childNodes.length).toBe(0)
    pages[0].holdRender = false
    scrollTo(ctrl, host, 0)
    await settle()
    expect(ctrl.slots[0].rendered).toBe(true)
  })

  test('zooming while a page is past its canvas step ends drawn at the new scale only', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const { ctrl, pages } = await openTen({ 1: { holdText: true } })
    const oldCanvas = ctrl.slots[0].canvas
    expect(oldCanvas.style.width).toBe('612px')
    ctrl.setZoom(2)
    pages[0].holdText = false
    // The stale canvas is stretched to the new size until the redraw.
    expect([oldCanvas.style.width, oldCanvas.style.height]).toEqual(['1224px', '1600px'])
    pages[0].release()
    await settle()
    expect(ctrl.slots[0].rendered).toBe(false)
    expect(ctrl.slots[0].textLayerDiv).toBe(null)
    vi.advanceTimersByTime(180)
    await settle()
    const slot = ctrl.slots[0]
    expect(slot.rendered).toBe(true)
    expect(slot.canvas).not.toBe(oldCanvas)
    expect(oldCanvas.width).toBe(0)
    expect(slot.canvas.style.width).toBe('1224px')
    expect(slot.el.querySelectorAll('canvas').length).toBe(1)
    expect(slot.textLayerDiv.style.getPropertyValue('--scale-factor')).toBe('2')
  })

  test('the older draw finishing does not clear the newer draw\'s flag', async () => {
    const { ctrl, pages } = await openTen({ 1: { holdText: true } })
    ctrl.invalidateRendered()
    ctrl.update()
    await settle()
    expect(ctrl.slots[0].rendering).toBe(true)
    pages[0].waiting.shift()()
    await settle()
    expect(ctrl.slots[0].rendering).toBe(true)
    pages[0].release()
    await settle()
    expect(ctrl.slots[0]).toMatchObject({ rendering: false, rendered: true })
  })

  test('after destroy no draw changes anything', async () => {
    const pages = Array.from({ length: 10 }, (_, i) => fakePage(i + 1))
    pages[2].holdText = true
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const doc = fakeDoc(pages)
    const host = fakeHost(644, 1000)
    const ctrl = viewOf(doc, host, () => 'light')
    await ctrl.init()
    await settle()
    // As the document's owner closes it: the view, then the session.
    ctrl.destroy()
    ctrl.session.close()
    pages[2].release()
    await settle()
    expect(host.querySelector('.pv-canvas-area')).toBe(null)
    expect(ctrl.slots[2]).toMatchObject({ rendered: false, canvas: null })
    expect(ctrl.slots[2].el.childNodes.length).toBe(0)
    expect(doc.destroy).toHaveBeenCalledTimes(1)
    host.dispatchEvent(new Event('scroll'))
    expect(frames.length).toBe(0)
    document.dispatchEvent(new Event('selectionchange'))
    expect(highlights.onSelChange).not.toHaveBeenCalledWith(ctrl)
    expect(errors).not.toHaveBeenCalled()
  })
})

describe('memory of drawn pages', () => {
  test('a zoom releases the stale pages it leaves outside the render window', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const { ctrl } = await openTen()
    expect(drawn(ctrl)).toEqual([1, 2, 3, 4, 5])
    const fifth = ctrl.slots[4].canvas
    ctrl.setZoom(2)
    vi.advanceTimersByTime(180)
    await settle()
    expect(drawn(ctrl)).toEqual([1, 2, 3, 4])
    expect(ctrl.slots[4].el.childNodes.length).toBe(0)
    expect(fifth.width).toBe(0)
  })
})

describe('a worker that stops answering', () => {
  // The document's own worker, played by a port that never answers.
  async function openOnSilentWorker() {
    const { DocumentSession, watchBounds } = await import('../bridge/document-session.js')
    const webWorker = { addEventListener() {}, removeEventListener() {}, postMessage() {}, terminate: vi.fn() }
    const session = new DocumentSession({ webWorker })
    const task = { destroy: vi.fn(() => new Promise(() => {})) }
    session.adopt(task, { abort() {}, readsPending: () => false, startWaitingReads() {} })
    const pages = Array.from({ length: 10 }, (_, i) => fakePage(i + 1))
    pages[2].holdRender = true
    const doc = fakeDoc(pages)
    const host = fakeHost(644, 1000)
    const ctrl = new ViewerController(doc, host, () => 'light', session)
    await ctrl.init()
    await settle()
    return { ctrl, doc, host, pages, webWorker, session, watchBounds }
  }

  test('fails the waiting page, stops drawing and lets the document close at once', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'performance'] })
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { ctrl, doc, host, pages, webWorker, session, watchBounds } = await openOnSilentWorker()
    const silences = []
    session.onSilence((silent) => silences.push(silent))
    expect(ctrl.slots[2].rendering).toBe(true)
    // Long silent, the page is still waited on: the tab is told, and nothing ends.
    await vi.advanceTimersByTimeAsync(watchBounds.silenceMs + 500)
    expect(silences).toEqual([true])
    await vi.advanceTimersByTimeAsync(watchBounds.stuckMs - watchBounds.silenceMs - 1500)
    expect(errors).not.toHaveBeenCalled()
    expect(webWorker.terminate).not.toHaveBeenCalled()
    expect(ctrl.slots[2].rendering).toBe(true)
    await vi.advanceTimersByTimeAsync(1500)
    expect(silences).toEqual([true, false])
    expect(errors.mock.calls.map(([text, err]) => [text, err.name])).toEqual([['page 3 render failed', 'WorkerStalledError']])
    expect(ctrl.slots[2]).toMatchObject({ rendered: false, rendering: false, canvas: null })
    expect(pages[2].renders[0].cancelled).toBe(true)
    expect(webWorker.terminate).toHaveBeenCalledOnce()
    // The pages already drawn stay, even once scrolled away from; no draw is
    // started any more.
    expect(drawn(ctrl)).toEqual([1, 2, 4, 5])
    const pictures = [0, 1, 3, 4].map((i) => ctrl.slots[i].canvas)
    const asked = doc.getPage.mock.calls.length
    scrollTo(ctrl, host, 6 * 812)
    await settle()
    expect(doc.getPage.mock.calls.length).toBe(asked)
    expect([0, 1, 3, 4].map((i) => ctrl.slots[i].canvas)).toEqual(pictures)
    expect(pictures.every((canvas) => canvas.width > 0 && canvas.parentNode)).toBe(true)
    await expect(ctrl.getPageIndex(9)).rejects.toThrow('gave no answer')
    let closed = false
    ctrl.destroy()
    session.close().then(() => (closed = true))
    await vi.advanceTimersByTimeAsync(0)
    expect(closed).toBe(true)
    errors.mockRestore()
  })
})

describe('zoom', () => {
  test.each([
    [10, 5],
    [0.1, 0.25],
    [1.15, 1.15],
  ])('setZoom(%d) gives scale %d in manual mode; "width" fits again', async (zoom, scale) => {
    const { ctrl } = await openTen()
    ctrl.setZoom(zoom)
    expect([ctrl.scale, ctrl.fitMode]).toEqual([scale, 'manual'])
    ctrl.setZoom('width')
    expect([ctrl.scale, ctrl.fitMode]).toEqual([1, 'width'])
  })

  test('zoom keeps the current page at the top and redraws 180 ms after the last step', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const { ctrl, host } = await openTen()
    host.scrollTop = 3 * 812 + 100
    const update = vi.spyOn(ctrl, 'update')
    ctrl.setZoom(2)
    expect(host.scrollTop).toBe(ctrl.slots[3].top)
    expect(ctrl.slots[3].top).toBe(3 * 1612)
    vi.advanceTimersByTime(100)
    ctrl.setZoom(2 * 1.15)
    vi.advanceTimersByTime(179)
    expect(update).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(update).toHaveBeenCalledTimes(1)
  })

  test('resizing the host leaves the scale alone', async () => {
    const { ctrl, host } = await openTen()
    Object.defineProperty(host, 'clientWidth', { value: 2000, configurable: true })
    host.dispatchEvent(new Event('scroll'))
    runFrames()
    expect(ctrl.scale).toBe(1)
  })
})

describe('smart dark rendering', () => {
  const textOnly = { fnArray: [OPS.setFillRGBColor, OPS.showText, OPS.fill] }
  test.each([
    ['text and vector drawing', 'dark', 'smart', textOnly, true],
    ['an image object', 'dark', 'smart', { fnArray: [OPS.paintImageXObject] }, false],
    ['an inline image', 'dark', 'smart', { fnArray: [OPS.paintInlineImageXObject] }, false],
    ['an image mask', 'dark', 'smart', { fnArray: [OPS.paintImageMaskXObject] }, false],
    ['an unreadable operator list', 'dark', 'smart', { opsFail: true }, false],
    ['light theme', 'light', 'smart', textOnly, false],
    ['mode off', 'dark', 'off', textOnly, false],
  ])('%s under %s/%s: inverted %s', async (_, theme, mode, page1, inverted) => {
    const { ctrl, pages } = await openTen({ 1: page1, theme: () => theme, darkPdf: mode })
    expect(ctrl.slots[0].canvas.classList.contains('pv-inverted')).toBe(inverted)
    expect(ctrl.slots[0].rendered).toBe(true)
    expect(pages[0].opReads).toBe(theme === 'dark' && mode === 'smart' ? 1 : 0)
  })

  test('switching on redraws at once and asks each page for its images once', async () => {
    let theme = 'light'
    const { ctrl, pages } = await openTen({ 2: { fnArray: [OPS.paintImageXObject] }, theme: () => theme })
    theme = 'dark'
    ctrl.setDarkPdf('smart')
    await settle()
    expect(ctrl.slots[0].canvas.classList.contains('pv-inverted')).toBe(true)
    expect(ctrl.slots[1].canvas.classList.contains('pv-inverted')).toBe(false)
    ctrl.setDarkPdf('smart')
    await settle()
    expect(pages[0].opReads).toBe(1)
    expect(pages[1].opReads).toBe(1)
    ctrl.setDarkPdf('off')
    await settle()
    expect(ctrl.slots.some((s) => s.canvas?.classList.contains('pv-inverted'))).toBe(false)
  })
})

describe('text index and quads', () => {
  test('getPageIndex of a page never drawn reads its text once and leaves its element alone', async () => {
    const { ctrl, pages } = await openTen()
    const el = ctrl.slots[8].el
    const index = await ctrl.getPageIndex(9)
    expect(index.text).toBe('page9text')
    expect(el.childNodes.length).toBe(0)
    expect(el.hasAttribute('data-has-text')).toBe(false)
    expect(await ctrl.getPageIndex(9)).toBe(index)
    expect(pages[8].textReads).toBe(1)
  })

  test('quadsForCharRange keeps the non-blank items of the range, in page units', async () => {
    const item = (str, x) => ({ str, transform: [1, 0, 0, 1, x, 10], width: 5, height: 8 })
    const { ctrl } = await openTen({ 1: { items: [item('a', 0), item('b', 10), item('c', 20), item('d', 30), item(' ', 40)] } })
    expect(ctrl.quadsForCharRange(1, [3, 10])).toEqual([{ x1: 30, y1: 10, x2: 35, y2: 18 }])
    expect(ctrl.quadsForCharRange(1, [0, 1])).toEqual([{ x1: 0, y1: 10, x2: 5, y2: 18 }, { x1: 10, y1: 10, x2: 15, y2: 18 }])
    expect(ctrl.quadsForCharRange(9, [0, 3])).toEqual([])
  })
})

describe('a tab opened behind the active one', () => {
  test('fits and restores its position when first shown, not while it has no size', async () => {
    const pages = Array.from({ length: 10 }, (_, i) => fakePage(i + 1))
    const host = fakeHost(0, 0)
    const ctrl = viewOf(fakeDoc(pages), host, () => 'light')
    await ctrl.init()
    await settle()
    ctrl.restorePosition({ page: 4, ratio: 0.5 })
    expect(ctrl.getPosition()).toEqual({ page: 4, ratio: 0.5 })

    Object.defineProperty(host, 'clientWidth', { value: 644, configurable: true })
    Object.defineProperty(host, 'clientHeight', { value: 1000, configurable: true })
    ctrl.shown()
    expect(ctrl.scale).toBe(1)
    expect(host.scrollTop).toBe(3 * 812 + 400)
    expect(ctrl.getPosition()).toEqual({ page: 4, ratio: 0.5 })

    ctrl.setZoom(2)
    ctrl.shown()
    expect(ctrl.scale).toBe(2)
  })
})

describe('a place found while the tab is hidden', () => {
  test('waits for the tab to be shown, and nothing counts as its position before', async () => {
    const { ctrl, host } = await openTen()
    expect(ctrl.positionSettled).toBe(false)
    // Shown at first, then another tab came to the front while the hash was
    // being computed: the hidden host cannot scroll.
    setHostSize(host, 0, 0)
    ctrl.restorePosition({ page: 7, ratio: 0.5 })
    expect(host.scrollTop).toBe(0)
    expect(ctrl.positionSettled).toBe(false)
    expect(ctrl.getPosition()).toEqual({ page: 7, ratio: 0.5 })
    ctrl.settlePosition() // the owner's lookup ends; the found place still waits
    expect(ctrl.positionSettled).toBe(false)

    setHostSize(host, 644, 1000)
    ctrl.shown()
    expect(host.scrollTop).toBe(6 * 812 + 400)
    expect(ctrl.positionSettled).toBe(true)
    expect(ctrl.getPosition()).toEqual({ page: 7, ratio: 0.5 })
  })

  test('a view with no place to restore settles when told so', async () => {
    const { ctrl } = await openTen()
    ctrl.settlePosition()
    expect(ctrl.positionSettled).toBe(true)
    ctrl.restorePosition({ page: 3, ratio: 0 })
    expect(ctrl.positionSettled).toBe(true)
  })
})

describe('a reader who stops scrolling', () => {
  test('is reported once, when the view has rested after the last scroll', async () => {
    const { ctrl, host } = await openTen()
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const rests = []
    ctrl.onScrollRest = () => rests.push(ctrl.getPosition().page)
    for (const page of [2, 3, 4]) {
      scrollTo(ctrl, host, (page - 1) * 812)
      vi.advanceTimersByTime(scrollRestDelay - 1)
    }
    expect(rests).toEqual([])
    vi.advanceTimersByTime(1)
    expect(rests).toEqual([4])
    scrollTo(ctrl, host, 0)
    ctrl.destroy()
    vi.advanceTimersByTime(scrollRestDelay)
    expect(rests).toEqual([4])
  })
})

function setHostSize(host, width, height) {
  Object.defineProperty(host, 'clientWidth', { value: width, configurable: true })
  Object.defineProperty(host, 'clientHeight', { value: height, configurable: true })
}

describe('a tab moved to the background', () => {
  test('answers the position it had when last shown, not the scroll 0 its hidden host reads', async () => {
    const { ctrl, host } = await openTen()
    // Scrolled, and hidden before the scroll's frame came.
    host.scrollTop = 7 * 812 + 200
    host.dispatchEvent(new Event('scroll'))
    setHostSize(host, 0, 0)
    host.scrollTop = 0
    runFrames()
    expect(ctrl.getPosition()).toEqual({ page: 8, ratio: 0.25 })

    setHostSize(host, 644, 1000)
    ctrl.scrollToPage(3, 0.5)
    setHostSize(host, 0, 0)
    expect(ctrl.getPosition()).toEqual({ page: 3, ratio: 0.5 })
  })

  test('a tab never shown and never restored is at the start', async () => {
    const host = fakeHost(0, 0)
    const ctrl = viewOf(fakeDoc([fakePage(1), fakePage(2)]), host, () => 'light')
    await ctrl.init()
    expect(ctrl.getPosition()).toEqual({ page: 1, ratio: 0 })
  })
})

// A book whose cover is twice the height of its other pages: every page is
// laid out like the cover until it is drawn.
const bookSizes = (count) => {
  const sizes = {}
  for (let n = 2; n <= count; n++) sizes[n] = { width: 612, height: 400 }
  return sizes
}

describe('a jump in a book of mixed page sizes', () => {
  test('keeps its target page at the top while the pages around it take their own size', async () => {
    const { ctrl, host } = await openPages(40, bookSizes(40))
    ctrl.scrollToPage(17)
    for (let i = 0; i < 4; i++) {
      scrollTo(ctrl, host, host.scrollTop)
      await settle()
    }
    expect(ctrl.slots[15].height).toBe(400)
    expect(host.scrollTop).toBe(ctrl.slots[16].top)
    expect(ctrl.getPosition()).toEqual({ page: 17, ratio: 0 })
  })

  test('a restored place is the place recorded, and stays so over fifty restarts', async () => {
    let place = { page: 8, ratio: 0.3 }
    for (let restart = 0; restart < 50; restart++) {
      const { ctrl, host } = await openPages(12, bookSizes(12))
      ctrl.restorePosition(place)
      for (let i = 0; i < 3; i++) {
        scrollTo(ctrl, host, host.scrollTop)
        await settle()
      }
      expect(ctrl.slots[6].height).toBe(400)
      place = ctrl.getPosition()
      expect(place.page).toBe(8)
      expect(place.ratio).toBeCloseTo(0.3, 9)
      ctrl.destroy()
      document.body.replaceChildren()
    }
  }, 60000)
})

describe('page keys pressed in a row', () => {
  test('turn from the page the last jump went to until the view is scrolled elsewhere', async () => {
    const { ctrl, host } = await openPages(10, { 1: { width: 612, height: 200 }, ...bookSizes(10) })
    // Pages a fifth of the view high: the current page, a third down the
    // view, is not the page at its top.
    for (let i = 0; i < 4; i++) {
      scrollTo(ctrl, host, host.scrollTop)
      await settle()
    }
    ctrl.scrollToPage(1)
    expect(ctrl.currentPage()).toBe(2)
    ctrl.scrollToPage(ctrl.pageToTurnFrom() + 1)
    ctrl.scrollToPage(ctrl.pageToTurnFrom() + 1)
    expect(ctrl.pageToTurnFrom()).toBe(3)
    expect(host.scrollTop).toBe(ctrl.slots[2].top)
    scrollTo(ctrl, host, host.scrollTop + 50)
    expect(ctrl.pageToTurnFrom()).toBe(ctrl.currentPage())
  })
})

describe('positions and scrolling', () => {
  test('getPosition and restorePosition round-trip; a page beyond the end does nothing', async () => {
    const { ctrl, host } = await openTen()
    ctrl.restorePosition({ page: 4, ratio: 0.5 })
    expect(host.scrollTop).toBe(3 * 812 + 400)
    expect(ctrl.getPosition()).toEqual({ page: 4, ratio: 0.5 })
    ctrl.restorePosition({ page: 12, ratio: 0.5 })
    expect(host.scrollTop).toBe(3 * 812 + 400)
  })

  test('a position taken while the current page begins below the view top is taken in the page above', async () => {
    const { ctrl, host } = await openTen()
    host.scrollTop = 812 - 100
    expect(ctrl.getPosition()).toEqual({ page: 1, ratio: 712 / 800 })
  })

  test('scrollToQuad puts the upper edge a third down the view', async () => {
    const { ctrl, host } = await openTen()
    ctrl.scrollToQuad(3, { x1: 0, y1: 500, x2: 10, y2: 700 })
    expect(host.scrollTop).toBeCloseTo(2 * 812 + 100 - 1000 / 3, 10)
    ctrl.scrollToQuad(11, { x1: 0, y1: 0, x2: 1, y2: 1 })
    expect(host.scrollTop).toBeCloseTo(2 * 812 + 100 - 1000 / 3, 10)
  })
})

describe('selection listener', () => {
  test('every selection change of the document reaches the highlight code', async () => {
    const { ctrl } = await openTen()
    highlights.onSelChange.mockClear()
    document.dispatchEvent(new Event('selectionchange'))
    expect(highlights.onSelChange).toHaveBeenCalledWith(ctrl)
  })
})
