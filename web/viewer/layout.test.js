import { describe, expect, test } from 'vitest'
import {
  anchorAt,
  anchorTop,
  canvasGeometry,
  clampScale,
  columnLayout,
  currentPageAt,
  fitScale,
  positionIn,
  quadScrollTop,
  renderWindow,
  round2,
  roundQuad,
  sizeDiffers,
} from './layout.js'

const letter = { width: 612, height: 792 }

// Ten pages of the given CSS height, laid out as the viewer lays them out.
function column(heights) {
  const { tops } = columnLayout(heights)
  return heights.map((height, i) => ({ top: tops[i], height }))
}
const tenPages = column(Array(10).fill(800))

describe('fit', () => {
  test.each([
    ['width', 'width', 1032, 816, letter, 1, (1032 - 32) / 612],
    ['page, height limits', 'page', 1032, 816, letter, 1, 1.0],
    ['page, width limits', 'page', 500, 2000, letter, 1, (500 - 32) / 612],
    ['manual keeps the scale', 'manual', 1032, 816, letter, 2.5, 2.5],
    ['manual still clamps', 'manual', 1032, 816, letter, 9, 5],
    ['unmeasured page assumes 612 x 792', 'width', 1032, 816, undefined, 1, (1032 - 32) / 612],
    ['a host without size clamps to the minimum', 'width', 0, 0, letter, 1, 0.25],
    ['a tiny page clamps to the maximum', 'page', 1032, 816, { width: 10, height: 10 }, 1, 5],
  ])('%s', (_, mode, w, h, ref, current, expected) => {
    expect(fitScale(mode, w, h, ref, current)).toBeCloseTo(expected, 10)
  })

  test('fit width of a 1,032 px host on a 612 unit page is about 1.634', () => {
    expect(fitScale('width', 1032, 816, letter, 1)).toBeCloseTo(1.634, 3)
  })

  test.each([
    [10, 5],
    [0.1, 0.25],
    [5, 5],
    [0.25, 0.25],
    [1.15, 1.15],
  ])('clamp %d -> %d', (input, output) => {
    expect(clampScale(input)).toBe(output)
  })
})

describe('column layout', () => {
  test('every page is followed by the 12 px gap, the last one included', () => {
    expect(columnLayout([100, 200, 50])).toEqual({ tops: [0, 112, 324], total: 386 })
  })
})

describe('render window', () => {
  test.each([
    ['at the top', 0, 1000, [0, 4]],
    ['one page down', 812, 1000, [0, 5]],
    ['in the middle', 4 * 812 + 10, 1000, [2, 8]],
    ['at the end', 9 * 812, 1000, [7, 9]],
    ['a tall view', 0, 5000, [0, 9]],
  ])('ten 800 px pages, %s', (_, top, height, expected) => {
    expect(renderWindow(tenPages, top, top + height)).toEqual(expected)
  })

  test('a one-page document', () => {
    expect(renderWindow(column([800]), 0, 1000)).toEqual([0, 0])
  })
})

describe('current page', () => {
  test.each([
    ['the top', 0, 1],
    ['line just above page 2', 812 - 300 - 1, 1],
    ['line on page 2', 812 - 300, 2],
    ['line in the gap below page 1', 800 - 300 + 5, 1],
    ['the last page', 9 * 812, 10],
    ['line below the column', 20000, 1],
  ])('%s', (_, scrollTop, page) => {
    expect(currentPageAt(tenPages, scrollTop, 900)).toBe(page)
  })

  test('a document shorter than a third of the view is on page 1', () => {
    expect(currentPageAt(column([100]), 0, 900)).toBe(1)
  })
})

describe('reading position', () => {
  test.each([
    ['half way into page 3', 3, 2 * 812 + 400, 3, 0.5],
    ['page 3 begins below the view top, in page 2', 3, 2 * 812 - 100, 2, 712 / 800],
    ['page 3 begins below the view top, in the gap above it', 3, 2 * 812 - 6, 2, 1],
    ['page 3 begins within a pixel of the view top', 3, 2 * 812 - 0.5, 3, 0],
    ['at its top', 2, 812, 2, 0],
  ])('%s', (_, current, scrollTop, page, ratio) => {
    expect(positionIn(tenPages, current, scrollTop)).toEqual({ page, ratio })
  })

  test('never negative and safe with a zero-height page', () => {
    const slots = [{ top: 0, height: 0 }]
    expect(positionIn(slots, 1, 0).ratio).toBe(0)
    expect(positionIn(slots, 1, 5).ratio).toBe(1)
    expect(positionIn([], 1, 100)).toEqual({ page: 1, ratio: 0 })
  })
})

describe('scroll to a quad', () => {
  test("the quad's upper edge lands a third down the view", () => {
    const slot = { top: 1000, height: 1584 }
    // Upper edge 692 on a 792 high page at scale 2: 200 px below the page top.
    expect(quadScrollTop(slot, 792, { x1: 0, y1: 600, x2: 10, y2: 692 }, 2, 900)).toBe(1000 + 200 - 300)
    expect(quadScrollTop(slot, 792, { x1: 0, y1: 692, x2: 10, y2: 600 }, 2, 900)).toBe(900)
  })
})

describe('canvas geometry', () => {
  test.each([
    [2, 2, 1836, 2376, [2, 0, 0, 2, 0, 0]],
    [3, 2, 1836, 2376, [2, 0, 0, 2, 0, 0]],
    [1, 1, 918, 1188, null],
    [0, 1, 918, 1188, null],
    [undefined, 1, 918, 1188, null],
    [1.5, 1.5, 1377, 1782, [1.5, 0, 0, 1.5, 0, 0]],
  ])('612 x 792 at scale 1.5, device ratio %s', (dpr, ratio, pw, ph, transform) => {
    const g = canvasGeometry({ width: 918, height: 1188 }, dpr)
    expect(g).toEqual({ ratio, pixelWidth: pw, pixelHeight: ph, cssWidth: 918, cssHeight: 1188, transform })
  })

  test('the bitmap is floored, the CSS size is not rounded', () => {
    const g = canvasGeometry({ width: 100.7, height: 50.3 }, 2)
    expect([g.pixelWidth, g.pixelHeight, g.cssWidth, g.cssHeight]).toEqual([201, 100, 100.7, 50.3])
  })
})

describe('size correction', () => {
  test.each([
    [{ width: 612.8, height: 792 }, false],
    [{ width: 613, height: 792 }, false],
    [{ width: 614, height: 792 }, true],
    [{ width: 792, height: 612 }, true],
    [{ width: 612, height: 790.5 }, true],
  ])('%j against 612 x 792 -> %s', (own, differs) => {
    expect(sizeDiffers(own, letter)).toBe(differs)
  })
})

describe('round2', () => {
  test.each([
    [1.234, 1.23],
    [1.235, 1.24],
    [0.005, 0.01],
    [-0.005, 0],
    [-0.015, -0.01],
    [-1.005, -1],
    [2.5, 2.5],
    [-0.004, 0],
    [100, 100],
  ])('%d -> %d', (v, out) => {
    expect(Object.is(round2(v), out)).toBe(true)
  })

  test('halves go towards positive infinity, never to -0', () => {
    expect(round2(-0.5 / 100)).toBe(0)
    expect(Object.is(round2(-0.005), 0)).toBe(true)
    expect(round2(0.5 / 100)).toBe(0.01)
  })

  test('roundQuad rounds every corner and leaves the input alone', () => {
    const q = { x1: 1.005, y1: 2.345, x2: -3.335, y2: 4 }
    expect(roundQuad(q)).toEqual({ x1: round2(1.005), y1: 2.35, x2: round2(-3.335), y2: 4 })
    expect(q.x1).toBe(1.005)
  })
})

describe('the view\'s top edge across a new layout', () => {
  // Three 800 px pages; then the first shrinks to 400 and the second grows to 1,000.
  const before = column([800, 800, 800])
  const after = column([400, 1000, 800])
  test.each([
    ['a page top', 812, { index: 1, ratio: 0, gap: 0 }, 412],
    ['half a pixel above a page top', 811.5, { index: 1, ratio: -0.5 / 800, gap: 0 }, 412 - 0.5 * 1000 / 800],
    ['a quarter down a page', 812 + 200, { index: 1, ratio: 0.25, gap: 0 }, 412 + 250],
    ['in the gap below a page', 805, { index: 0, ratio: 1, gap: 5 }, 405],
    ['the very start', 0, { index: 0, ratio: 0, gap: 0 }, 0],
  ])('%s', (_, y, anchor, top) => {
    expect(anchorAt(before, y)).toEqual(anchor)
    expect(anchorTop(after, anchorAt(before, y))).toBeCloseTo(top, 9)
  })

  test('no pages, no anchor', () => {
    expect(anchorAt([], 10)).toBeNull()
  })
})
