// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { store, openDocuments, addTab, removeTab } from '../../state/store.js'
import { OpenDocument } from '../../features/open-document.js'
import { plainSession } from '../../test-support/plain-session.js'
import { setLanguage } from '../../state/i18n.js'
import { AnnotManager } from '../../annotations/manager.js'
import { parseSidecar } from '../../annotations/sidecar.js'
import Sidebar from '../Sidebar.vue'

const pdfPath = '/books/river.pdf'
const sidecarText =
  '# 《river.pdf》Annotations\n<!-- quenfel:meta v1 name=river.pdf -->\n\n' +
  '## p.1 — Highlight <!-- quenfel:id aaaaaa -->\n> anchored words\nfirst note\n' +
  '[Jump to source](quenfel://open?file=%2Fbooks%2Friver.pdf&page=1&annot=aaaaaa)\n' +
  '<!-- quenfel:anchor aaaaaa {"page":1,"quads":[{"x1":1,"y1":2,"x2":3,"y2":4}],"pre":"","post":"","text":"anchored words"} -->\n\n' +
  '## p.3 — Highlight <!-- quenfel:id bbbbbb -->\n> lost words\n\n' +
  '[Jump to source](quenfel://open?file=%2Fbooks%2Friver.pdf&page=3&annot=bbbbbb)\n'

// The native sidecar store in memory; writes can be made to fail.
function memoryStore(text) {
  const files = new Map([[pdfPath, text]])
  return {
    files,
    failWrites: false,
    failReads: null,
    async readSidecar(path) {
      if (this.failReads) throw this.failReads
      return { text: files.get(path) ?? '', location: path.replace(/\.pdf$/, '.annotations.md') }
    },
    async writeSidecar(path, newText) {
      if (this.failWrites) throw 'disk full'
      files.set(path, newText)
      return path.replace(/\.pdf$/, '.annotations.md')
    },
  }
}

function fakeController() {
  return { scrollToPage: vi.fn(), flashAnnotation: vi.fn(), setAnnotations: vi.fn() }
}

// Registers a tab's objects the way the open flow does.
async function openTab({ text = sidecarText, doc = null } = {}) {
  const tab = addTab(pdfPath)
  tab.numPages = 3
  const backend = memoryStore(text)
  const ctrl = fakeController()
  const manager = new AnnotManager(pdfPath, 'river.pdf', false, backend)
  openDocuments.set(tab.id, new OpenDocument({ session: doc && plainSession(doc), doc, controller: ctrl, manager }))
  store.docTick += 1
  manager.onChange = (list) => ctrl.setAnnotations(list)
  await manager.load()
  return { tab, backend, ctrl, manager }
}

beforeEach(() => {
  setLanguage('en')
  store.settings.sidebarTab = 'annots'
})

afterEach(() => {
  for (const tab of [...store.tabs]) removeTab(tab.id)
})

const items = (wrapper) => wrapper.findAll('.annot-item')
const noteOf = (wrapper, id) => wrapper.find(`[data-annot="${id}"] .ai-note`)

describe('view buttons', () => {
  it('mark the chosen view and save the choice in the settings', async () => {
    store.settings.sidebarTab = 'outline'
    await openTab()
    const wrapper = mount(Sidebar)
    const buttons = wrapper.findAll('.sidebar-tabs button')
    expect(buttons.map((b) => b.text())).toEqual(['Outline', 'Pages', 'Notes'])
    expect(buttons.map((b) => b.classes('active'))).toEqual([true, false, false])
    expect(wrapper.find('.annot-empty').text()).toBe('This document has no outline')

    await buttons[1].trigger('click')
    expect(store.settings.sidebarTab).toBe('thumbs')
    expect(wrapper.findAll('.thumb').map((c) => c.attributes('data-page'))).toEqual(['1', '2', '3'])
    await buttons[2].trigger('click')
    expect(store.settings.sidebarTab).toBe('annots')
    expect(items(wrapper)).toHaveLength(2)
    expect(wrapper.findAll('.sidebar-tabs button').map((b) => b.classes('active'))).toEqual([false, false, true])
    wrapper.unmount()
  })

  it('any other value shows the notes', async () => {
    store.settings.sidebarTab = 'something-else'
    await openTab()
    const wrapper = mount(Sidebar)
    expect(items(wrapper)).toHaveLength(2)
    wrapper.unmount()
  })
})

describe('notes list', () => {
  it('shows the empty text with its line break', async () => {
    await openTab({ text: '' })
    const wrapper = mount(Sidebar)
    const empty = wrapper.find('.annot-empty')
    expect(empty.element.innerHTML).toBe('Select text to highlight<br>Notes are saved as a Markdown sidecar file')
    wrapper.unmount()
  })

  it('lists excerpts, notes and pages; an orphan is dimmed, marked and not flashed', async () => {
    const { ctrl } = await openTab()
    const wrapper = mount(Sidebar)
    const [anchored, orphan] = items(wrapper)
    expect(anchored.find('.ai-excerpt').text()).toBe('anchored words')
    expect(anchored.find('.ai-note').text()).toBe('first note')
    expect(anchored.find('.ai-meta').text()).toMatch(/^p\.1\s*Edit\s*Delete$/)
    expect(anchored.classes('orphan')).toBe(false)
    expect(orphan.classes('orphan')).toBe(true)
    expect(orphan.find('.ai-note').exists()).toBe(false)
    const mark = orphan.findAll('.ai-meta span')[1]
    expect(mark.text()).toBe('⚠ Location lost')
    expect(mark.attributes('title')).toBe('Original location no longer resolves; text kept')

    await orphan.trigger('click')
    expect(ctrl.flashAnnotation).not.toHaveBeenCalled()
    await anchored.find('.ai-excerpt').trigger('click')
    expect(ctrl.flashAnnotation).toHaveBeenCalledWith('aaaaaa')
    wrapper.unmount()
  })

  it('Command/Control+Enter saves the edited note into the sidecar', async () => {
    const { backend, ctrl, manager } = await openTab()
    const wrapper = mount(Sidebar)

    await wrapper.find('[data-annot="aaaaaa"] .ai-meta button').trigger('click')
    const editor = wrapper.find('[data-annot="aaaaaa"] textarea')
    expect(editor.element.value).toBe('first note')
    await editor.trigger('click')
    expect(ctrl.flashAnnotation).not.toHaveBeenCalled()
    await editor.setValue('second\nthoughts')
    await editor.trigger('keydown', { key: 'Enter' })
    expect(backend.files.get(pdfPath)).toBe(sidecarText)
    await editor.trigger('keydown', { key: 'Enter', ctrlKey: true })
    await flushPromises()

    const saved = parseSidecar(backend.files.get(pdfPath)).annotations
    expect(saved.find((a) => a.id === 'aaaaaa').note).toBe('second\nthoughts')
    expect(wrapper.find('textarea').exists()).toBe(false)
    expect(noteOf(wrapper, 'aaaaaa').text()).toBe('second\nthoughts')
    expect(ctrl.setAnnotations).toHaveBeenCalledTimes(2)
    expect(manager.annotations.find((a) => a.id === 'aaaaaa').note).toBe('second\nthoughts')
    wrapper.unmount()
  })

  it('Cancel leaves the note; starting another edit saves the first; a failed save keeps the editor and its text', async () => {
    const { backend } = await openTab()
    const wrapper = mount(Sidebar)
    const notesOnDisk = () => parseSidecar(backend.files.get(pdfPath)).annotations.map((a) => a.note)
    await wrapper.find('[data-annot="aaaaaa"] .ai-meta button').trigger('click')
    await wrapper.find('textarea').setValue('not kept')
    await wrapper.findAll('[data-annot="aaaaaa"] .ai-meta button')[1].trigger('click')
    expect(wrapper.find('textarea').exists()).toBe(false)
    expect(noteOf(wrapper, 'aaaaaa').text()).toBe('first note')

    await wrapper.find('[data-annot="aaaaaa"] .ai-meta button').trigger('click')
    await wrapper.find('textarea').setValue('saved on the way')
    await wrapper.find('[data-annot="bbbbbb"] .ai-meta button').trigger('click')
    await flushPromises()
    expect(notesOnDisk()).toEqual(['saved on the way', ''])
    expect(wrapper.findAll('textarea')).toHaveLength(1)
    expect(wrapper.find('[data-annot="bbbbbb"] textarea').element.value).toBe('')

    backend.failWrites = true
    await wrapper.find('textarea').setValue('kept in the editor')
    await wrapper.find('[data-annot="bbbbbb"] .ai-meta button').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-annot="bbbbbb"] textarea').element.value).toBe('kept in the editor')
    // Nor does choosing another entry take it away.
    await wrapper.find('[data-annot="aaaaaa"] .ai-meta button').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-annot="bbbbbb"] textarea').element.value).toBe('kept in the editor')
    expect(wrapper.find('.annot-error').text()).toBe('disk full')
    expect(notesOnDisk()).toEqual(['saved on the way', ''])
    wrapper.unmount()
  })

  // The panel goes away (Ctrl+B, the toolbar button), or the tab is switched
  // or closed, while a note is being edited.
  it.each([
    ['the panel is hidden', ({ wrapper }) => wrapper.unmount()],
    ['another tab is made active', async () => { await openTab({ text: '' }) }],
    ['the tab is closed', ({ tab }) => removeTab(tab.id)],
  ])('saves the draft when %s', async (_, leave) => {
    const opened = await openTab()
    const wrapper = mount(Sidebar)
    await wrapper.find('[data-annot="aaaaaa"] .ai-meta button').trigger('click')
    await wrapper.find('textarea').setValue('typed, never saved by hand')
    await leave({ ...opened, wrapper })
    await flushPromises()
    expect(parseSidecar(opened.backend.files.get(pdfPath)).annotations[0].note).toBe('typed, never saved by hand')
    if (!wrapper.vm.$.isUnmounted) wrapper.unmount()
  })

  it('shows a draft that could not be saved on the way out again, with the reason', async () => {
    const { backend } = await openTab()
    let wrapper = mount(Sidebar)
    await wrapper.find('[data-annot="aaaaaa"] .ai-meta button').trigger('click')
    await wrapper.find('textarea').setValue('still here')
    // Removed in another editor meanwhile.
    backend.files.set(pdfPath, sidecarText.slice(0, sidecarText.indexOf('## p.1')) + sidecarText.slice(sidecarText.indexOf('## p.3')))
    wrapper.unmount()
    await flushPromises()
    wrapper = mount(Sidebar)
    await flushPromises()
    expect(wrapper.find('textarea').element.value).toBe('still here')
    expect(wrapper.find('.annot-error').text()).toBe(
      'This highlight is no longer in river.annotations.md; your note stays in the editor')
    wrapper.unmount()
  })

  it('lists both copies of a section pasted twice and edits and deletes the one clicked', async () => {
    const section = sidecarText.slice(sidecarText.indexOf('## p.1'), sidecarText.indexOf('## p.3'))
    const { backend } = await openTab({ text: sidecarText + section.replace('first note', 'the copy') })
    const wrapper = mount(Sidebar)
    const notesOnDisk = () => parseSidecar(backend.files.get(pdfPath)).annotations.map((a) => a.note)
    expect(wrapper.findAll('[data-annot="aaaaaa"] .ai-note').map((n) => n.text())).toEqual(['first note', 'the copy'])

    await wrapper.findAll('[data-annot="aaaaaa"]')[1].find('.ai-meta button').trigger('click')
    expect(wrapper.findAll('textarea')).toHaveLength(1)
    await wrapper.find('textarea').setValue('copy edited')
    await wrapper.find('textarea').trigger('keydown', { key: 'Enter', ctrlKey: true })
    await flushPromises()
    expect(notesOnDisk()).toEqual(['first note', '', 'copy edited'])

    await wrapper.findAll('[data-annot="aaaaaa"]')[1].findAll('.ai-meta button')[1].trigger('click')
    await flushPromises()
    expect(notesOnDisk()).toEqual(['first note', ''])
    wrapper.unmount()
  })

  it('says why a note cannot be saved into a sidecar that cannot be read, and leaves it as it is', async () => {
    const { backend } = await openTab()
    const wrapper = mount(Sidebar)
    backend.failReads = 'stream did not contain valid UTF-8'
    await wrapper.find('[data-annot="aaaaaa"] .ai-meta button').trigger('click')
    await wrapper.find('textarea').setValue('not written')
    await wrapper.find('[data-annot="aaaaaa"] .ai-meta button').trigger('click')
    await flushPromises()
    expect(wrapper.find('.annot-error').text()).toBe(
      'The notes file river.annotations.md cannot be read (stream did not contain valid UTF-8); it is left unchanged')
    expect(wrapper.find('textarea').element.value).toBe('not written')
    expect(backend.files.get(pdfPath)).toBe(sidecarText)
    wrapper.unmount()
  })

  it('Delete removes the entry at once, without asking; a failed delete keeps it', async () => {
    const { backend } = await openTab()
    const wrapper = mount(Sidebar)
    backend.failWrites = true
    await wrapper.findAll('[data-annot="bbbbbb"] .ai-meta button')[1].trigger('click')
    await flushPromises()
    expect(items(wrapper)).toHaveLength(2)

    backend.failWrites = false
    await wrapper.findAll('[data-annot="bbbbbb"] .ai-meta button')[1].trigger('click')
    await flushPromises()
    expect(items(wrapper).map((i) => i.attributes('data-annot'))).toEqual(['aaaaaa'])
    expect(parseSidecar(backend.files.get(pdfPath)).annotations.map((a) => a.id)).toEqual(['aaaaaa'])
    wrapper.unmount()
  })

  it('follows a new highlight, switches with the active tab, and lets go of the manager when closed', async () => {
    const first = await openTab({ text: '' })
    const wrapper = mount(Sidebar)
    await first.manager.addFromSelection(
      { page: 2, quads: [{ x1: 1, y1: 2, x2: 3, y2: 4 }], text: 'new words', pre: '', post: '' },
      'yellow',
    )
    await nextTick()
    expect(items(wrapper).map((i) => i.find('.ai-excerpt').text())).toEqual(['new words'])
    expect(first.ctrl.setAnnotations).toHaveBeenCalledTimes(2)

    const second = await openTab({ text: sidecarText })
    await nextTick()
    expect(items(wrapper)).toHaveLength(2)
    store.activeTabId = first.tab.id
    await nextTick()
    expect(items(wrapper)).toHaveLength(1)

    wrapper.unmount()
    await first.manager.remove(first.manager.annotations[0].id)
    expect(first.ctrl.setAnnotations).toHaveBeenLastCalledWith([])
    expect([first.manager.followers.size, second.manager.followers.size]).toEqual([0, 0])
  })
})

describe('outline view', () => {
  function outlineDoc() {
    const refs = [{ n: 1 }, { n: 2 }, { n: 3 }]
    const item = (title, page, items = []) => ({ title, dest: page ? [refs[page - 1]] : null, items })
    return {
      async getOutline() {
        return [
          item('Chapter 1', 1, [item('Section 1.1', 1, [item('Deep 1.1.1', 2)]), item('Section 1.2', 2)]),
          item('Nowhere', null),
          item('Chapter 3', 3),
        ]
      },
      async getDestination() {
        return null
      },
      async getPageIndex(ref) {
        return refs.indexOf(ref)
      },
    }
  }
  const rows = (wrapper) =>
    wrapper.findAll('.outline-item').map((r) => [r.find('.outline-toggle').text(), r.find('.ol-title').text(), r.find('.ol-page').exists() ? r.find('.ol-page').text() : null])

  it('shows the top level open, expands and collapses, goes to pages, and starts closed again when re-entered', async () => {
    store.settings.sidebarTab = 'outline'
    const { ctrl } = await openTab({ doc: outlineDoc() })
    const wrapper = mount(Sidebar)
    await flushPromises()
    expect(rows(wrapper)).toEqual([
      ['▾', 'Chapter 1', '1'],
      ['▸', 'Section 1.1', '1'],
      ['', 'Section 1.2', '2'],
      ['', 'Nowhere', null],
      ['', 'Chapter 3', '3'],
    ])
    expect(wrapper.findAll('.outline-item')[1].attributes('style')).toContain('padding-left: 14px')

    await wrapper.findAll('.outline-toggle')[1].trigger('click')
    expect(rows(wrapper).map((r) => r[1])).toEqual(['Chapter 1', 'Section 1.1', 'Deep 1.1.1', 'Section 1.2', 'Nowhere', 'Chapter 3'])
    await wrapper.findAll('.ol-title')[2].trigger('click')
    expect(ctrl.scrollToPage).toHaveBeenLastCalledWith(2, 0)
    await wrapper.findAll('.ol-title')[4].trigger('click')
    expect(ctrl.scrollToPage).toHaveBeenCalledTimes(1)
    await wrapper.findAll('.outline-toggle')[0].trigger('click')
    expect(rows(wrapper).map((r) => r[1])).toEqual(['Chapter 1', 'Nowhere', 'Chapter 3'])

    await wrapper.findAll('.sidebar-tabs button')[2].trigger('click')
    await wrapper.findAll('.sidebar-tabs button')[0].trigger('click')
    await flushPromises()
    expect(rows(wrapper).map((r) => r[1])).toEqual(['Chapter 1', 'Section 1.1', 'Section 1.2', 'Nowhere', 'Chapter 3'])
    wrapper.unmount()
  })

  it('a late outline of a document no longer active is dropped', async () => {
    store.settings.sidebarTab = 'outline'
    let release
    const slow = { ...outlineDoc(), getOutline: () => new Promise((r) => { release = r }) }
    const first = await openTab({ doc: slow })
    const wrapper = mount(Sidebar)
    await openTab({ doc: outlineDoc() })
    await flushPromises()
    release([{ title: 'Stale', dest: null, items: [] }])
    await flushPromises()
    expect(rows(wrapper).map((r) => r[1])).toEqual(['Chapter 1', 'Section 1.1', 'Section 1.2', 'Nowhere', 'Chapter 3'])
    expect(first.tab.id).not.toBe(store.activeTabId)
    wrapper.unmount()
  })
})
