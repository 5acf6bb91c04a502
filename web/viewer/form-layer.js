// The form layer laid over a drawn page, and the link service shared by a
// document's form layers.
//
//   createLinkService() -> SimpleLinkService without a document
//   renderFormLayer(ctrl, slot, viewport, isCurrent) -> Promise<void>, never rejects
//   formsDirtyHandler(ctrl) -> the controller's bound "input"/"change" handler
//   saveFilled(ctrl) -> Promise<Uint8Array> of the whole file with the entered values
//
// PDF.js's viewer module reads the library from globalThis.pdfjsLib when it
// loads, so the library is imported first.
import { AnnotationLayer } from 'pdfjs-dist'
import { SimpleLinkService } from 'pdfjs-dist/web/pdf_viewer.mjs'
import { watched } from '../bridge/worker-watch.js'

export function createLinkService() {
  return new SimpleLinkService()
}

// The first edit in any form layer of the document is reported once; the
// controller stays dirty for its life.
export function markFormsDirty(ctrl) {
  if (ctrl.formsDirty) return
  ctrl.formsDirty = true
  ctrl.onFormsDirty()
}

// One handler per controller, so every layer of the document shares it.
const dirtyHandlers = new WeakMap()

export function formsDirtyHandler(ctrl) {
  let handler = dirtyHandlers.get(ctrl)
  if (!handler) {
    handler = () => markFormsDirty(ctrl)
    dirtyHandlers.set(ctrl, handler)
  }
  return handler
}

export function hasWidget(annotations) {
  return annotations.some((annotation) => annotation.subtype === 'Widget')
}

function formLayerElement(scale) {
  const div = document.createElement('div')
  div.className = 'annotationLayer'
  div.style.setProperty('--scale-factor', String(scale))
  return div
}

// Builds the page's form layer. `isCurrent` answers whether the draw that
// asked is still the one allowed to change the page: an overtaken draw
// appends nothing.
export async function renderFormLayer(ctrl, slot, viewport, isCurrent = () => true) {
  try {
    const page = slot.page
    const annotations = await page.getAnnotations({ intent: 'display' })
    if (!hasWidget(annotations) || !isCurrent()) return

    const div = formLayerElement(ctrl.scale)
    slot.el.append(div)
    const annotationStorage = ctrl.doc.annotationStorage
    // This PDF.js takes the link service and the storage from the
    // constructor and ignores them in render(); without the link service a
    // link on a form page would fail the whole layer.
    const layer = new AnnotationLayer({
      div,
      page,
      viewport: viewport.clone({ dontFlip: true }),
      annotationStorage,
      linkService: ctrl.linkService,
      accessibilityManager: null,
      annotationCanvasMap: null,
      annotationEditorUIManager: null,
      structTreeLayer: null,
    })
    await layer.render({
      annotations,
      imageResourcesPath: '',
      renderForms: true,
      linkService: ctrl.linkService,
      annotationStorage,
      enableScripting: false,
      hasJSActions: false,
    })
    const onEdit = formsDirtyHandler(ctrl)
    div.addEventListener('input', onEdit)
    div.addEventListener('change', onEdit)
  } catch (err) {
    console.warn('form layer failed (page still readable)', err)
  }
}

// A document that can no longer be read fails at once, with why.
export function saveFilled(ctrl) {
  return watched(ctrl.session, ctrl.doc.saveDocument())
}
