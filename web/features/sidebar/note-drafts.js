// The note being edited, one per document. A draft belongs to its manager,
// not to the panel that shows it: hiding the sidebar, switching or closing
// the tab and quitting save it, and a draft whose save failed is still here,
// with the reason, when its document's notes are shown again.
import { reactive, shallowReactive } from 'vue'
import { errorText } from '../../state/error-text.js'

// manager -> { key, id, nth, note, text, error }; `note` is the text the
// entry had when editing began, so an untouched draft writes nothing.
const drafts = shallowReactive(new Map())

export function draftFor(manager) {
  return manager ? drafts.get(manager) ?? null : null
}

export function hasUnsavedDraft(manager) {
  const draft = draftFor(manager)
  return draft !== null && draft.text !== draft.note
}

// Another entry's editor replaces this one only once its draft is saved.
export async function startDraft(manager, annotation, ref) {
  const open = draftFor(manager)
  if (open?.key === ref.key) return true
  if (open && !(await saveDraft(manager))) return false
  drafts.set(manager, reactive({ key: ref.key, id: annotation.id, nth: ref.nth, note: annotation.note, text: annotation.note, error: '' }))
  return true
}

export function editDraft(manager, text) {
  const draft = draftFor(manager)
  if (draft) draft.text = text
}

export function dropDraft(manager) {
  drafts.delete(manager)
}

// Answers whether the draft is safe (written, or nothing to write). A
// failure keeps the editor's text and says why. The editor's own Save
// writes even an unchanged note; leaving the editor writes only a change.
export async function saveDraft(manager, { always = false } = {}) {
  const draft = draftFor(manager)
  if (!draft) return true
  const text = draft.text
  if (always || text !== draft.note) {
    try {
      await manager.updateNote(draft.id, text, draft.nth)
    } catch (failure) {
      draft.error = errorText(failure)
      return false
    }
  }
  // Typing went on while the save was under way: the editor stays open
  // with what is still unsaved.
  if (draft.text !== text) {
    draft.note = text
    draft.error = ''
    return true
  }
  if (drafts.get(manager) === draft) drafts.delete(manager)
  return true
}

// Offers a note kept from an earlier run in the entry's editor, unless
// another note is being edited there already. `notice` says where it came from.
export function offerDraft(manager, annotation, ref, text, notice) {
  if (draftFor(manager)) return false
  drafts.set(manager, reactive({ key: ref.key, id: annotation.id, nth: ref.nth, note: annotation.note, text, error: notice }))
  return true
}

// [manager, { id, nth, note, text }] for each draft that holds unsaved text.
export function unsavedDrafts() {
  return [...drafts].filter(([manager]) => hasUnsavedDraft(manager)).map(([manager, { id, nth, note, text }]) => [manager, { id, nth, note, text }])
}

export async function saveAllDrafts() {
  const results = await Promise.all([...drafts.keys()].map((manager) => saveDraft(manager)))
  return results.every(Boolean)
}
