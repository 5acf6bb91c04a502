// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { store, openDocuments, addTab, removeTab } from '../state/store.js'
import { OpenDocument } from './open-document.js'
import { setLanguage } from '../state/i18n.js'
import { buildTextIndex } from '../annotations/text.js'
import SearchBar from '../components/SearchBar.vue'
import { copyFromPages, textReadAhead } from './search.js'

function fakeController(pages) {
  return {
    numPages: pages.length,
    scrollToPage: vi.fn(),
    getPageIndex: vi.fn(async (page) => buildTextIndex([pages[page - 1]])),
  }
}

function openTab(pages) {
  const tab = addTab(`/d/${store.tabs.length}.pdf`)
  const ctrl = fakeController(pages)
  openDocuments.set(tab.id, new OpenDocument({ controller: ctrl }))
  store.docTick += 1
  return ctrl
}

// Five pages, one hit each.
const fivePages = ['one fox', 'two fox', 'three fox', 'four fox', 'five fox']

async function searchFor(wrapper, query) {
  const field = wrapper.find('input')
  await field.setValue(query)
  await field.trigger('keydown', { key: 'Enter' })
  await flushPromises()
  await new Promise((r) => setTimeout(r, 5))
  await flushPromises()
}

const status = (wrapper) => wrapper.find('.search-status')
const current = (wrapper) => wrapper.findAll('.search-hit').findIndex((h) => h.classes('current'))

beforeEach(() => setLanguage('en'))
afterEach(() => {
  for (const tab of [...store.tabs]) removeTab(tab.id)
})

describe('SearchBar', () => {
  it('lists hits with page and preview and reports the count', async () => {
    const ctrl = openTab(fivePages)
    const wrapper = mount(SearchBar, { attachTo: document.body })
    expect(document.activeElement).toBe(wrapper.find('input').element)
    expect(wrapper.find('input').attributes('placeholder')).toBe('Search document… (Enter)')
    expect(status(wrapper).exists()).toBe(false)
    await searchFor(wrapper, 'fox')
    expect(status(wrapper).text()).toBe('5 results')
    const hits = wrapper.findAll('.search-hit')
    expect(hits.map((h) => h.text())).toEqual(['p.1one「fox」', 'p.2two「fox」', 'p.3three「fox」', 'p.4four「fox」', 'p.5five「fox」'])
    expect(hits[0].find('.sh-page').text()).toBe('p.1')
    await hits[2].trigger('click')
    expect(current(wrapper)).toBe(2)
    expect(ctrl.scrollToPage).toHaveBeenLastCalledWith(3, 0)
    wrapper.unmount()
  })

  it('has the worker for a copy of the document started while the user types, and dropped when it closes', async () => {
    const ctrl = openTab(fivePages)
    ctrl.prepareCopy = vi.fn()
    ctrl.dropPreparedCopy = vi.fn()
    const wrapper = mount(SearchBar)
    expect(ctrl.prepareCopy).toHaveBeenCalledWith(copyFromPages)
    expect(ctrl.dropPreparedCopy).not.toHaveBeenCalled()
    wrapper.unmount()
    expect(ctrl.dropPreparedCopy).toHaveBeenCalledOnce()
  })

  it('"↑" right after a search with five hits selects the fourth; Enter and the buttons wrap', async () => {
    const ctrl = openTab(fivePages)
    const wrapper = mount(SearchBar)
    await searchFor(wrapper, 'fox')
    const [up, down] = wrapper.findAll('.row button')
    await up.trigger('click')
    expect(current(wrapper)).toBe(3)
    await down.trigger('click')
    await down.trigger('click')
    expect(current(wrapper)).toBe(0)
    await wrapper.find('input').trigger('keydown', { key: 'Enter', shiftKey: true })
    expect(current(wrapper)).toBe(4)
    expect(ctrl.scrollToPage).toHaveBeenLastCalledWith(5, 0)
    wrapper.unmount()
  })

  it('Enter steps through the listed hits even after the query was edited', async () => {
    const ctrl = openTab(fivePages)
    const wrapper = mount(SearchBar)
    await searchFor(wrapper, 'fox')
    await searchFor(wrapper, 'three')
    expect(wrapper.findAll('.search-hit')).toHaveLength(5)
    expect(current(wrapper)).toBe(0)
    expect(ctrl.getPageIndex).toHaveBeenCalledTimes(5)
    wrapper.unmount()
  })

  it('a search that found nothing lets Enter search again', async () => {
    openTab(fivePages)
    const wrapper = mount(SearchBar)
    await searchFor(wrapper, 'wolf')
    expect(status(wrapper).text()).toBe('0 results')
    expect(wrapper.find('.results').exists()).toBe(false)
    await searchFor(wrapper, 'four')
    expect(wrapper.findAll('.search-hit')).toHaveLength(1)
    wrapper.unmount()
  })

  it.each([
    ['a blank query', ' \u3000 ', true],
    ['no controller', 'fox', false],
  ])('%s starts nothing and shows no status', async (_, query, withController) => {
    if (withController) openTab(fivePages)
    else addTab('/d/loading.pdf')
    const wrapper = mount(SearchBar)
    await searchFor(wrapper, query)
    expect(status(wrapper).exists()).toBe(false)
    await wrapper.find('input').trigger('keydown', { key: 'Enter', shiftKey: true })
    expect(current(wrapper)).toBe(-1)
    wrapper.unmount()
  })

  it('shows progress while reading, and the capped count at 500 hits', async () => {
    const pages = Array.from({ length: 30 }, () => 'x'.repeat(50))
    const ctrl = openTab(pages)
    let release
    const gate = new Promise((r) => { release = r })
    const read = ctrl.getPageIndex.getMockImplementation()
    ctrl.getPageIndex.mockImplementation(async (page) => {
      if (page === 6) await gate
      return read(page)
    })
    const wrapper = mount(SearchBar)
    const field = wrapper.find('input')
    await field.setValue('x')
    await field.trigger('keydown', { key: 'Enter' })
    expect(status(wrapper).text()).toBe('Searching…')
    await flushPromises()
    expect(status(wrapper).text()).toBe('Searching… 5/30 pages, 250 hits')
    expect(wrapper.findAll('.search-hit')).toHaveLength(250)
    release()
    await new Promise((r) => setTimeout(r, 10))
    await flushPromises()
    expect(status(wrapper).text()).toBe('500 results (capped)')
    // The 500th hit is on page 10; texts are asked for a few pages ahead.
    expect(ctrl.getPageIndex).toHaveBeenCalledTimes(10 + textReadAhead)
    wrapper.unmount()
  })

  it('a replaced search cannot overwrite the newer one with its late report', async () => {
    const ctrl = openTab(fivePages)
    let release
    const gate = new Promise((r) => { release = r })
    const read = ctrl.getPageIndex.getMockImplementation()
    let gated = false
    // The first search stops on page 5, right before its progress report.
    ctrl.getPageIndex.mockImplementation(async (page) => {
      if (page === 5 && !gated) {
        gated = true
        await gate
      }
      return read(page)
    })
    const again = mount(SearchBar)
    await again.find('input').setValue('fox')
    await again.find('input').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    // The first search has reported nothing yet, so Enter starts another.
    await searchFor(again, 'four')
    release()
    await new Promise((r) => setTimeout(r, 10))
    await flushPromises()
    expect(again.findAll('.search-hit')).toHaveLength(1)
    expect(status(again).text()).toBe('1 results')
    again.unmount()
  })

  it('Escape and "×" close the box', async () => {
    openTab(fivePages)
    const wrapper = mount(SearchBar)
    await wrapper.find('input').trigger('keydown', { key: 'Escape' })
    await wrapper.findAll('.row button')[2].trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(2)
    wrapper.unmount()
  })

  it('steps the viewer of the tab that is active now', async () => {
    openTab(fivePages)
    const wrapper = mount(SearchBar)
    await searchFor(wrapper, 'fox')
    const other = openTab(['nothing here'])
    await wrapper.find('input').trigger('keydown', { key: 'Enter' })
    expect(other.scrollToPage).toHaveBeenCalledWith(1, 0)
    wrapper.unmount()
  })
})
