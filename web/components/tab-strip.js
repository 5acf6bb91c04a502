// The tab strip's scrolling rule: tabs shrink to a minimum width, and past
// that the strip scrolls sideways, by the wheel or a drag, while the active
// tab is kept in view. Kept free of Vue and of the page so it can be
// checked on its own.

// Pixels a wheel line counts for when the wheel reports lines, not pixels.
const wheelLine = 16
// How far the pointer moves before a press on the strip is a drag, not a
// click on a tab.
export const dragThreshold = 4

// The strip's scroll offset that shows the item whole, moving the strip as
// little as it can; an item wider than the strip shows its start.
export function revealOffset(scrollLeft, stripWidth, itemLeft, itemWidth) {
  if (itemLeft < scrollLeft || itemWidth > stripWidth) return itemLeft
  if (itemLeft + itemWidth > scrollLeft + stripWidth) return itemLeft + itemWidth - stripWidth
  return scrollLeft
}

// The sideways scroll a wheel event asks of the strip: a wheel turned up or
// down scrolls it too, as a strip has no other way to go.
export function wheelScroll(event) {
  const delta = Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY
  return event.deltaMode === 1 ? delta * wheelLine : delta
}

// Follows a press on the strip: answers the scroll offset for each pointer
// position, and whether the press has become a drag.
export function stripDrag(startX, startScrollLeft) {
  let dragging = false
  return {
    offsetAt(x) {
      if (!dragging && Math.abs(x - startX) > dragThreshold) dragging = true
      return dragging ? startScrollLeft - (x - startX) : startScrollLeft
    },
    get dragging() {
      return dragging
    },
  }
}
