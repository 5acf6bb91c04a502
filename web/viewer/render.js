// Drawing one page into its page element and taking it down again.
import { AnnotationMode, OPS, TextLayer } from 'pdfjs-dist'
import { buildTextIndex, trimWhiteSpace } from '../annotations/text.js'
import { watched } from '../bridge/worker-watch.js'
import { drawnCanvas, freeCanvas } from './draw-page.js'
import { canvasGeometry } from './layout.js'
import { addSelectionEnd } from './text-selection.js'

const imageOps = new Set([OPS.paintImageXObject, OPS.paintInlineImageXObject, OPS.paintImageMaskXObject])

// Every draw of a page takes a new number (the slot's `drawNumber`);
// invalidating or releasing the page also moves the number on. A draw whose
// number is no longer the page's has been overtaken and must leave the page
// alone.
function takeDrawNumber(slot) {
  slot.drawNumber += 1
  return slot.drawNumber
}

function freeCanvases(el) {
  for (const canvas of el.querySelectorAll('canvas')) freeCanvas(canvas)
}

function cancelRenderTask(slot) {
  if (slot.renderTask) slot.renderTask.cancel()
  slot.renderTask = null
}

export function textItemsOf(content) {
  const items = []
  for (const item of content.items) {
    if (item.str === undefined) continue
    items.push({ str: item.str, x: item.transform[4], y: item.transform[5], w: item.width, h: item.height })
  }
  return items
}

function readText(slot, content) {
  slot.textItems = textItemsOf(content)
  const strings = slot.textItems.map((item) => item.str)
  slot.textIndex = buildTextIndex(strings)
  return strings
}

export async function pageHasImages(page) {
  try {
    const { fnArray } = await page.getOperatorList()
    return fnArray.some((code) => imageOps.has(code))
  } catch {
    // A page we cannot inspect is never inverted.
    return true
  }
}

// Whether the document can no longer be read (its worker found stuck, a
// read failed, the file changed on disk): no page of it can be drawn any
// more.
export function documentStopped(ctrl) {
  return Boolean(ctrl.session?.failure)
}

export async function renderPage(ctrl, i) {
  const slot = ctrl.slots[i]
  const pageNumber = i + 1
  const draw = takeDrawNumber(slot)
  const isCurrent = () => !ctrl.destroyed && slot.drawNumber === draw
  // A wait on the worker gives up once the worker has been silent too long.
  const watch = (work) => watched(ctrl.session, work)
  slot.rendering = true
  try {
    if (!slot.page) slot.page = await watch(ctrl.doc.getPage(pageNumber))
    if (ctrl.destroyed) return
    const page = slot.page

    ctrl.takeOwnSize(i, page.getViewport({ scale: 1 }))
    if (!isCurrent()) return

    const viewport = page.getViewport({ scale: ctrl.scale })
    const geometry = canvasGeometry(viewport, window.devicePixelRatio)
    let task = null
    // The canvas of a draw that never gets to show it is freed.
    const shown = await drawnCanvas(
      page,
      {
        size: { width: geometry.pixelWidth, height: geometry.pixelHeight, cssWidth: geometry.cssWidth, cssHeight: geometry.cssHeight },
        draw: {
          viewport,
          transform: geometry.transform,
          annotationMode: AnnotationMode.ENABLE_FORMS,
          session: ctrl.session,
          onTask: (started) => (task = slot.renderTask = started),
        },
      },
      async (canvas) => {
        if (slot.renderTask === task) slot.renderTask = null
        if (!isCurrent()) return false
        if (ctrl.theme() === 'dark' && ctrl.darkPdf === 'smart') {
          if (slot.hasImages === null) slot.hasImages = await watch(pageHasImages(page))
          if (!isCurrent()) return false
          if (!slot.hasImages) canvas.classList.add('pv-inverted')
        }
        freeCanvases(slot.el)
        slot.el.replaceChildren(canvas)
        slot.canvas = canvas
        return true
      },
    ).finally(() => {
      if (slot.renderTask === task) slot.renderTask = null
    })
    if (!shown) return
    if (!ctrl.firstPageShown) {
      ctrl.firstPageShown = true
      performance.mark('quenfel:first-page')
    }

    const content = await watch(page.getTextContent())
    const strings = readText(slot, content)
    if (!isCurrent()) return
    const hasText = trimWhiteSpace(strings.join('')) !== ''
    slot.el.setAttribute('data-has-text', hasText ? '1' : '0')

    if (hasText) {
      const layer = document.createElement('div')
      layer.className = 'pv-textlayer'
      layer.style.setProperty('--scale-factor', String(ctrl.scale))
      slot.el.append(layer)
      await new TextLayer({ textContentSource: content, container: layer, viewport }).render()
      if (!isCurrent()) return
      addSelectionEnd(layer)
      slot.textLayerDiv = layer
    }

    await watch(ctrl.renderFormLayer(slot, viewport, isCurrent))
    if (!isCurrent()) return

    const hlLayer = document.createElement('div')
    hlLayer.className = 'pv-hl-layer'
    slot.el.append(hlLayer)
    slot.hlLayer = hlLayer
    ctrl.paintHighlights(pageNumber)

    slot.rendered = true
  } catch (err) {
    // Cancelled renders are routine (zoom, release); a destroyed document
    // fails whatever was still waiting on it.
    if (err?.name !== 'RenderingCancelledException' && !ctrl.destroyed) {
      console.error(`page ${pageNumber} render failed`, err)
    }
  } finally {
    if (slot.drawNumber === draw) slot.rendering = false
  }
}

export function invalidateRendered(ctrl) {
  const width = ctrl.baseViewports[0].width * ctrl.scale
  for (const slot of ctrl.slots) {
    takeDrawNumber(slot)
    cancelRenderTask(slot)
    slot.rendered = false
    slot.rendering = false
    if (slot.canvas) {
      // The old picture stays, stretched to the new size, until the redraw.
      slot.canvas.style.width = `${width}px`
      slot.canvas.style.height = `${slot.height}px`
    }
  }
}

export function releasePage(slot) {
  takeDrawNumber(slot)
  cancelRenderTask(slot)
  freeCanvases(slot.el)
  slot.el.replaceChildren()
  slot.canvas = null
  slot.textLayerDiv = null
  slot.hlLayer = null
  slot.rendered = false
  slot.rendering = false
  // PDF.js keeps a drawn page's decoded images and drawing instructions in
  // the page object until told otherwise; the object itself stays cached.
  slot.page?.cleanup()
}

export function setDarkPdf(ctrl, mode) {
  ctrl.darkPdf = mode
  ctrl.invalidateRendered()
  ctrl.update()
}

// A page's text index, read by the document's own worker or, given `copy`,
// through a copy of the document's session (`openCopy`): the same bytes give the same
// text, kept on the page as if read from its own. Only the document's own
// page object is kept on the page.
export async function getPageIndex(ctrl, pageNumber, copy = null) {
  const slot = ctrl.slots[pageNumber - 1]
  if (slot.textIndex) return slot.textIndex
  const watch = (work) => watched(copy ?? ctrl.session, work)
  const page = copy
    ? await watch(copy.doc.getPage(pageNumber))
    : (slot.page ??= await watch(ctrl.doc.getPage(pageNumber)))
  const content = await watch(page.getTextContent())
  if (!slot.textIndex) readText(slot, content)
  return slot.textIndex
}

export function quadsForCharRange(ctrl, pageNumber, [first, last]) {
  const items = ctrl.slots[pageNumber - 1]?.textItems
  if (!items) return []
  const quads = []
  for (let k = first; k <= last && k < items.length; k++) {
    const { str, x, y, w, h } = items[k]
    if (trimWhiteSpace(str) === '') continue
    quads.push({ x1: x, y1: y, x2: x + w, y2: y + h })
  }
  return quads
}
