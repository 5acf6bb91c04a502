// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest'
import { addSelectionEnd, endClass, endPlace, followTextSelection, placeNear, selectingClass, textRectsOf } from './text-selection.js'

// A drawn text layer of one span a line, a line break after each, and its
// selection end.
function layerOf(lines) {
  const page = document.createElement('div')
  const layer = document.createElement('div')
  layer.className = 'pv-textlayer'
  for (const line of lines) {
    const span = document.createElement('span')
    span.textContent = line
    layer.append(span, document.createElement('br'))
  }
  page.append(layer)
  document.body.append(page)
  addSelectionEnd(layer)
  return { layer, spans: [...layer.querySelectorAll('span')], end: layer.querySelector(`.${endClass}`) }
}

const textOf = (span) => span.firstChild

function select(anchor, anchorOffset, focus, focusOffset) {
  const selection = document.getSelection()
  selection.removeAllRanges()
  selection.setBaseAndExtent(anchor, anchorOffset, focus, focusOffset)
  return selection
}

// Lets the document's queued selectionchange events run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

afterEach(() => {
  document.getSelection().removeAllRanges()
  document.body.replaceChildren()
})

describe('where a drag puts the selection end', () => {
  // [what, anchor (line, offset), focus (line, offset), side of the focus's span]
  it.each([
    ['forwards, the focus inside a line', [0, 0], [1, 3], 'after'],
    ['forwards, the focus at the end of a line', [0, 0], [0, 5], 'after'],
    ['forwards, the focus at the start of the next line', [0, 2], [1, 0], 'before'],
    ['backwards, the focus inside a line', [1, 3], [0, 2], 'before'],
    ['backwards, the focus at the end of the line above', [1, 3], [0, 5], 'after'],
    ['collapsed, at a press', [0, 2], [0, 2], 'after'],
  ])('%s', (_, [aLine, aOffset], [fLine, fOffset], side) => {
    const { layer, spans } = layerOf(['alpha', 'bravo'])
    const place = endPlace(select(textOf(spans[aLine]), aOffset, textOf(spans[fLine]), fOffset))
    expect(place).toEqual([layer, spans[fLine], side])
  })

  it('stays where it is while the focus is on the layer or on the end itself', () => {
    const { layer, spans, end } = layerOf(['alpha', 'bravo'])
    expect(endPlace(select(textOf(spans[0]), 1, layer, 2))).toBeNull()
    expect(endPlace(select(textOf(spans[0]), 1, end, 0))).toBeNull()
  })

  it('has no place for a selection outside text layers', () => {
    const outside = document.createElement('p')
    outside.textContent = 'elsewhere'
    document.body.append(outside)
    expect(endPlace(select(outside.firstChild, 0, outside.firstChild, 4))).toBeNull()
  })
})

describe('following drags over text layers', () => {
  followTextSelection(document)

  it('ends every layer with its end; a press on the layer starts a drag, a release anywhere ends it', () => {
    const { layer, end } = layerOf(['alpha'])
    expect(layer.lastChild).toBe(end)
    layer.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    expect(layer.classList.contains(selectingClass)).toBe(true)
    document.body.dispatchEvent(new Event('pointerup', { bubbles: true }))
    expect(layer.classList.contains(selectingClass)).toBe(false)
  })

  it('moves the end beside the focus as the selection changes, and back to the layer\'s end once released', async () => {
    const { layer, spans, end } = layerOf(['alpha', 'bravo', 'charlie'])
    const other = layerOf(['delta'])
    other.layer.classList.add(selectingClass)
    layer.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    select(textOf(spans[0]), 0, textOf(spans[1]), 2)
    document.dispatchEvent(new Event('selectionchange'))
    expect(end.previousSibling).toBe(spans[1])
    // The layer the selection does not reach is let go.
    expect([layer.classList.contains(selectingClass), other.layer.classList.contains(selectingClass)]).toEqual([true, false])

    select(textOf(spans[2]), 3, textOf(spans[0]), 1)
    document.dispatchEvent(new Event('selectionchange'))
    expect(end.nextSibling).toBe(spans[0])

    document.dispatchEvent(new Event('pointerup'))
    expect(layer.lastChild).toBe(end)
    expect(layer.classList.contains(selectingClass)).toBe(false)
    await settle()
  })

  it('lets every layer go when the selection is emptied', () => {
    const { layer, spans, end } = layerOf(['alpha', 'bravo'])
    select(textOf(spans[0]), 0, textOf(spans[0]), 3)
    document.dispatchEvent(new Event('selectionchange'))
    expect(end.previousSibling).toBe(spans[0])
    document.getSelection().removeAllRanges()
    document.dispatchEvent(new Event('selectionchange'))
    expect([layer.lastChild, layer.classList.contains(selectingClass)]).toEqual([end, false])
  })
})

describe('a drag that leaves the page', () => {
  followTextSelection(document)
  const box = (left, top, width, height) => ({ left, top, width, height, right: left + width, bottom: top + height })

  // Two pages of 400 x 500 one above the other, 20 apart, at x 100; WebKit's
  // caret at a point answered by `caret` (null: none), the points asked kept.
  function twoPages(caret) {
    const pages = [layerOf(['alpha', 'bravo']), layerOf(['charlie', 'delta'])]
    pages.forEach((p, i) => { p.layer.getBoundingClientRect = () => box(100, 20 + i * 520, 400, 500) })
    const asked = []
    document.caretRangeFromPoint = (x, y) => {
      asked.push([x, y])
      const place = caret(pages, x, y)
      if (!place) return null
      const range = document.createRange()
      range.setStart(place[0], place[1])
      return range
    }
    const outside = document.createElement('p')
    outside.textContent = 'elsewhere'
    document.body.append(outside)
    return { pages, asked, outside }
  }

  const pointer = (type, target, x, y) =>
    target.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0, buttons: 1 }))

  afterEach(() => {
    document.dispatchEvent(new Event('pointerup'))
    delete document.caretRangeFromPoint
  })

  // [what, pointer's last point, the point WebKit is asked about]
  it.each([
    ['sideways into the grey beside page 1', [650, 60], [498, 60]],
    ['into the gap between the pages, nearer the second', [300, 535], [300, 542]],
    ['into the gap, nearer the first', [300, 522], [300, 518]],
    ['above the first page and left of it', [10, 5], [102, 22]],
  ])('%s: the focus goes back into the nearest page\'s text', async (_, [x, y], point) => {
    const { pages, asked, outside } = twoPages((p) => [textOf(p[1].spans[0]), 2])
    pointer('pointerdown', textOf(pages[0].spans[0]).parentElement, 110, 30)
    pointer('pointermove', document.body, x, y)
    const selection = select(textOf(pages[0].spans[0]), 1, outside.firstChild, 0)
    document.dispatchEvent(new Event('selectionchange'))
    expect(asked).toEqual([point])
    expect([selection.anchorNode, selection.anchorOffset, selection.focusNode, selection.focusOffset])
      .toEqual([textOf(pages[0].spans[0]), 1, textOf(pages[1].spans[0]), 2])
    // Now in a layer, the focus is left where it is.
    document.dispatchEvent(new Event('selectionchange'))
    expect(asked).toHaveLength(1)
    await settle()
  })

  it('keeps the last focus it had in a layer when WebKit finds no text near the pointer', async () => {
    const { pages, outside } = twoPages(() => [outside.firstChild, 1])
    pointer('pointerdown', pages[0].spans[0], 110, 30)
    const selection = select(textOf(pages[0].spans[0]), 1, textOf(pages[0].spans[1]), 3)
    document.dispatchEvent(new Event('selectionchange'))
    pointer('pointermove', document.body, 650, 60)
    select(textOf(pages[0].spans[0]), 1, outside.firstChild, 0)
    document.dispatchEvent(new Event('selectionchange'))
    expect([selection.focusNode, selection.focusOffset]).toEqual([textOf(pages[0].spans[1]), 3])
    await settle()
  })

  it('leaves a selection alone when no drag began in a text layer', async () => {
    const { asked, outside } = twoPages((p) => [textOf(p[1].spans[0]), 2])
    pointer('pointerdown', outside, 10, 5)
    pointer('pointermove', document.body, 650, 60)
    const selection = select(outside.firstChild, 0, outside.firstChild, 4)
    document.dispatchEvent(new Event('selectionchange'))
    expect([asked, selection.focusNode, selection.focusOffset]).toEqual([[], outside.firstChild, 4])
    await settle()
  })

  it('finds no place without a layer', () => {
    document.caretRangeFromPoint = () => null
    expect(placeNear(document, 10, 10)).toBeNull()
  })
})

describe('the rectangles of the selected text', () => {
  const box = (left, top, width, height) => ({ left, top, width, height, right: left + width, bottom: top + height })

  it('leaves out the boxes of the spans and the end a range takes in wholly', () => {
    const { layer, spans, end } = layerOf(['alpha', 'bravo'])
    const boxes = [box(10, 10, 50, 12), box(10, 30, 60, 12)]
    spans.forEach((span, i) => { span.getBoundingClientRect = () => ({ ...boxes[i], top: boxes[i].top - 1, height: 14 }) })
    end.getBoundingClientRect = () => box(0, 0, 600, 800)
    layer.insertBefore(end, spans[1].nextSibling)
    const range = document.createRange()
    range.setStart(textOf(spans[0]), 2)
    range.setEnd(end, 0)
    const spanBox = spans[1].getBoundingClientRect()
    range.getClientRects = () => [box(25, 10, 35, 12), boxes[1], spanBox, end.getBoundingClientRect()]
    expect(textRectsOf(range)).toEqual([box(25, 10, 35, 12), boxes[1]])
  })

  // A drag from one page onto the next takes in the first page's highlight
  // layer and the next page's canvas, each as large as its page.
  it('leaves out the boxes of the page layers a range across pages takes in wholly', () => {
    const first = layerOf(['alpha'])
    const second = layerOf(['bravo'])
    const highlights = document.createElement('div')
    highlights.className = 'pv-hl-layer'
    highlights.getBoundingClientRect = () => box(0, 0, 600, 800)
    first.layer.after(highlights)
    const canvas = document.createElement('canvas')
    canvas.getBoundingClientRect = () => box(0, 810, 600, 800)
    second.layer.before(canvas)
    const range = document.createRange()
    range.setStart(textOf(first.spans[0]), 2)
    range.setEnd(textOf(second.spans[0]), 3)
    const texts = [box(25, 10, 35, 12), box(10, 820, 30, 12)]
    range.getClientRects = () => [texts[0], first.end.getBoundingClientRect(), highlights.getBoundingClientRect(), canvas.getBoundingClientRect(), texts[1]]
    first.end.getBoundingClientRect = () => box(0, 0, 600, 800)
    expect(textRectsOf(range)).toEqual(texts)
  })

  it('keeps every rectangle of a range within one line', () => {
    const { spans } = layerOf(['alpha'])
    const range = document.createRange()
    range.setStart(textOf(spans[0]), 1)
    range.setEnd(textOf(spans[0]), 4)
    range.getClientRects = () => [box(20, 10, 30, 12)]
    expect(textRectsOf(range)).toEqual([box(20, 10, 30, 12)])
  })
})
