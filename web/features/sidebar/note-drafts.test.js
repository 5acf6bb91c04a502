import { describe, expect, it, vi } from 'vitest'
import { draftFor, dropDraft, editDraft, hasUnsavedDraft, saveAllDrafts, saveDraft, startDraft } from './note-drafts.js'

function fakeManager(updateNote = async () => {}) {
  return { updateNote: vi.fn(updateNote) }
}
const entry = (id, note = 'old') => ({ id, note })
const ref = (id, nth = 0) => ({ key: `${id}#${nth}`, nth })

describe('note drafts', () => {
  it('write nothing for a draft left as it was', async () => {
    const manager = fakeManager()
    await startDraft(manager, entry('a'), ref('a'))
    expect(hasUnsavedDraft(manager)).toBe(false)
    expect(await saveDraft(manager)).toBe(true)
    expect(manager.updateNote).not.toHaveBeenCalled()
    expect(draftFor(manager)).toBeNull()
  })

  it('save every open draft at quit, and keep those that fail with the reason', async () => {
    const kept = fakeManager()
    const refused = fakeManager(async () => { throw new Error('This highlight is no longer in x.annotations.md') })
    await startDraft(kept, entry('a'), ref('a'))
    editDraft(kept, 'one')
    await startDraft(refused, entry('b'), ref('b', 1))
    editDraft(refused, 'two')
    expect(await saveAllDrafts()).toBe(false)
    expect(kept.updateNote).toHaveBeenCalledWith('a', 'one', 0)
    expect(refused.updateNote).toHaveBeenCalledWith('b', 'two', 1)
    expect(draftFor(kept)).toBeNull()
    expect(draftFor(refused)).toMatchObject({ text: 'two', error: 'This highlight is no longer in x.annotations.md' })
    dropDraft(refused)
  })

  it('keep what was typed while a save was under way', async () => {
    let finish
    const manager = fakeManager(() => new Promise((resolve) => { finish = resolve }))
    await startDraft(manager, entry('a'), ref('a'))
    editDraft(manager, 'first')
    const saving = saveDraft(manager)
    editDraft(manager, 'first and more')
    finish()
    expect(await saving).toBe(true)
    expect(draftFor(manager)).toMatchObject({ note: 'first', text: 'first and more' })
    expect(hasUnsavedDraft(manager)).toBe(true)
    dropDraft(manager)
  })
})
