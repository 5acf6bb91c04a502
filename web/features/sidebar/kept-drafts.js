// A note whose save fails while the program quits (its notes file cannot be
// read or written, its entry was removed in another editor) would end with
// the page. It is kept in the state file instead, under its document's path,
// one per entry and never replaced by a later one, and offered back the next
// time that document opens: in its entry's editor, or, when that entry is no
// longer in the file, in the notes list with its text, to copy or to add as
// a new entry. Nothing kept is dropped unless the user says so.
// The state file is the page's one store in the application data folder,
// written by the native side even after the page is gone.
import { store } from '../../state/store.js'
import { translate } from '../../state/i18n.js'
import { offerDraft, saveAllDrafts, saveDraft, unsavedDrafts } from './note-drafts.js'
import { entryRefs } from './notes.js'

// The drafts kept for a document, oldest first. An earlier version kept one
// draft per document, as a record of its own.
function keptList(value) {
  const list = Array.isArray(value) ? value : value ? [value] : []
  return list.filter((d) => d && typeof d.id === 'string' && typeof d.text === 'string')
}

export function keptDraftsOf(pdfPath) {
  return keptList(store.noteDrafts[pdfPath])
}

function setKeptDrafts(pdfPath, list) {
  const all = { ...store.noteDrafts }
  if (list.length > 0) all[pdfPath] = list
  else delete all[pdfPath]
  store.noteDrafts = all
}

const sameDraft = (a, b) => a.id === b.id && (a.nth ?? 0) === (b.nth ?? 0) && a.text === b.text

// The entry a kept draft belongs to in the list as it is now: its index, or -1.
function entryIndex(manager, draft) {
  const refs = entryRefs(manager.annotations)
  const nth = Number.isInteger(draft.nth) ? draft.nth : 0
  return manager.annotations.findIndex((a, i) => a.id === draft.id && refs[i].nth === nth)
}

// Saves every open draft; those that could not be saved go into the state,
// for the state save that follows, beside those kept before. The entry's
// page and excerpt go with each, for a new entry should the old one be gone.
export async function keepUnsavedDrafts() {
  await saveAllDrafts()
  const unsaved = unsavedDrafts()
  if (unsaved.length === 0) return
  const all = { ...store.noteDrafts }
  for (const [manager, draft] of unsaved) {
    const list = keptList(all[manager.pdfPath])
    if (list.some((kept) => sameDraft(kept, draft))) continue
    const entry = manager.annotations[entryIndex(manager, draft)]
    all[manager.pdfPath] = [...list, { ...draft, page: entry?.anchor?.page ?? 1, excerpt: entry?.excerpt ?? '' }]
  }
  store.noteDrafts = all
}

// At a document's opening: the first kept draft whose entry is in the list
// goes back into that entry's editor (unless a note is being edited there
// already); the others wait in the notes list. Answers whether any draft is
// kept for the document, to say so. openDoc: the open document, whose
// `draft` the editor shows.
export function offerKeptDraft(openDoc) {
  const { manager } = openDoc
  const list = keptDraftsOf(manager.pdfPath)
  if (list.length === 0) return false
  const at = list.findIndex((draft) => entryIndex(manager, draft) >= 0)
  if (at >= 0 && placeInEditor(openDoc, list[at])) setKeptDrafts(manager.pdfPath, list.filter((_, i) => i !== at))
  return true
}

function placeInEditor(openDoc, draft) {
  const { manager } = openDoc
  const index = entryIndex(manager, draft)
  if (index < 0) return false
  const refs = entryRefs(manager.annotations)
  return offerDraft(openDoc, manager.annotations[index], refs[index], draft.text, translate('sb.draftKept'))
}

// The kept drafts of a document as the notes list shows them.
export function keptDraftsShown(manager) {
  if (!manager) return []
  return keptDraftsOf(manager.pdfPath).map((draft) => ({ text: draft.text, gone: entryIndex(manager, draft) < 0 }))
}

function withoutKept(manager, index) {
  setKeptDrafts(manager.pdfPath, keptDraftsOf(manager.pdfPath).filter((_, i) => i !== index))
}

// Into its entry's editor, once the note being edited there (if any) is saved.
export async function openKeptDraft(openDoc, index) {
  const { manager } = openDoc
  const draft = keptDraftsOf(manager.pdfPath)[index]
  if (!draft) return false
  if (openDoc.draft && !(await saveDraft(openDoc))) return false
  if (!placeInEditor(openDoc, draft)) return false
  withoutKept(manager, keptDraftsOf(manager.pdfPath).findIndex((kept) => sameDraft(kept, draft)))
  return true
}

// A draft whose entry is gone becomes a new entry of its own, on the page
// its highlight was on; a failure leaves it kept and goes to the caller.
export async function addKeptDraft(manager, index) {
  const draft = keptDraftsOf(manager.pdfPath)[index]
  if (!draft) return
  await manager.addNote(draft.text, Number.isInteger(draft.page) ? draft.page : 1, typeof draft.excerpt === 'string' ? draft.excerpt : '')
  withoutKept(manager, keptDraftsOf(manager.pdfPath).findIndex((kept) => sameDraft(kept, draft)))
}

export function dismissKeptDraft(manager, index) {
  withoutKept(manager, index)
}
