// Drag selection over a page's text layer. The layer is a box of absolutely
// placed line spans with nothing between them: a pointer over its empty
// parts (right of a line's end, between lines) hits the layer itself, in
// which WebKit finds no place beside the text the drag passed, and the
// selection shrinks to nothing. Each layer therefore ends in an empty element,
// its selection end: while a drag is under way it covers the layer beneath
// the spans and sits in the text right beside the selection's moving end,
// so that a pointer over empty space resolves to where the text it passed
// last ends (or, dragging backwards, begins).
//
// A drag that leaves the page (into the grey beside it, or the gap between
// two pages) has WebKit put the selection's moving end outside every layer,
// at the start of the pages, and the selection would run back to the start
// of the document. That end is put back in the text of the page nearest the
// pointer.

export const endClass = 'pv-textlayer-end'
export const selectingClass = 'pv-selecting'
const layerClass = 'pv-textlayer'

// The documents whose pointer, key and selection events are followed.
const followed = new WeakSet()

// Ends a drawn text layer with its selection end; a press on the layer
// starts a drag over it.
export function addSelectionEnd(layer) {
  const end = layer.ownerDocument.createElement('div')
  end.className = endClass
  layer.append(end)
  layer.addEventListener('mousedown', () => layer.classList.add(selectingClass))
}

function endOf(layer) {
  return layer.querySelector(`.${endClass}`)
}

function layerOf(node) {
  const el = node?.nodeType === 1 ? node : node?.parentElement
  return el?.closest(`.${layerClass}`) ?? null
}

// The selection end back at the end of its layer, folded away, once no drag
// is under way. A selection boundary on it stays where it was in the text.
function resetLayer(layer) {
  const end = endOf(layer)
  if (end && end !== layer.lastChild) layer.append(end)
  layer.classList.remove(selectingClass)
}

function resetAll(doc) {
  for (const layer of doc.querySelectorAll(`.${layerClass}`)) resetLayer(layer)
}

// The layer's child holding the node, or null when the node is the layer,
// its selection end or outside it.
function itemOf(layer, node) {
  let item = node
  while (item && item.parentNode !== layer) item = item.parentNode
  if (!item || item.classList?.contains(endClass)) return null
  return item
}

// Whether some of the item's text lies before the point (textBefore) or
// after it (textAfter).
function textBefore(item, node, offset) {
  const range = item.ownerDocument.createRange()
  range.selectNodeContents(item)
  range.setEnd(node, offset)
  return range.toString() !== ''
}

function textAfter(item, node, offset) {
  const range = item.ownerDocument.createRange()
  range.selectNodeContents(item)
  range.setStart(node, offset)
  return range.toString() !== ''
}

// Where the selection end of the focus's layer goes for this selection:
// beside the item the focus is in, on the side the selection has not taken
// in yet. Answers [layer, item, 'after' | 'before'], or null when the focus
// is in no item of a layer.
export function endPlace(selection) {
  const { focusNode, focusOffset } = selection
  const layer = layerOf(focusNode)
  const item = layer && itemOf(layer, focusNode)
  if (!item) return null
  // The focus is the range's end unless the drag went backwards.
  const range = selection.getRangeAt(0)
  const forward = range.endContainer === focusNode && range.endOffset === focusOffset
  if (forward) return [layer, item, textBefore(item, focusNode, focusOffset) ? 'after' : 'before']
  return [layer, item, textAfter(item, focusNode, focusOffset) ? 'before' : 'after']
}

// The text layer whose page holds the point's height, else the nearest
// one, with its box.
function nearestLayer(doc, x, y) {
  let best = null
  for (const layer of doc.querySelectorAll(`.${layerClass}`)) {
    const box = layer.getBoundingClientRect()
    if (box.width <= 0 || box.height <= 0) continue
    const dy = y < box.top ? box.top - y : y > box.bottom ? y - box.bottom : 0
    const dx = x < box.left ? box.left - x : x > box.right ? x - box.right : 0
    if (!best || dy < best.dy || (dy === best.dy && dx < best.dx)) best = { layer, box, dy, dx }
  }
  return best
}

// Where in a layer's text the pointer means when it is off every page: the
// point drawn into the nearest layer's box, just inside its edges. Answers
// [node, offset], or null when WebKit finds no place in a layer there.
export function placeNear(doc, x, y) {
  const near = nearestLayer(doc, x, y)
  if (!near || typeof doc.caretRangeFromPoint !== 'function') return null
  const { box } = near
  const inside = (v, low, high) => Math.min(Math.max(v, low + 2), high - 2)
  const range = doc.caretRangeFromPoint(inside(x, box.left, box.right), inside(y, box.top, box.bottom))
  if (!range || !layerOf(range.startContainer)) return null
  return [range.startContainer, range.startOffset]
}

// A drag that began in a layer and whose moving end WebKit put outside
// every layer gets that end back in the text the pointer means, or else
// where it last was in a layer. Answers whether it moved the focus; the
// focus is then in a layer, so the change this makes asks nothing more.
function keepFocusInLayers(doc, selection, drag) {
  if (!drag.pointer || layerOf(selection.focusNode) || !layerOf(selection.anchorNode)) return false
  const place = placeNear(doc, drag.pointer.x, drag.pointer.y) ??
    (drag.lastFocus?.[0].isConnected ? drag.lastFocus : null)
  if (!place) return false
  selection.extend(place[0], place[1])
  return true
}

// On each selection change: the layers the selection reaches are being
// selected in (their selection ends cover them), the others are let go, and
// the selection end of the focus's layer moves beside the focus.
function followChange(doc, drag) {
  const selection = doc.getSelection()
  if (!selection || selection.rangeCount === 0) {
    resetAll(doc)
    return
  }
  if (keepFocusInLayers(doc, selection, drag)) return
  if (drag.pointer && layerOf(selection.focusNode)) drag.lastFocus = [selection.focusNode, selection.focusOffset]
  const range = selection.getRangeAt(0)
  for (const layer of doc.querySelectorAll(`.${layerClass}`)) {
    if (range.intersectsNode(layer)) layer.classList.add(selectingClass)
    else resetLayer(layer)
  }
  const place = endPlace(selection)
  if (!place) return
  const [layer, item, side] = place
  const end = endOf(layer)
  if (!end) return
  const next = side === 'after' ? item.nextSibling : item
  if (next !== end && end.nextSibling !== next) layer.insertBefore(end, next)
}

// Follows the document's drags, keys and selection for its text layers.
// Called before anything else listens to the document's selection changes,
// so that those listeners see the selection end already in place. Once per
// document; later calls do nothing.
export function followTextSelection(doc = document) {
  if (followed.has(doc)) return
  followed.add(doc)
  let pointerDown = false
  // A drag of the main button begun in a text layer: the pointer's last
  // point, and the last focus the selection had in a layer.
  const drag = { pointer: null, lastFocus: null }
  const endDrag = () => {
    pointerDown = false
    drag.pointer = null
    drag.lastFocus = null
    resetAll(doc)
  }
  doc.addEventListener('pointerdown', (e) => {
    pointerDown = true
    drag.pointer = e.button === 0 && layerOf(e.target) ? { x: e.clientX, y: e.clientY } : null
    drag.lastFocus = null
  })
  doc.addEventListener('pointermove', (e) => {
    if (drag.pointer && (e.buttons & 1)) drag.pointer = { x: e.clientX, y: e.clientY }
  })
  doc.addEventListener('pointerup', endDrag)
  doc.defaultView?.addEventListener('blur', endDrag)
  // A selection grown by the keyboard is let go at each key.
  doc.addEventListener('keyup', () => {
    if (!pointerDown) resetAll(doc)
  })
  doc.addEventListener('selectionchange', () => followChange(doc, drag))
}

// The range's client rectangles of text. Beside them a range answers the
// box of every element it takes in wholly: a span's own box; a selection
// end's, which holds no text and covers the whole layer while a drag is
// under way; and, across pages, a page's canvas and layers, which cover the
// whole page. Those boxes are left out. A range within one text node takes
// in none.
export function textRectsOf(range) {
  const rects = Array.from(range.getClientRects())
  const root = range.commonAncestorContainer
  if (!root?.querySelectorAll) return rects
  const boxes = []
  for (const el of root.querySelectorAll('*')) {
    if (range.comparePoint(el, 0) === 0 && range.comparePoint(el, el.childNodes.length) === 0) boxes.push(el.getBoundingClientRect())
  }
  if (boxes.length === 0) return rects
  const same = (a, b) => a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height
  return rects.filter((r) => !boxes.some((box) => same(r, box)))
}
