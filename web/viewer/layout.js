// The viewer's page arithmetic: fitting, the page column, the render window,
// canvas sizes and quad rounding. No PDF.js and no DOM beyond plain elements,
// so it can be checked on its own.

export const renderMargin = 2
export const maxPixelRatio = 2
export const pageGap = 12
export const minScale = 0.25
export const maxScale = 5
export const zoomRedrawDelay = 180

// Host padding that the fit leaves free: 16 px each side, 12 px above and below.
const fitRoomAcross = 32
const fitRoomDown = 24
// US Letter: what the fit assumes before page 1 has been measured.
const unmeasuredPage = { width: 612, height: 792 }

export function clampScale(scale) {
  return Math.min(maxScale, Math.max(minScale, scale))
}

export function fitScale(mode, hostWidth, hostHeight, reference, current) {
  const ref = reference ?? unmeasuredPage
  const across = (hostWidth - fitRoomAcross) / ref.width
  const down = (hostHeight - fitRoomDown) / ref.height
  let scale = current
  if (mode === 'width') scale = across
  else if (mode === 'page') scale = Math.min(across, down)
  return clampScale(scale)
}

// Lays the pages out in one column; every page is followed by the gap.
// Returns the tops and the column's total height.
export function columnLayout(heights) {
  const tops = new Array(heights.length)
  let offset = 0
  for (let i = 0; i < heights.length; i++) {
    tops[i] = offset
    offset += heights[i] + pageGap
  }
  return { tops, total: offset }
}

// Index of the first slot whose box (gap below included) contains y, or -1.
export function slotIndexAt(slots, y) {
  for (let i = 0; i < slots.length; i++) {
    const { top, height } = slots[i]
    if (top <= y && y < top + height + pageGap) return i
  }
  return -1
}

// The reference line for "current page" sits a third of the way down the view.
export function currentPageAt(slots, scrollTop, clientHeight) {
  return slotIndexAt(slots, scrollTop + clientHeight / 3) + 1 || 1
}

// The reading position: the current page and how far down it the view's
// top edge is. While the current page begins below that edge (the page
// above it still fills the view's top), the position is taken in the page
// the edge is on instead: the current page at ratio 0 would be another
// place, further down, and restoring it would move the view. The ratio
// stays within 0 and 1, as a stored place must.
export function positionIn(slots, page, scrollTop) {
  let slot = slots[page - 1]
  if (!slot) return { page, ratio: 0 }
  if (slot.top > scrollTop + 1) {
    page = anchorAt(slots, scrollTop).index + 1
    slot = slots[page - 1]
  }
  // In the gap below a page the place is that page's bottom edge.
  return { page, ratio: Math.min(1, Math.max(0, (scrollTop - slot.top) / Math.max(1, slot.height))) }
}

// Two pages beyond the first visible page and beyond the first page below
// the view, so that short scrolls find their pages already drawn.
export function renderWindow(slots, viewTop, viewBottom) {
  const n = slots.length
  let s = 0
  while (s < n - 1 && slots[s].top + slots[s].height < viewTop) s++
  let i = s
  while (i < n - 1 && slots[i].top < viewBottom) i++
  return [Math.max(0, s - renderMargin), Math.min(n - 1, i + renderMargin)]
}

// [first, last] slot indices of the pages that show in the view (at least
// one).
export function pagesInView(slots, viewTop, viewBottom) {
  const n = slots.length
  let first = 0
  while (first < n - 1 && slots[first].top + slots[first].height < viewTop) first++
  let last = first
  while (last < n - 1 && slots[last + 1].top < viewBottom) last++
  return [first, last]
}

// What the view shows at its top edge, in terms that survive a new layout:
// the page whose box (gap below included) holds the edge, and how far down
// it the edge is, as a part of the page's height, or past its bottom in the
// gap. An edge within a pixel above a page's top counts as that page's: a
// scroll offset is kept in whole or half pixels while page tops are not.
export function anchorAt(slots, y) {
  const n = slots.length
  if (n === 0) return null
  let i = 0
  while (i < n - 1 && slots[i + 1].top - 1 <= y) i++
  const { top, height } = slots[i]
  const into = y - top
  if (into <= height) return { index: i, ratio: into / Math.max(1, height), gap: 0 }
  return { index: i, ratio: 1, gap: into - height }
}

// The scroll offset that shows the anchor at the view's top edge again.
export function anchorTop(slots, anchor) {
  const slot = slots[anchor.index]
  return slot.top + slot.height * anchor.ratio + anchor.gap
}

export function quadScrollTop(slot, baseHeight, quad, scale, clientHeight) {
  const upperEdge = Math.max(quad.y1, quad.y2)
  return slot.top + (baseHeight - upperEdge) * scale - clientHeight / 3
}

export function pixelRatioOf(devicePixelRatio) {
  return Math.min(maxPixelRatio, devicePixelRatio || 1)
}

// Bitmap size in device pixels, CSS size unrounded, and the transform that
// maps the viewport onto the bigger bitmap (none when they coincide).
export function canvasGeometry(viewport, devicePixelRatio) {
  const ratio = pixelRatioOf(devicePixelRatio)
  return {
    ratio,
    pixelWidth: Math.floor(viewport.width * ratio),
    pixelHeight: Math.floor(viewport.height * ratio),
    cssWidth: viewport.width,
    cssHeight: viewport.height,
    transform: ratio !== 1 ? [ratio, 0, 0, ratio, 0, 0] : null,
  }
}

// Estimates taken from page 1 stand until a page's own size differs by more
// than one unit.
export function sizeDiffers(a, b) {
  return Math.abs(a.width - b.width) > 1 || Math.abs(a.height - b.height) > 1
}

// Half-up rounding to hundredths; "+ 0" turns -0 into 0.
export function round2(v) {
  return Math.round(v * 100) / 100 + 0
}

export function roundQuad(q) {
  return { x1: round2(q.x1), y1: round2(q.y1), x2: round2(q.x2), y2: round2(q.y2) }
}

export function pageElementOf(node) {
  if (!node) return null
  const el = node.nodeType === 1 ? node : node.parentElement
  return el ? el.closest('.pv-page') : null
}
