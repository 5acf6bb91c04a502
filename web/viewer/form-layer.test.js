// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

// PDF.js's display layer does not load here; the annotation layer is a
// stand-in that records how it was built and puts one input into its div.
const built = []
let renderFails = null
vi.mock('pdfjs-dist', () => ({
  AnnotationLayer: class {
    constructor(options) {
      this.options = options
      built.push(this)
    }
    async render(params) {
      this.params = params
      if (renderFails) throw renderFails
      const input = document.createElement('input')
      this.options.div.append(input)
    }
  },
}))
vi.mock('pdfjs-dist/web/pdf_viewer.mjs', () => ({ SimpleLinkService: class {} }))

const { createLinkService, renderFormLayer, saveFilled } = await import('./form-layer.js')

const widget = { subtype: 'Widget', fieldType: 'Tx' }
const link = { subtype: 'Link' }

function fakeCtrl() {
  const storage = { name: 'storage' }
  return {
    scale: 1.25,
    formsDirty: false,
    linkService: createLinkService(),
    doc: { annotationStorage: storage, saveDocument: vi.fn(async () => new Uint8Array([37, 80, 68, 70])) },
    onFormsDirty: vi.fn(),
  }
}

function fakeSlot(annotations) {
  const el = document.createElement('div')
  el.className = 'pv-page'
  return {
    el,
    page: { getAnnotations: vi.fn(async () => (annotations instanceof Error ? Promise.reject(annotations) : annotations)) },
  }
}

const viewport = { clone: (options) => ({ cloned: options }) }
let warn

beforeEach(() => {
  built.length = 0
  renderFails = null
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => vi.restoreAllMocks())

describe('renderFormLayer', () => {
  it('lays the whole annotation layer over a page with a form field', async () => {
    const ctrl = fakeCtrl()
    const slot = fakeSlot([link, widget])
    await renderFormLayer(ctrl, slot, viewport, () => true)
    expect(slot.page.getAnnotations).toHaveBeenCalledWith({ intent: 'display' })
    const div = slot.el.querySelector('.annotationLayer')
    expect(div.style.getPropertyValue('--scale-factor')).toBe('1.25')
    const [layer] = built
    expect(layer.options).toMatchObject({
      div,
      page: slot.page,
      viewport: { cloned: { dontFlip: true } },
      annotationStorage: ctrl.doc.annotationStorage,
      linkService: ctrl.linkService,
      accessibilityManager: null,
      annotationCanvasMap: null,
      annotationEditorUIManager: null,
      structTreeLayer: null,
    })
    expect(layer.params).toEqual({
      annotations: [link, widget],
      imageResourcesPath: '',
      renderForms: true,
      linkService: ctrl.linkService,
      annotationStorage: ctrl.doc.annotationStorage,
      enableScripting: false,
      hasJSActions: false,
    })
    expect(warn).not.toHaveBeenCalled()
  })

  it.each([
    ['links only', [link], () => true],
    ['no annotations', [], () => true],
    ['an overtaken draw', [widget], () => false],
  ])('adds no layer for %s', async (_, annotations, isCurrent) => {
    const slot = fakeSlot(annotations)
    await renderFormLayer(fakeCtrl(), slot, viewport, isCurrent)
    expect(slot.el.children).toHaveLength(0)
    expect(built).toHaveLength(0)
  })

  it('warns and carries on when the annotations cannot be read or the layer fails', async () => {
    const unreadable = fakeSlot(new Error('bad annotations'))
    await expect(renderFormLayer(fakeCtrl(), unreadable, viewport)).resolves.toBeUndefined()
    expect(warn).toHaveBeenLastCalledWith('form layer failed (page still readable)', expect.any(Error))

    renderFails = new Error('layer broke')
    const ctrl = fakeCtrl()
    const slot = fakeSlot([widget])
    await expect(renderFormLayer(ctrl, slot, viewport)).resolves.toBeUndefined()
    expect(warn).toHaveBeenLastCalledWith('form layer failed (page still readable)', renderFails)
    // The element stays, but edits in it are not listened to.
    const div = slot.el.querySelector('.annotationLayer')
    expect(div).not.toBeNull()
    div.dispatchEvent(new Event('input', { bubbles: true }))
    expect(ctrl.onFormsDirty).not.toHaveBeenCalled()
  })
})

describe('form edits', () => {
  it('report the first edit of any layer once, a ticked box included', async () => {
    const ctrl = fakeCtrl()
    const pages = [fakeSlot([widget]), fakeSlot([widget])]
    for (const slot of pages) await renderFormLayer(ctrl, slot, viewport)
    const [first, second] = pages.map((slot) => slot.el.querySelector('input'))
    expect(ctrl.onFormsDirty).not.toHaveBeenCalled()
    first.dispatchEvent(new Event('input', { bubbles: true }))
    first.dispatchEvent(new Event('input', { bubbles: true }))
    second.dispatchEvent(new Event('change', { bubbles: true }))
    expect(ctrl.onFormsDirty).toHaveBeenCalledTimes(1)
    expect(ctrl.formsDirty).toBe(true)
  })

  it('a change alone (a check box) counts as the first edit', async () => {
    const ctrl = fakeCtrl()
    const slot = fakeSlot([widget])
    await renderFormLayer(ctrl, slot, viewport)
    slot.el.querySelector('input').dispatchEvent(new Event('change', { bubbles: true }))
    expect(ctrl.onFormsDirty).toHaveBeenCalledTimes(1)
  })

  it('saving answers the bytes saveDocument writes', async () => {
    const ctrl = fakeCtrl()
    expect(await saveFilled(ctrl)).toEqual(new Uint8Array([37, 80, 68, 70]))
  })
})
