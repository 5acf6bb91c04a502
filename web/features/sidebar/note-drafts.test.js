import { afterEach, describe, expect, it, vi } from 'vitest'
import { dropDraft, editDraft, hasUnsavedDraft, saveAllDrafts, saveDraft, startDraft } from './note-drafts.js'
import { entryRefs } from './notes.js'
import { AnnotManager } from '../../annotations/manager.js'
import { parseSidecar, serializeSidecar } from '../../annotations/sidecar.js'
import { forgetOpenDocuments, openDocumentOf } from '../../test-support/open-document-stub.js'

afterEach(forgetOpenDocuments)

function fakeManager(updateNote = async () => {}) {
  return openDocumentOf({ updateNote: vi.fn(updateNote) })
}
const entry = (id, note = 'old') => ({ id, note })
const ref = (id, nth = 0) => ({ key: `${id}#${nth}`, nth })

describe('note drafts', () => {
  it('write nothing for a draft left as it was', async () => {
    const openDoc = fakeManager()
    await startDraft(openDoc, entry('a'), ref('a'))
    expect(hasUnsavedDraft(openDoc)).toBe(false)
    expect(await saveDraft(openDoc)).toBe(true)
    expect(openDoc.manager.updateNote).not.toHaveBeenCalled()
    expect(openDoc.draft).toBeNull()
  })

  it('save every open draft at quit, and keep those that fail with the reason', async () => {
    const kept = fakeManager()
    const refused = fakeManager(async () => { throw new Error('This highlight is no longer in x.annotations.md') })
    await startDraft(kept, entry('a'), ref('a'))
    editDraft(kept, 'one')
    await startDraft(refused, entry('b'), ref('b', 1))
    editDraft(refused, 'two')
    expect(await saveAllDrafts()).toBe(false)
    expect(kept.manager.updateNote).toHaveBeenCalledWith('a', 'one', 0, 'old')
    expect(refused.manager.updateNote).toHaveBeenCalledWith('b', 'two', 1, 'old')
    expect(kept.draft).toBeNull()
    expect(refused.draft).toMatchObject({ text: 'two', error: 'This highlight is no longer in x.annotations.md' })
    dropDraft(refused)
  })

  it('keep what was typed while a save was under way', async () => {
    let finish
    const openDoc = fakeManager(() => new Promise((resolve) => { finish = resolve }))
    await startDraft(openDoc, entry('a'), ref('a'))
    editDraft(openDoc, 'first')
    const saving = saveDraft(openDoc)
    await vi.waitFor(() => expect(openDoc.manager.updateNote).toHaveBeenCalled())
    editDraft(openDoc, 'first and more')
    finish()
    expect(await saving).toBe(true)
    expect(openDoc.draft).toMatchObject({ note: 'first', text: 'first and more' })
    expect(hasUnsavedDraft(openDoc)).toBe(true)
    dropDraft(openDoc)
  })
})

// Through the real manager, on a notes file two writers share (another
// instance, another editor) behind a store that can be made slow.
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const annotation = (id, note) => ({
  id, note, excerpt: `words ${id}`, color: 'yellow', createdAt: '',
  anchor: { page: 1, quads: [{ x1: 1, y1: 2, x2: 3, y2: 4 }], pre: '', post: '', text: `words ${id}` },
})
function sharedStore() {
  const s = {
    delay: 0,
    text: serializeSidecar({ meta: { version: 1, pdfName: 'r.pdf' }, annotations: [annotation('aaaaaa', 'old'), annotation('bbbbbb', '')] }, '/b/r.pdf'),
    async readSidecar() {
      await pause(s.delay)
      return { text: s.text, location: '/b/r.annotations.md' }
    },
    async writeSidecar(_, text) {
      await pause(s.delay)
      s.text = text
      return '/b/r.annotations.md'
    },
  }
  return s
}
async function openOn(store) {
  const manager = new AnnotManager('/b/r.pdf', 'r.pdf', false, store)
  await manager.load()
  return openDocumentOf(manager)
}
const noteOnDisk = (store, id) => parseSidecar(store.text).annotations.find((a) => a.id === id).note
const refOf = ({ manager }, id) => entryRefs(manager.annotations)[manager.annotations.findIndex((a) => a.id === id)]
const entryOf = ({ manager }, id) => manager.annotations.find((a) => a.id === id)

describe('a note editor on a shared notes file', () => {
  it('keeps typing that goes on while a slow save runs and Edit is clicked on another entry', async () => {
    const store = sharedStore()
    const openDoc = await openOn(store)
    await startDraft(openDoc, entryOf(openDoc, 'aaaaaa'), refOf(openDoc, 'aaaaaa'))
    editDraft(openDoc, 'typed')
    store.delay = 30
    const switching = startDraft(openDoc, entryOf(openDoc, 'bbbbbb'), refOf(openDoc, 'bbbbbb'))
    for (const more of [' on', ' and on', ' and on, still']) {
      await pause(45)
      editDraft(openDoc, 'typed' + more)
    }
    expect(await switching).toBe(true)
    expect(noteOnDisk(store, 'aaaaaa')).toBe('typed and on, still')
    expect(openDoc.draft).toMatchObject({ id: 'bbbbbb', text: '' })
    dropDraft(openDoc)
  })

  it('opens the entry clicked last when Edit is clicked on two while a save runs', async () => {
    const store = sharedStore()
    store.text = serializeSidecar({ meta: { version: 1, pdfName: 'r.pdf' }, annotations: ['aaaaaa', 'bbbbbb', 'cccccc'].map((id) => annotation(id, id)) }, '/b/r.pdf')
    const openDoc = await openOn(store)
    await startDraft(openDoc, entryOf(openDoc, 'aaaaaa'), refOf(openDoc, 'aaaaaa'))
    editDraft(openDoc, 'typed')
    store.delay = 20
    const toB = startDraft(openDoc, entryOf(openDoc, 'bbbbbb'), refOf(openDoc, 'bbbbbb'))
    const toC = startDraft(openDoc, entryOf(openDoc, 'cccccc'), refOf(openDoc, 'cccccc'))
    expect(await Promise.all([toB, toC])).toEqual([false, true])
    expect(openDoc.draft).toMatchObject({ id: 'cccccc' })
    expect(noteOnDisk(store, 'aaaaaa')).toBe('typed')
    dropDraft(openDoc)
  })

  // Instance two writes its note first; instance one, which has not read
  // the file since, saves what it typed from the note it began with.
  it.each([
    ['both changed it: both texts are kept, and the list says so', 'note from two', 'note from one', 'note from one\n\nnote from two', true],
    ['only this editor changed it', null, 'note from one', 'note from one', false],
    ['both wrote the same', 'note from one', 'note from one', 'note from one', false],
    ['the other changed it, this editor saved it unchanged', 'note from two', 'old', 'note from two', false],
    ['this editor\'s text already holds the other\'s', 'old, and two', 'old, and two, and one', 'old, and two, and one', false],
  ])('a note saved after another writer changed it: %s', async (_, other, typed, written, bothKept) => {
    const store = sharedStore()
    const one = await openOn(store)
    const two = await openOn(store)
    await startDraft(one, entryOf(one, 'aaaaaa'), refOf(one, 'aaaaaa'))
    if (other !== null) await two.manager.updateNote('aaaaaa', other, 0, 'old')
    editDraft(one, typed)
    expect(await saveDraft(one, { always: true })).toBe(true)
    expect(noteOnDisk(store, 'aaaaaa')).toBe(written)
    expect(entryOf(one, 'aaaaaa').note).toBe(written)
    expect(one.manager.bothKept.has('aaaaaa')).toBe(bothKept)
    expect(one.draft).toBeNull()
  })

  it('puts the other writer\'s text into an editor still typed in when both were kept', async () => {
    const store = sharedStore()
    const one = await openOn(store)
    const two = await openOn(store)
    await startDraft(one, entryOf(one, 'aaaaaa'), refOf(one, 'aaaaaa'))
    await two.manager.updateNote('aaaaaa', 'from two', 0, 'old')
    editDraft(one, 'from one')
    store.delay = 20
    const saving = saveDraft(one)
    await pause(5)
    editDraft(one, 'from one, more')
    expect(await saving).toBe(true)
    expect(one.draft).toMatchObject({ note: 'from one\n\nfrom two', text: 'from one, more\n\nfrom two' })
    expect(await saveDraft(one)).toBe(true)
    expect(noteOnDisk(store, 'aaaaaa')).toBe('from one, more\n\nfrom two')
  })
})
