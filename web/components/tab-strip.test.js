import { describe, expect, it } from 'vitest'
import { dragThreshold, revealOffset, stripDrag, wheelScroll } from './tab-strip.js'

describe('keeping a tab in view', () => {
  // A strip 500 px wide, scrolled 200 px.
  it.each([
    ['a tab in view stays put', 300, 100, 200],
    ['a tab past the right edge is brought to it', 650, 100, 250],
    ['a tab before the left edge is brought to it', 120, 100, 120],
    ['a tab cut by the left edge shows whole', 150, 100, 150],
    ['a tab wider than the strip shows its start', 900, 600, 900],
  ])('%s', (_, left, width, offset) => {
    expect(revealOffset(200, 500, left, width)).toBe(offset)
  })
})

describe('the wheel over the strip', () => {
  it.each([
    ['down scrolls right', { deltaX: 0, deltaY: 40, deltaMode: 0 }, 40],
    ['up scrolls left', { deltaX: 0, deltaY: -40, deltaMode: 0 }, -40],
    ['sideways counts as it is', { deltaX: 30, deltaY: 5, deltaMode: 0 }, 30],
    ['lines count sixteen pixels', { deltaX: 0, deltaY: 3, deltaMode: 1 }, 48],
  ])('%s', (_, event, scroll) => {
    expect(wheelScroll(event)).toBe(scroll)
  })
})

describe('dragging the strip', () => {
  it('is a click until the pointer moves past the threshold, then follows it', () => {
    const drag = stripDrag(100, 300)
    expect(drag.offsetAt(100 + dragThreshold)).toBe(300)
    expect(drag.dragging).toBe(false)
    expect(drag.offsetAt(160)).toBe(240)
    expect(drag.dragging).toBe(true)
    // Back where it started, it is still a drag.
    expect(drag.offsetAt(100)).toBe(300)
    expect(drag.dragging).toBe(true)
  })
})
