// The note being edited, one per document. A draft belongs to its open
// document (`OpenDocument.draft`, ended by its close()), not to the panel
// that shows it: hiding the sidebar, switching or closing the tab and
// quitting save it, and a draft whose save failed is still there, with the
// reason, when its document's notes are shown again.
//
// A draft is { key, id, nth, note, text, error }; `note` is the text the
// entry had when editing began, so an untouched draft writes nothing. The
// functions here take the document whose draft it is (openDoc: its
// `manager` and its `draft`).
import { reactive, toRaw } from 'vue'
import { openDocuments } from '../../state/store.js'
import { errorText } from '../../state/error-text.js'
import { combinedNotes } from '../../annotations/fallback-entries.js'
import { entryRefs } from './notes.js'

export function hasUnsavedDraft(openDoc) {
  const draft = openDoc?.draft ?? null
  return draft !== null && draft.text !== draft.note
}

// Another entry's editor replaces this one only once everything typed in it
// is saved: typing that goes on while a save is under way (a slow share) is
// saved too before the editor goes. When Edit is clicked on several entries
// meanwhile, the last one clicked opens.
export async function startDraft(openDoc, annotation, ref) {
  const editing = openDoc.draft
  if (editing?.key === ref.key) return true
  if (editing) {
    const wanted = Symbol('edit')
    nextEdit.set(toRaw(editing), wanted)
    while (openDoc.draft === editing) {
      if (!(await saveDraft(openDoc))) return false
    }
    if (nextEdit.get(toRaw(editing)) !== wanted || openDoc.draft) return false
  }
  // The entry as it reads now: the saves may have re-read the list.
  const list = openDoc.manager.annotations ?? []
  const index = entryRefs(list).findIndex((r) => r.key === ref.key)
  const current = index >= 0 ? list[index] : annotation
  openDoc.draft = reactive({ key: ref.key, id: current.id, nth: ref.nth, note: current.note, text: current.note, error: '' })
  return true
}

// draft -> the latest Edit asked for while it was being saved away.
const nextEdit = new WeakMap()
// draft -> its save under way; a draft's saves run one after another, each
// starting from what the one before it wrote.
const savesUnderWay = new WeakMap()

export function editDraft(openDoc, text) {
  if (openDoc?.draft) openDoc.draft.text = text
}

export function dropDraft(openDoc) {
  if (openDoc) openDoc.draft = null
}

// Answers whether the draft is safe (written, or nothing to write). A
// failure keeps the editor's text and says why. The editor's own Save
// writes even an unchanged note; leaving the editor writes only a change.
export function saveDraft(openDoc, options = {}) {
  const draft = openDoc?.draft ?? null
  if (!draft) return Promise.resolve(true)
  const raw = toRaw(draft)
  const run = (savesUnderWay.get(raw) ?? Promise.resolve()).then(() => saveOnce(openDoc, draft, options))
  savesUnderWay.set(raw, run.catch(() => false))
  return run
}

// The save compares the file's note with `note`, the one this editor last
// saw there, so that another writer's change is kept beside what was typed.
async function saveOnce(openDoc, draft, { always = false }) {
  if (openDoc.draft !== draft) return true
  const text = draft.text
  let saved = { note: text, bothKept: false }
  if (always || text !== draft.note) {
    try {
      saved = (await openDoc.manager.updateNote(draft.id, text, draft.nth, draft.note)) ?? saved
    } catch (failure) {
      draft.error = errorText(failure)
      return false
    }
  }
  // Typing went on while the save was under way: the editor stays open
  // with what is still unsaved, and with the other writer's text too when
  // both were kept.
  if (draft.text !== text) {
    draft.note = saved.note
    if (saved.bothKept) draft.text = combinedNotes(draft.text, saved.other)
    draft.error = ''
    return true
  }
  if (openDoc.draft === draft) openDoc.draft = null
  return true
}

// Offers a note kept from an earlier run in the entry's editor, unless
// another note is being edited there already. `notice` says where it came from.
export function offerDraft(openDoc, annotation, ref, text, notice) {
  if (openDoc.draft) return false
  openDoc.draft = reactive({ key: ref.key, id: annotation.id, nth: ref.nth, note: annotation.note, text, error: notice })
  return true
}

// [manager, { id, nth, note, text }] for each open document whose draft
// holds unsaved text.
export function unsavedDrafts() {
  return [...openDocuments.values()].filter(hasUnsavedDraft).map(({ manager, draft: { id, nth, note, text } }) => [manager, { id, nth, note, text }])
}

export async function saveAllDrafts() {
  const results = await Promise.all([...openDocuments.values()].map((openDoc) => saveDraft(openDoc)))
  return results.every(Boolean)
}
