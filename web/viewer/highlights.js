// Selection capture, anchor resolution and highlight painting for a
// ViewerController. Each function takes the controller it works for; the
// controller's methods of the same names delegate here.
import { matchAnchor, removeWhiteSpace, splitsSurrogatePair, trimWhiteSpace } from '../annotations/text.js'
import { pageElementOf, roundQuad } from './layout.js'
import { textRectsOf } from './text-selection.js'

// Context stored around a selection, in code units of the page's index text.
const contextLength = 32
// Client rectangles thinner than this are line-end slivers, not text.
const minRectSize = 2
// Rectangles may stick out of their page by this much and still count.
const pageSlack = 2
// The selection search order around an anchor's own page: p, p-1, p+1, ... p+3.
const neighbourReach = 3
export const flashDelay = 300
export const flashDuration = 1600
// How long after the scroll a flash waits for its page to be drawn.
const flashWaitLimit = 4000

// Which setAnnotations run is the newest, per controller: an older run that
// is still waiting for page text stops instead of mixing its results into
// the newer list's.
const latestRun = new WeakMap()

export function onSelChange(ctrl) {
  ctrl.onSelection(captureSelection(ctrl))
}

function captureSelection(ctrl) {
  const sel = window.getSelection()
  if (!sel || sel.isCollapsed || sel.rangeCount === 0) return null

  const range = sel.getRangeAt(0)
  const startPage = pageElementOf(range.startContainer)
  if (!startPage || !pageElementOf(range.endContainer)) return null

  const page = parseInt(startPage.getAttribute('data-page'), 10)
  const slot = ctrl.slots[page - 1]
  if (!slot || !slot.textLayerDiv) return null

  const text = sel.toString()
  if (!trimWhiteSpace(text)) return null

  const rects = textRectsOf(range)
  const quads = quadsOnPage(rects, startPage.getBoundingClientRect(), ctrl.baseViewports[page - 1], ctrl.scale)
  if (quads.length === 0) return null

  const { pre, post } = contextAround(slot.textIndex, text)
  const last = rects[rects.length - 1]
  const clientRect = {
    left: last.left, top: last.top, right: last.right, bottom: last.bottom, width: last.width, height: last.height,
  }
  return { page, quads, text, pre, post, clientRect }
}

// Window rectangles -> page units at scale 1, y upwards from the page's
// bottom edge, keeping only those within the start page's height.
function quadsOnPage(rects, pageBox, base, scale) {
  const quads = []
  for (const r of rects) {
    if (r.width < minRectSize || r.height < minRectSize) continue
    if (r.top < pageBox.top - pageSlack || r.bottom > pageBox.bottom + pageSlack) continue
    quads.push(roundQuad({
      x1: (r.left - pageBox.left) / scale,
      x2: (r.right - pageBox.left) / scale,
      y2: base.height - (r.top - pageBox.top) / scale,
      y1: base.height - (r.bottom - pageBox.top) / scale,
    }))
  }
  return quads
}

// The selection's text with its white space removed, looked up as it is
// (no NFKC) in the page's index; the first occurrence gives the context.
function contextAround(index, text) {
  if (!index) return { pre: '', post: '' }
  const needle = removeWhiteSpace(text)
  const m = index.text.indexOf(needle)
  if (m === -1) return { pre: '', post: '' }
  const end = m + needle.length
  let preStart = Math.max(0, m - contextLength)
  let postEnd = Math.min(index.text.length, end + contextLength)
  // Neither cut may split a character.
  if (splitsSurrogatePair(index.text, preStart)) preStart++
  if (splitsSurrogatePair(index.text, postEnd)) postEnd--
  return { pre: index.text.slice(preStart, m), post: index.text.slice(end, postEnd) }
}

export function clearSelection(ctrl) {
  window.getSelection()?.removeAllRanges()
  ctrl.onSelection(null)
}

export async function setAnnotations(ctrl, list) {
  const run = {}
  latestRun.set(ctrl, run)
  ctrl.annotations = list
  ctrl.resolvedQuads.clear()
  for (const annotation of list) {
    const resolved = annotation.orphan
      ? { page: annotation.anchor.page, quads: [], orphan: true }
      : await resolveAnchor(ctrl, annotation)
    if (latestRun.get(ctrl) !== run || ctrl.destroyed) return
    ctrl.resolvedQuads.set(annotation.id, resolved)
  }
  for (let page = 1; page <= ctrl.numPages; page++) paintHighlights(ctrl, page)
}

export async function resolveAnchor(ctrl, annotation) {
  const anchor = annotation.anchor
  const own = anchor.page
  for (const q of searchOrder(own)) {
    if (q < 1 || q > ctrl.numPages) continue
    const index = await ctrl.getPageIndex(q)
    const match = matchAnchor(anchor, index)
    if (match.kind === 'exact') {
      const quads = q === own && anchor.quads.length > 0
        ? anchor.quads
        : await ctrl.quadsForCharRange(q, match.itemRange)
      return { page: q, quads, orphan: false }
    }
    if (match.kind === 'quads-only') return { page: q, quads: anchor.quads, orphan: false }
  }
  return { page: own, quads: [], orphan: true }
}

function searchOrder(page) {
  const order = [page]
  for (let d = 1; d <= neighbourReach; d++) order.push(page - d, page + d)
  return order
}

export function resolvedFor(ctrl, id) {
  return ctrl.resolvedQuads.get(id)
}

export function paintHighlights(ctrl, page) {
  const slot = ctrl.slots[page - 1]
  if (!slot || !slot.hlLayer) return
  const layer = slot.hlLayer
  layer.replaceChildren()
  const base = ctrl.baseViewports[page - 1]
  const scale = ctrl.scale
  for (const annotation of ctrl.annotations) {
    const resolved = ctrl.resolvedQuads.get(annotation.id)
    if (!resolved || resolved.orphan || resolved.page !== page) continue
    for (const q of resolved.quads) {
      const el = document.createElement('div')
      el.className = `pv-hl pv-hl-${annotation.color}`
      el.setAttribute('data-annot', annotation.id)
      const left = Math.min(q.x1, q.x2) * scale
      const top = (base.height - Math.max(q.y1, q.y2)) * scale
      const width = Math.abs(q.x2 - q.x1) * scale
      const height = Math.abs(q.y2 - q.y1) * scale
      el.setAttribute('style', `left:${left}px;top:${top}px;width:${width}px;height:${height}px`)
      layer.append(el)
    }
  }
}

// The place of a highlight once the latest list given to setAnnotations has
// been resolved: its ResolvedAnchor, or undefined when the list has no such
// highlight (or none was ever given).
export async function placeOf(ctrl, id) {
  for (;;) {
    const run = ctrl.annotationRun
    await run?.catch(() => {})
    if (ctrl.annotationRun === run) return ctrl.resolvedQuads.get(id)
  }
}

export function flashAnnotation(ctrl, id) {
  const resolved = ctrl.resolvedQuads.get(id)
  if (!resolved || resolved.quads.length === 0) return
  // The quad is placed within its page's own height: a page never drawn is
  // still laid out like page 1, but reading its text fetched its size.
  const slot = ctrl.slots[resolved.page - 1]
  if (slot?.page) ctrl.takeOwnSize(resolved.page - 1, slot.page.getViewport({ scale: 1 }))
  ctrl.scrollToQuad(resolved.page, resolved.quads[0])
  // Waits for the scroll to have drawn the page; the layer is looked up only
  // then, since drawing replaces it. A page that takes longer to draw is
  // waited for, a frame at a time, for a while.
  const started = performance.now()
  const flashOnceDrawn = () => {
    if (ctrl.destroyed) return
    const target = ctrl.slots[resolved.page - 1]
    if (!target?.hlLayer) {
      if (performance.now() - started < flashWaitLimit) requestAnimationFrame(flashOnceDrawn)
      return
    }
    for (const el of target.hlLayer.children) {
      if (el.getAttribute('data-annot') !== id) continue
      el.classList.add('pv-hl-flash')
      setTimeout(() => el.classList.remove('pv-hl-flash'), flashDuration)
    }
  }
  setTimeout(flashOnceDrawn, flashDelay)
}
