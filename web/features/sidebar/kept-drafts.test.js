import { afterEach, describe, expect, it, vi } from 'vitest'
import { addKeptDraft, dismissKeptDraft, keepUnsavedDrafts, keptDraftsShown, offerKeptDraft, openKeptDraft } from './kept-drafts.js'
import { AnnotManager } from '../../annotations/manager.js'
import { parseSidecar, serializeSidecar } from '../../annotations/sidecar.js'
import { dropDraft, editDraft, startDraft } from './note-drafts.js'
import { loadAppState, saveBeforeQuit, store } from '../../state/store.js'
import { forgetOpenDocuments, openDocumentOf } from '../../test-support/open-document-stub.js'

// The state file as the native store keeps it between two runs.
let stateFile = {}
const backend = {
  loadState: vi.fn(async () => JSON.parse(JSON.stringify(stateFile))),
  saveState: vi.fn(async (value) => { stateFile = JSON.parse(JSON.stringify(value)) }),
}
vi.mock('../../bridge/backend.js', () => ({ getBackend: () => backend }))

const entry = (id, note = 'old') => ({ id, note, excerpt: '' })
afterEach(forgetOpenDocuments)
function managerOf(pdfPath, annotations, updateNote = async () => {}) {
  return openDocumentOf({ pdfPath, annotations, updateNote: vi.fn(updateNote) })
}
const refused = async () => { throw new Error('The notes file x.annotations.md cannot be read') }

describe('a draft whose save fails at quit', () => {
  it('is kept in the state file and offered back in its entry\'s editor at the next open', async () => {
    await loadAppState()
    const saved = managerOf('/books/a.pdf', [entry('aaaaaa')])
    const failing = managerOf('/books/b.pdf', [entry('bbbbbb'), entry('bbbbbb', 'copy')], refused)
    await startDraft(saved, saved.manager.annotations[0], { key: 'aaaaaa#0', nth: 0 })
    editDraft(saved, 'written')
    await startDraft(failing, failing.manager.annotations[1], { key: 'bbbbbb#1', nth: 1 })
    editDraft(failing, 'typed before quitting')

    await keepUnsavedDrafts()
    await saveBeforeQuit()
    expect(saved.manager.updateNote).toHaveBeenCalledWith('aaaaaa', 'written', 0, 'old')
    expect(stateFile.noteDrafts).toEqual({
      '/books/b.pdf': [{ id: 'bbbbbb', nth: 1, note: 'copy', text: 'typed before quitting', page: 1, excerpt: '' }],
    })
    dropDraft(failing)

    // The next run: the document opens with the entry as it is now.
    store.noteDrafts = stateFile.noteDrafts
    const reopened = managerOf('/books/b.pdf', [entry('bbbbbb'), entry('bbbbbb', 'copy')])
    expect(offerKeptDraft(reopened)).toBe(true)
    expect(reopened.draft).toMatchObject({ key: 'bbbbbb#1', note: 'copy', text: 'typed before quitting' })
    expect(reopened.draft.error).not.toBe('')
    expect(store.noteDrafts).toEqual({})
    dropDraft(reopened)
  })

  it('is kept beside the drafts of earlier failed quits, one per entry, none replaced', async () => {
    store.noteDrafts = {}
    const failing = managerOf('/books/d.pdf', [entry('aaaaaa'), entry('bbbbbb')], refused)
    for (const [id, text] of [['aaaaaa', 'first quit'], ['bbbbbb', 'second quit'], ['aaaaaa', 'third quit'], ['aaaaaa', 'third quit']]) {
      await startDraft(failing, entry(id), { key: `${id}#0`, nth: 0 })
      editDraft(failing, text)
      await keepUnsavedDrafts()
      dropDraft(failing)
    }
    expect(store.noteDrafts['/books/d.pdf'].map((d) => [d.id, d.text])).toEqual([['aaaaaa', 'first quit'], ['bbbbbb', 'second quit'], ['aaaaaa', 'third quit']])

    // The next run: the first goes into its editor, the others wait in the
    // list, each to be opened in turn.
    const reopened = managerOf('/books/d.pdf', [entry('aaaaaa'), entry('bbbbbb')])
    expect(offerKeptDraft(reopened)).toBe(true)
    expect(reopened.draft).toMatchObject({ id: 'aaaaaa', text: 'first quit' })
    expect(keptDraftsShown(reopened.manager)).toEqual([{ text: 'second quit', gone: false }, { text: 'third quit', gone: false }])
    expect(await openKeptDraft(reopened, 0)).toBe(true)
    expect(reopened.manager.updateNote).toHaveBeenCalledWith('aaaaaa', 'first quit', 0, 'old')
    expect(reopened.draft).toMatchObject({ id: 'bbbbbb', text: 'second quit' })
    expect(keptDraftsShown(reopened.manager)).toEqual([{ text: 'third quit', gone: false }])
    dropDraft(reopened)
    dismissKeptDraft(reopened.manager, 0)
    expect(store.noteDrafts).toEqual({})
  })

  it('whose entry is gone is shown with its text and becomes a new entry when asked', async () => {
    const files = { text: serializeSidecar({ meta: { version: 1, pdfName: 'c.pdf' }, annotations: [] }, '/books/c.pdf') }
    const backendOfFile = {
      readSidecar: async () => ({ text: files.text, location: '/books/c.annotations.md' }),
      writeSidecar: async (_, text) => { files.text = text; return '/books/c.annotations.md' },
    }
    store.noteDrafts = { '/books/c.pdf': { id: 'cccccc', nth: 0, note: '', text: 'kept\nover two lines', page: 4, excerpt: 'the passage' } }
    const manager = new AnnotManager('/books/c.pdf', 'c.pdf', false, backendOfFile)
    await manager.load()
    const openDoc = openDocumentOf(manager)
    expect(offerKeptDraft(openDoc)).toBe(true)
    expect(openDoc.draft).toBeNull()
    expect(keptDraftsShown(manager)).toEqual([{ text: 'kept\nover two lines', gone: true }])
    await addKeptDraft(manager, 0)
    expect(parseSidecar(files.text).annotations).toMatchObject([{ note: 'kept\nover two lines', excerpt: 'the passage', anchor: { page: 4 }, orphan: true }])
    expect(manager.annotations).toHaveLength(1)
    expect(store.noteDrafts).toEqual({})
  })
})
