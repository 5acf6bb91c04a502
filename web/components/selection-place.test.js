import { describe, expect, it } from 'vitest'
import { selectionRectIn } from './selection-place.js'

const rect = (top, height = 16) => ({ left: 100, top, right: 140, bottom: top + height, width: 40, height })
const selected = (...rects) => ({ rangeCount: 1, isCollapsed: false, getRangeAt: () => ({ getClientRects: () => rects }) })
const view = { top: 80, bottom: 700 }

describe('the selection under the popover', () => {
  it.each([
    ['in the view: its last rectangle', selected(rect(200), rect(220)), rect(220)],
    ['partly above the view top: still there', selected(rect(70)), rect(70)],
    ['scrolled above the view: gone', selected(rect(40, 20)), null],
    ['scrolled below the view: gone', selected(rect(700)), null],
    ['collapsed: gone', { ...selected(rect(200)), isCollapsed: true }, null],
    ['no range: gone', { rangeCount: 0, isCollapsed: true }, null],
  ])('%s', (_, selection, expected) => {
    expect(selectionRectIn(selection, view)).toEqual(expected)
  })
})
