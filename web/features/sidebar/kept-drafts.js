// A note whose save fails while the program quits (its notes file cannot be
// read or written, its entry was removed in another editor) would end with
// the page. It is kept in the state file instead, under its document's path,
// and offered back in the entry's editor the next time that document opens.
// The state file is the page's one store in the application data folder,
// written by the native side even after the page is gone.
import { store } from '../../state/store.js'
import { translate } from '../../state/i18n.js'
import { offerDraft, saveAllDrafts, unsavedDrafts } from './note-drafts.js'
import { entryRefs } from './notes.js'

// Saves every open draft; those that could not be saved go into the state,
// for the state save that follows.
export async function keepUnsavedDrafts() {
  await saveAllDrafts()
  const unsaved = unsavedDrafts()
  if (unsaved.length === 0) return
  const kept = { ...store.noteDrafts }
  for (const [manager, draft] of unsaved) kept[manager.pdfPath] = draft
  store.noteDrafts = kept
}

// Answers whether a kept draft was put back into its entry's editor. One
// whose entry is not in the list (yet) stays kept.
export function offerKeptDraft(manager) {
  const kept = store.noteDrafts[manager.pdfPath]
  if (!kept || typeof kept.id !== 'string' || typeof kept.text !== 'string') return false
  const refs = entryRefs(manager.annotations)
  const nth = Number.isInteger(kept.nth) ? kept.nth : 0
  const index = manager.annotations.findIndex((a, i) => a.id === kept.id && refs[i].nth === nth)
  if (index < 0) return false
  if (!offerDraft(manager, manager.annotations[index], refs[index], kept.text, translate('sb.draftKept'))) return false
  const rest = { ...store.noteDrafts }
  delete rest[manager.pdfPath]
  store.noteDrafts = rest
  return true
}
