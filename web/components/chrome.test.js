// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { store, openDocuments, addTab, removeTab } from '../state/store.js'
import { OpenDocument } from '../features/open-document.js'
import { setLanguage } from '../state/i18n.js'
import Toolbar from './Toolbar.vue'
import TabBar from './TabBar.vue'
import WelcomeScreen from './WelcomeScreen.vue'
import PasswordDialog from './PasswordDialog.vue'
import SettingsPanel from './SettingsPanel.vue'

function fakeController() {
  return { scale: 1, setZoom: vi.fn(), scrollToPage: vi.fn() }
}

beforeEach(() => setLanguage('en'))

afterEach(() => {
  for (const tab of [...store.tabs]) removeTab(tab.id)
  openDocuments.clear()
  store.recents = []
})

describe('Toolbar page field', () => {
  it.each([
    ['7', 7],
    [' 7', 7],
    ['7th', 7],
    ['3.9', 3],
    ['0', null],
    ['-3', null],
    ['11', null],
    ['abc', null],
    ['', null],
  ])('Enter on %j', async (typed, page) => {
    const tab = addTab('/d/a.pdf')
    tab.numPages = 10
    const ctrl = fakeController()
    openDocuments.set(tab.id, new OpenDocument({ controller: ctrl }))
    store.docTick += 1
    const wrapper = mount(Toolbar)
    const field = wrapper.find('.page-nav input')
    await field.setValue(typed)
    await field.trigger('keydown', { key: 'Enter' })
    if (page === null) expect(ctrl.scrollToPage).not.toHaveBeenCalled()
    else expect(ctrl.scrollToPage).toHaveBeenCalledWith(page)
    expect(field.element.value).toBe(typed)
    wrapper.unmount()
  })

  it('follows the current page and keeps typed text when the page stays', async () => {
    const tab = addTab('/d/a.pdf')
    tab.numPages = 10
    const wrapper = mount(Toolbar)
    const field = wrapper.find('.page-nav input')
    tab.currentPage = 4
    await nextTick()
    expect(field.element.value).toBe('4')
    await field.setValue('9')
    const other = addTab('/d/b.pdf')
    other.currentPage = 4
    await nextTick()
    expect(field.element.value).toBe('9')
    wrapper.unmount()
  })

  it('shows "/ 0" and does nothing without a controller', async () => {
    addTab('/d/a.pdf')
    const wrapper = mount(Toolbar)
    expect(wrapper.find('.page-nav').text()).toContain('/ 0')
    await wrapper.findAll('button').find((b) => b.text() === '+').trigger('click')
    await wrapper.find('[title="Search (Ctrl+F)"]').trigger('click')
    expect(wrapper.emitted('search')).toHaveLength(1)
    wrapper.unmount()
  })

  it('zooms by 1.15 both ways and fits', async () => {
    const tab = addTab('/d/a.pdf')
    const ctrl = fakeController()
    ctrl.scale = 2
    openDocuments.set(tab.id, new OpenDocument({ controller: ctrl }))
    store.docTick += 1
    const wrapper = mount(Toolbar)
    await wrapper.find('[title="Zoom in (Ctrl++)"]').trigger('click')
    await wrapper.find('[title="Zoom out (Ctrl+-)"]').trigger('click')
    await wrapper.find('[title="Fit page"]').trigger('click')
    expect(ctrl.setZoom.mock.calls).toEqual([[2 * 1.15], [2 * (1 / 1.15)], ['page']])
    wrapper.unmount()
  })

  it.each([
    [true, '', '🔒 '],
    [false, '/a/b/paper.annotations.md', 'Notes → paper.annotations.md'],
    [true, '/data/0123456789abcdef.md', '🔒 Notes → 0123456789abcdef.md'],
  ])('hint for encrypted=%s location=%j', (encrypted, location, text) => {
    const tab = addTab('/a/b/paper.pdf')
    tab.encrypted = encrypted
    tab.sidecarLocation = location
    const wrapper = mount(Toolbar)
    const hint = wrapper.find('.hint')
    expect(hint.text()).toBe(text.trim())
    expect(hint.attributes('title') ?? '').toBe(location)
    wrapper.unmount()
  })

  it('shows the save button only while forms are dirty', async () => {
    const tab = addTab('/d/a.pdf')
    const wrapper = mount(Toolbar)
    expect(wrapper.find('.save-filled').exists()).toBe(false)
    tab.formsDirty = true
    await nextTick()
    await wrapper.find('.save-filled').trigger('click')
    expect(wrapper.emitted('saveFilled')).toHaveLength(1)
    wrapper.unmount()
  })
})

describe('TabBar', () => {
  it('closes on a middle press or "×" without activating, activates on click', async () => {
    const first = addTab('/d/a.pdf')
    const second = addTab('/d/b.pdf')
    const wrapper = mount(TabBar)
    const tabs = wrapper.findAll('.tab')
    expect(tabs[1].classes()).toContain('active')
    expect(tabs[0].attributes('title')).toBe('/d/a.pdf')
    await tabs[0].trigger('mousedown', { button: 1 })
    await tabs[0].find('.tab-close').trigger('click')
    expect(wrapper.emitted('close')).toEqual([[first.id], [first.id]])
    expect(store.activeTabId).toBe(second.id)
    await tabs[0].trigger('mousedown', { button: 0 })
    expect(wrapper.emitted('close')).toHaveLength(2)
    await tabs[0].trigger('click')
    expect(store.activeTabId).toBe(first.id)
    await wrapper.find('.tab-new').trigger('click')
    expect(wrapper.emitted('new')).toHaveLength(1)
    wrapper.unmount()
  })

  it('shows "+" and the spacer with no tab open, and no pad for macOS window buttons', () => {
    const wrapper = mount(TabBar)
    expect(wrapper.findAll('.tabbar > *').map((el) => el.classes()[0])).toEqual(['tab-strip', 'tab-new', 'tabbar-spacer'])
    expect(wrapper.find('.tab-strip').element.children).toHaveLength(0)
    wrapper.unmount()
  })
})

describe('WelcomeScreen', () => {
  it('lists the 8 most recent files by name and opens by path', async () => {
    store.recents = Array.from({ length: 10 }, (_, i) => `/r/f${i}.pdf`)
    store.recents.splice(1, 0, 'bare.pdf')
    const wrapper = mount(WelcomeScreen)
    const items = wrapper.findAll('.recent-item')
    expect(items.map((item) => item.text())).toEqual(['f0.pdf', 'bare.pdf', 'f1.pdf', 'f2.pdf', 'f3.pdf', 'f4.pdf', 'f5.pdf', 'f6.pdf'])
    expect(items[0].attributes('title')).toBe('/r/f0.pdf')
    await items[1].trigger('click')
    expect(wrapper.emitted('openPath')).toEqual([['bare.pdf']])
    wrapper.unmount()
  })

  it('leaves out recent entries that are no path and shows the rest', () => {
    store.recents = [7, '/a/b/real.pdf', null, { path: '/x.pdf' }]
    const wrapper = mount(WelcomeScreen)
    expect(wrapper.find('h1').exists()).toBe(true)
    expect(wrapper.find('.open-btn').exists()).toBe(true)
    expect(wrapper.findAll('.recent-item').map((item) => item.text())).toEqual(['real.pdf'])
    wrapper.unmount()
  })

  it('shows no list without recent files', () => {
    const wrapper = mount(WelcomeScreen)
    expect(wrapper.find('.recents').exists()).toBe(false)
    wrapper.unmount()
  })
})

describe('PasswordDialog', () => {
  it('hands the text on once, clears the field and cancels on Escape', async () => {
    const wrapper = mount(PasswordDialog, { props: { retry: true }, attachTo: document.body })
    expect(wrapper.find('h3').text()).toBe('Wrong password, try again')
    const field = wrapper.find('input[type="password"]')
    expect(document.activeElement).toBe(field.element)
    await field.setValue('secret')
    await field.trigger('keydown', { key: 'Enter' })
    expect(wrapper.emitted('submit')).toEqual([['secret']])
    expect(field.element.value).toBe('')
    await field.trigger('keydown', { key: 'Escape' })
    expect(wrapper.emitted('cancel')).toHaveLength(1)
    await wrapper.find('.modal-mask').trigger('click')
    expect(wrapper.emitted('cancel')).toHaveLength(1)
    wrapper.unmount()
  })
})

describe('SettingsPanel', () => {
  it('writes choices into the settings and closes only from the mask or Done', async () => {
    const before = { ...store.settings }
    const wrapper = mount(SettingsPanel)
    const selects = wrapper.findAll('select')
    expect(selects[0].findAll('option').map((o) => o.element.value)).toEqual(['system', 'zh-CN', 'zh-TW', 'en', 'ja'])
    await selects[1].setValue('dark')
    await selects[2].setValue('off')
    await wrapper.find('input[type="checkbox"]').setValue(true)
    expect(store.settings).toMatchObject({ theme: 'dark', darkPdf: 'off', updateCheck: true })
    await wrapper.find('.modal').trigger('click')
    expect(wrapper.emitted('close')).toBeUndefined()
    await wrapper.find('.modal-mask').trigger('click')
    await wrapper.find('.primary').trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(2)
    Object.assign(store.settings, before)
    wrapper.unmount()
  })
})
