// @vitest-environment happy-dom
import { describe, it, expect, beforeEach, afterAll } from 'vitest'
import { mount } from '@vue/test-utils'
import HighlightPopover from './HighlightPopover.vue'
import { currentLanguage, setLanguage } from '../state/i18n.js'

const language = currentLanguage.value
afterAll(() => setLanguage(language))

const rectAt = (left, top, width = 40, height = 16) =>
  ({ left, top, width, height, right: left + width, bottom: top + height })
const popover = (clientRect) => mount(HighlightPopover, { props: { selection: { clientRect } } })

beforeEach(() => {
  setLanguage('en')
  window.innerWidth = 1000
  window.innerHeight = 800
})

describe('the highlight popover', () => {
  it.each([
    ['under the middle of the rectangle', rectAt(300, 200), '224px', '260px'],
    ['at most 140 px from the right edge', rectAt(980, 200), '224px', '860px'],
    ['at most 48 px from the bottom', rectAt(300, 790), '752px', '260px'],
    ['at least 8 px from the left edge', rectAt(0, 100), '124px', '8px'],
  ])('sits %s', (_, rect, top, left) => {
    const el = popover(rect).element
    expect([el.style.top, el.style.left]).toEqual([top, left])
  })

  it('offers the four colours in order with their tooltips', async () => {
    const wrapper = popover(rectAt(300, 200))
    const buttons = wrapper.findAll('button')
    expect(buttons.map((b) => b.classes())).toEqual([
      ['swatch', 'sw-yellow'], ['swatch', 'sw-green'], ['swatch', 'sw-blue'], ['swatch', 'sw-pink'],
    ])
    expect(buttons.map((b) => b.attributes('title'))).toEqual([
      'Yellow highlight', 'Green highlight', 'Blue highlight', 'Pink highlight',
    ])
    expect(buttons.map((b) => b.text())).toEqual(['', '', '', ''])
    await buttons[2].trigger('click')
    await buttons[0].trigger('click')
    expect(wrapper.emitted('pick')).toEqual([['blue'], ['yellow']])
    expect(wrapper.classes()).toEqual(['hl-pop'])
  })

  it('keeps the selection when pressed', () => {
    const wrapper = popover(rectAt(300, 200))
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true })
    wrapper.find('.sw-green').element.dispatchEvent(press)
    expect(press.defaultPrevented).toBe(true)
  })
})
