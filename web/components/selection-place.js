// Where the text selection the highlight popover belongs to is on screen
// now. The popover is placed from it as the page scrolls, and goes once the
// selection has left the view it was made in.

import { textRectsOf } from '../viewer/text-selection.js'

// The selection's last rectangle in window coordinates, or null when the
// selection is gone or that rectangle lies wholly outside `view` (a
// rectangle: the document view's box on screen).
export function selectionRectIn(selection, view) {
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return null
  const rects = textRectsOf(selection.getRangeAt(0))
  const last = rects[rects.length - 1]
  if (!last) return null
  if (last.bottom <= view.top || last.top >= view.bottom) return null
  return { left: last.left, top: last.top, right: last.right, bottom: last.bottom, width: last.width, height: last.height }
}

// The document view (its scroll host) the selection was made in.
export function viewOfSelection(selection) {
  if (!selection || selection.rangeCount === 0) return null
  const node = selection.getRangeAt(0).startContainer
  const el = node?.nodeType === 1 ? node : node?.parentElement
  return el?.closest('.pv-scroll') ?? null
}
