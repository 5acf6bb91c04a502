import { describe, expect, it, vi } from 'vitest'
import { keepUnsavedDrafts, offerKeptDraft } from './kept-drafts.js'
import { draftFor, dropDraft, editDraft, startDraft } from './note-drafts.js'
import { loadAppState, saveBeforeQuit, store } from '../../state/store.js'

// The state file as the native store keeps it between two runs.
let stateFile = {}
const backend = {
  loadState: vi.fn(async () => JSON.parse(JSON.stringify(stateFile))),
  saveState: vi.fn(async (value) => { stateFile = JSON.parse(JSON.stringify(value)) }),
}
vi.mock('../../bridge/backend.js', () => ({ getBackend: () => backend }))

const entry = (id, note = 'old') => ({ id, note, excerpt: '' })
function managerOf(pdfPath, annotations, updateNote = async () => {}) {
  return { pdfPath, annotations, updateNote: vi.fn(updateNote) }
}
const refused = async () => { throw new Error('The notes file x.annotations.md cannot be read') }

describe('a draft whose save fails at quit', () => {
  it('is kept in the state file and offered back in its entry\'s editor at the next open', async () => {
    await loadAppState()
    const saved = managerOf('/books/a.pdf', [entry('aaaaaa')])
    const failing = managerOf('/books/b.pdf', [entry('bbbbbb'), entry('bbbbbb', 'copy')], refused)
    await startDraft(saved, saved.annotations[0], { key: 'aaaaaa#0', nth: 0 })
    editDraft(saved, 'written')
    await startDraft(failing, failing.annotations[1], { key: 'bbbbbb#1', nth: 1 })
    editDraft(failing, 'typed before quitting')

    await keepUnsavedDrafts()
    await saveBeforeQuit()
    expect(saved.updateNote).toHaveBeenCalledWith('aaaaaa', 'written', 0)
    expect(stateFile.noteDrafts).toEqual({
      '/books/b.pdf': { id: 'bbbbbb', nth: 1, note: 'copy', text: 'typed before quitting' },
    })
    dropDraft(failing)

    // The next run: the document opens with the entry as it is now.
    store.noteDrafts = stateFile.noteDrafts
    const reopened = managerOf('/books/b.pdf', [entry('bbbbbb'), entry('bbbbbb', 'copy')])
    expect(offerKeptDraft(reopened)).toBe(true)
    expect(draftFor(reopened)).toMatchObject({ key: 'bbbbbb#1', note: 'copy', text: 'typed before quitting' })
    expect(draftFor(reopened).error).not.toBe('')
    expect(store.noteDrafts).toEqual({})
    dropDraft(reopened)
  })

  it('stays kept while its entry is not in the list', () => {
    store.noteDrafts = { '/books/c.pdf': { id: 'cccccc', nth: 0, note: '', text: 'kept' } }
    const other = managerOf('/books/c.pdf', [entry('dddddd')])
    expect(offerKeptDraft(other)).toBe(false)
    expect(draftFor(other)).toBeNull()
    expect(store.noteDrafts['/books/c.pdf'].text).toBe('kept')
  })
})
