// The note being edited, one per document. A draft belongs to its open
// document (its `draft`), whose manager writes it, not to the panel that
// shows it: hiding the sidebar, switching or closing the tab and quitting
// save it, and a draft whose save failed is still there, with the reason,
// when its document's notes are shown again.
//
// A draft is { key, id, nth, note, text, error }; `note` is the text the
// entry had when editing began, so an untouched draft writes nothing.
import { reactive } from 'vue'
import { errorText } from '../../state/error-text.js'

// open: the open document (features/open-document.js), or null.
export function draftFor(open) {
  return open?.draft ?? null
}

export function hasUnsavedDraft(open) {
  const draft = draftFor(open)
  return draft !== null && draft.text !== draft.note
}

// Another entry's editor replaces this one only once its draft is saved.
export async function startDraft(open, annotation, ref) {
  const editing = draftFor(open)
  if (editing?.key === ref.key) return true
  if (editing && !(await saveDraft(open))) return false
  open.draft = reactive({ key: ref.key, id: annotation.id, nth: ref.nth, note: annotation.note, text: annotation.note, error: '' })
  return true
}

export function editDraft(open, text) {
  const draft = draftFor(open)
  if (draft) draft.text = text
}

export function dropDraft(open) {
  if (open) open.draft = null
}

// Answers whether the draft is safe (written, or nothing to write). A
// failure keeps the editor's text and says why. The editor's own Save
// writes even an unchanged note; leaving the editor writes only a change.
export async function saveDraft(open, { always = false } = {}) {
  const draft = draftFor(open)
  if (!draft) return true
  const text = draft.text
  if (always || text !== draft.note) {
    try {
      await open.manager.updateNote(draft.id, text, draft.nth)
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
  if (open.draft === draft) open.draft = null
  return true
}

// Offers a note kept from an earlier run in the entry's editor, unless
// another note is being edited there already. `notice` says where it came from.
export function offerDraft(open, annotation, ref, text, notice) {
  if (draftFor(open)) return false
  open.draft = reactive({ key: ref.key, id: annotation.id, nth: ref.nth, note: annotation.note, text, error: notice })
  return true
}

// [open document, { id, nth, note, text }] for each of `opens` whose draft
// holds unsaved text.
export function unsavedDrafts(opens) {
  return [...opens].filter(hasUnsavedDraft).map((open) => {
    const { id, nth, note, text } = open.draft
    return [open, { id, nth, note, text }]
  })
}

export async function saveAllDrafts(opens) {
  const results = await Promise.all([...opens].map((open) => saveDraft(open)))
  return results.every(Boolean)
}
