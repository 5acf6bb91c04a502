// An open document as its note draft sees it: the manager and the draft,
// registered under a tab id of its own; `forgetOpenDocuments` after each test.
import { openDocuments } from '../state/store.js'

let nextTabId = 1

export function openDocumentOf(manager) {
  const openDoc = { manager, draft: null }
  openDocuments.set(nextTabId++, openDoc)
  return openDoc
}

export function forgetOpenDocuments() {
  openDocuments.clear()
}
