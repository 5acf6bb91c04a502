// @vitest-environment happy-dom
import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'
import { buildTextIndex } from '../annotations/text.js'
import {
  onSelChange, clearSelection, setAnnotations, resolveAnchor, resolvedFor, paintHighlights, flashAnnotation, placeOf,
} from './highlights.js'

// A controller as far as the highlight code sees it: pages of 600 x 800
// units, each with a text index built from the given item strings and one
// box per item.
function fakeController(pageItems, { scale = 1 } = {}) {
  const numPages = pageItems.length
  const indexCalls = []
  const ctrl = {
    numPages,
    scale,
    annotations: [],
    resolvedQuads: new Map(),
    baseViewports: pageItems.map(() => ({ width: 600, height: 800 })),
    slots: pageItems.map((_, i) => {
      const el = document.createElement('div')
      el.className = 'pv-page'
      el.setAttribute('data-page', String(i + 1))
      document.body.append(el)
      return { el, textLayerDiv: null, hlLayer: null, textIndex: null, textItems: null }
    }),
    selections: [],
    scrolls: [],
    indexCalls,
    onSelection(sel) { this.selections.push(sel) },
    async getPageIndex(page) {
      indexCalls.push(page)
      const slot = this.slots[page - 1]
      slot.textIndex ??= buildTextIndex(pageItems[page - 1])
      return slot.textIndex
    },
    quadsForCharRange(page, [first, last]) {
      const quads = []
      for (let i = first; i <= last && i < pageItems[page - 1].length; i++) quads.push(itemBox(page, i))
      return quads
    },
    scrollToQuad(page, quad) { this.scrolls.push([page, quad]) },
  }
  return ctrl
}
const itemBox = (page, i) => ({ x1: 10 * page, y1: 700 - 20 * i, x2: 300, y2: 712 - 20 * i })

function withLayers(ctrl) {
  for (const slot of ctrl.slots) {
    slot.textLayerDiv = document.createElement('div')
    slot.hlLayer = document.createElement('div')
    slot.el.append(slot.textLayerDiv, slot.hlLayer)
  }
  return ctrl
}

const entry = (id, anchor, extra = {}) => ({
  id, anchor, excerpt: '', note: '', color: 'yellow', createdAt: '', orphan: false, ...extra,
})
const stored = [{ x1: 1, y1: 2, x2: 3, y2: 4 }]

beforeEach(() => { document.body.innerHTML = '' })

describe('resolving an anchor', () => {
  const pages = [
    ['intro'], ['nothing'], ['The great rivers', 'of Asia', 'include the Mekong'], ['more'], ['the end'],
  ]

  it.each([
    ['found on its own page with stored quads', { page: 3, quads: stored, pre: '', post: '', text: 'of Asia' },
      { page: 3, quads: stored, orphan: false }, [3]],
    ['found on its own page without quads', { page: 3, quads: [], pre: '', post: '', text: 'rivers of Asia' },
      { page: 3, quads: [itemBox(3, 0), itemBox(3, 1)], orphan: false }, [3]],
    ['found two pages later', { page: 1, quads: stored, pre: '', post: '', text: 'of Asia include' },
      { page: 3, quads: [itemBox(3, 1), itemBox(3, 2)], orphan: false }, [1, 2, 3]],
    ['without text, on its own page', { page: 2, quads: stored, pre: '', post: '' },
      { page: 2, quads: stored, orphan: false }, [2]],
    ['without text, beyond the last page', { page: 7, quads: stored, pre: '', post: '' },
      { page: 5, quads: stored, orphan: false }, [5]],
    ['found nowhere near', { page: 2, quads: stored, pre: '', post: '', text: 'Ganges' },
      { page: 2, quads: [], orphan: true }, [2, 1, 3, 4, 5]],
    ['far from every page', { page: 40, quads: stored, pre: '', post: '', text: 'Asia' },
      { page: 40, quads: [], orphan: true }, []],
  ])('%s', async (_, anchor, expected, tried) => {
    const ctrl = fakeController(pages)
    expect(await resolveAnchor(ctrl, entry('a', anchor))).toEqual(expected)
    expect(ctrl.indexCalls).toEqual(tried)
  })

  it('tries the pages in the order p, p-1, p+1 ... p+3', async () => {
    const ctrl = fakeController(Array.from({ length: 10 }, () => ['x']))
    await resolveAnchor(ctrl, entry('a', { page: 5, quads: [], pre: '', post: '', text: 'missing' }))
    expect(ctrl.indexCalls).toEqual([5, 4, 6, 3, 7, 2, 8])
  })
})

describe('painting', () => {
  it('paints every resolved quad with the entry colour at the current zoom', async () => {
    const ctrl = withLayers(fakeController([['a'], ['second page text']], { scale: 1.5 }))
    await setAnnotations(ctrl, [
      entry('g1', { page: 2, quads: [{ x1: 100.5, y1: 700, x2: 72, y2: 712.25 }], pre: '', post: '', text: 'page' }, { color: 'green' }),
      entry('o1', { page: 2, quads: stored, pre: '', post: '' }, { orphan: true }),
      entry('y1', { page: 1, quads: stored, pre: '', post: '' }),
    ])
    const painted = ctrl.slots[1].hlLayer.children
    expect(painted).toHaveLength(1)
    expect(painted[0].className).toBe('pv-hl pv-hl-green')
    expect(painted[0].getAttribute('data-annot')).toBe('g1')
    expect(painted[0].getAttribute('style')).toBe('left:108px;top:131.625px;width:42.75px;height:18.375px')
    expect(ctrl.slots[0].hlLayer.children[0].className).toBe('pv-hl pv-hl-yellow')
    expect(resolvedFor(ctrl, 'o1')).toEqual({ page: 2, quads: [], orphan: true })
    expect(resolvedFor(ctrl, 'nope')).toBeUndefined()
  })

  it('leaves pages without a layer alone and rebuilds a layer from nothing', async () => {
    const ctrl = withLayers(fakeController([['a'], ['b']]))
    ctrl.slots[1].hlLayer = null
    await setAnnotations(ctrl, [entry('x', { page: 1, quads: stored, pre: '', post: '' })])
    paintHighlights(ctrl, 1)
    paintHighlights(ctrl, 2)
    expect(ctrl.slots[0].hlLayer.children).toHaveLength(1)
  })

  it('paints the last list given when two runs overlap', async () => {
    const ctrl = withLayers(fakeController([['alpha'], ['beta']]))
    let release
    const gate = new Promise((r) => { release = r })
    const plain = ctrl.getPageIndex.bind(ctrl)
    ctrl.getPageIndex = async (page) => { if (page === 1) await gate; return plain(page) }

    const older = setAnnotations(ctrl, [entry('old', { page: 1, quads: stored, pre: '', post: '', text: 'alpha' })])
    const newer = setAnnotations(ctrl, [entry('new', { page: 2, quads: stored, pre: '', post: '', text: 'beta' })])
    await newer
    release()
    await older
    expect([...ctrl.resolvedQuads.keys()]).toEqual(['new'])
    expect(ctrl.slots[0].hlLayer.children).toHaveLength(0)
    expect(ctrl.slots[1].hlLayer.children[0].getAttribute('data-annot')).toBe('new')
  })
})

describe('flashing', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('scrolls to the first quad, blinks from 300 ms to 1,900 ms', async () => {
    const ctrl = withLayers(fakeController([['a'], ['b']]))
    const quads = [{ x1: 1, y1: 2, x2: 3, y2: 4 }, { x1: 5, y1: 6, x2: 7, y2: 8 }]
    await setAnnotations(ctrl, [entry('f', { page: 2, quads, pre: '', post: '' }), entry('other', { page: 2, quads, pre: '', post: '' })])
    flashAnnotation(ctrl, 'f')
    expect(ctrl.scrolls).toEqual([[2, quads[0]]])
    const flashing = () => [...ctrl.slots[1].hlLayer.children].filter((el) => el.classList.contains('pv-hl-flash'))
      .map((el) => el.getAttribute('data-annot'))
    vi.advanceTimersByTime(299)
    expect(flashing()).toEqual([])
    vi.advanceTimersByTime(1)
    expect(flashing()).toEqual(['f', 'f'])
    vi.advanceTimersByTime(1599)
    expect(flashing()).toEqual(['f', 'f'])
    vi.advanceTimersByTime(1)
    expect(flashing()).toEqual([])
  })

  it.each([
    ['unknown', []],
    ['orphan', [entry('x', { page: 1, quads: stored, pre: '', post: '' }, { orphan: true })]],
  ])('does nothing for an %s highlight', async (_, list) => {
    const ctrl = withLayers(fakeController([['a']]))
    await setAnnotations(ctrl, list)
    flashAnnotation(ctrl, 'x')
    vi.advanceTimersByTime(2000)
    expect(ctrl.scrolls).toEqual([])
  })

  it('finds the layer drawn after the scroll', async () => {
    const ctrl = fakeController([['a']])
    ctrl.slots[0].hlLayer = null
    await setAnnotations(ctrl, [entry('late', { page: 1, quads: stored, pre: '', post: '' })])
    flashAnnotation(ctrl, 'late')
    withLayers(ctrl)
    paintHighlights(ctrl, 1)
    vi.advanceTimersByTime(300)
    expect(ctrl.slots[0].hlLayer.children[0].classList.contains('pv-hl-flash')).toBe(true)
  })

  it('waits a while for a page drawn later than the 300 ms', async () => {
    const ctrl = fakeController([['a']])
    ctrl.slots[0].hlLayer = null
    await setAnnotations(ctrl, [entry('slow', { page: 1, quads: stored, pre: '', post: '' })])
    flashAnnotation(ctrl, 'slow')
    vi.advanceTimersByTime(1500)
    withLayers(ctrl)
    paintHighlights(ctrl, 1)
    vi.advanceTimersByTime(100)
    expect(ctrl.slots[0].hlLayer.children[0].classList.contains('pv-hl-flash')).toBe(true)
  })

  it('knows a highlight\'s place once the latest list is resolved', async () => {
    const ctrl = fakeController([['a'], ['b']])
    ctrl.annotationRun = setAnnotations(ctrl, [entry('p', { page: 2, quads: stored, pre: '', post: '' })])
    const first = ctrl.annotationRun
    const place = placeOf(ctrl, 'p')
    // A newer list replaces the first before it is done.
    ctrl.annotationRun = setAnnotations(ctrl, [entry('q', { page: 1, quads: stored, pre: '', post: '' })])
    await first
    expect(await place).toBeUndefined()
    expect(await placeOf(ctrl, 'q')).toEqual({ page: 1, quads: stored, orphan: false })
  })
})

describe('capturing the selection', () => {
  // Page 1 sits at (100, 50) in the window, 1,200 x 1,600 px at zoom 2.
  const pageBox = { left: 100, top: 50, right: 1300, bottom: 1650, width: 1200, height: 1600 }
  const rect = (left, top, width, height) => ({ left, top, width, height, right: left + width, bottom: top + height })

  function select(ctrl, { text, rects, start, end, collapsed = false, ranges = 1 }) {
    const range = {
      startContainer: start ?? ctrl.slots[0].textLayerDiv,
      endContainer: end ?? ctrl.slots[0].textLayerDiv,
      getClientRects: () => rects,
    }
    window.getSelection = () => ({
      isCollapsed: collapsed, rangeCount: ranges, getRangeAt: () => range, toString: () => text,
      removeAllRanges() { this.removed = true },
    })
    onSelChange(ctrl)
    return ctrl.selections.at(-1)
  }

  function pageController() {
    const ctrl = withLayers(fakeController([['The great rivers of Asia include the Mekong and the Yangtze, which together drain', 'ﬁne'], ['b']], { scale: 2 }))
    ctrl.slots[0].el.getBoundingClientRect = () => pageBox
    ctrl.slots[0].textLayerDiv.append(document.createTextNode('text'))
    return ctrl
  }

  it('reports page, rounded quads, text, context and the last rectangle', async () => {
    const ctrl = pageController()
    await ctrl.getPageIndex(1)
    const rects = [rect(150, 250, 100, 20), rect(100, 275, 1, 20), rect(110, 300, 300.777, 24)]
    expect(select(ctrl, { text: 'the Mekong\nand', rects })).toEqual({
      page: 1,
      quads: [{ x1: 25, y1: 690, x2: 75, y2: 700 }, { x1: 5, y1: 663, x2: 155.39, y2: 675 }],
      text: 'the Mekong\nand',
      pre: 'ThegreatriversofAsiainclude',
      post: 'theYangtze,whichtogetherdrainfin',
      clientRect: rect(110, 300, 300.777, 24),
    })
  })

  it.each([
    ['no context before the index exists', false, 'rivers', '', ''],
    ['the first occurrence of a repeated phrase', true, 'the', 'ThegreatriversofAsiainclude', 'MekongandtheYangtze,whichtogethe'],
    ['none for text that differs under NFKC', true, 'ﬁne', '', ''],
  ])('context: %s', async (_, indexed, text, pre, post) => {
    const ctrl = pageController()
    if (indexed) await ctrl.getPageIndex(1)
    expect(select(ctrl, { text, rects: [rect(150, 250, 100, 20)] })).toMatchObject({ pre, post })
  })

  it('never cuts the context inside a character', async () => {
    const item = 'a😀' + 'p'.repeat(31) + 'TARGET' + 'q'.repeat(31) + '😀b'
    const ctrl = withLayers(fakeController([[item]], { scale: 2 }))
    ctrl.slots[0].el.getBoundingClientRect = () => pageBox
    await ctrl.getPageIndex(1)
    expect(select(ctrl, { text: 'TARGET', rects: [rect(150, 250, 100, 20)] })).toMatchObject({
      pre: 'p'.repeat(31), post: 'q'.repeat(31),
    })
  })

  it.each([
    ['a collapsed selection', { collapsed: true }],
    ['a selection without ranges', { ranges: 0 }],
    ['white space only', { text: ' \n\u3000' }],
    ['a start outside any page', { start: document.body }],
    ['an end outside any page', { end: document.body }],
    ['rectangles thinner than 2 px', { rects: [rect(150, 250, 1.9, 20), rect(150, 250, 40, 1)] }],
    ['rectangles outside the page height', { rects: [rect(150, 47, 40, 20), rect(150, 1640, 40, 13)] }],
  ])('reports null for %s', (_, what) => {
    const ctrl = pageController()
    expect(select(ctrl, { text: 'rivers', rects: [rect(150, 250, 100, 20)], ...what })).toBeNull()
  })

  it('reports null on a page without a text layer', () => {
    const ctrl = pageController()
    ctrl.slots[0].textLayerDiv = null
    const inPage = document.createElement('span')
    ctrl.slots[0].el.append(inPage)
    expect(select(ctrl, { text: 'rivers', rects: [rect(150, 250, 100, 20)], start: inPage, end: inPage })).toBeNull()
  })

  it('keeps rectangles that stick out by up to 2 px', () => {
    const ctrl = pageController()
    const sel = select(ctrl, { text: 'x', rects: [rect(150, 48, 40, 20), rect(150, 1612, 40, 40)] })
    expect(sel.quads).toHaveLength(2)
  })

  it('clearing empties the selection and reports null', () => {
    const ctrl = pageController()
    let removed = false
    window.getSelection = () => ({ removeAllRanges: () => { removed = true } })
    clearSelection(ctrl)
    expect(removed).toBe(true)
    expect(ctrl.selections).toEqual([null])
  })
})
