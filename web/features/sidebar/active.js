// The active tab's per-document objects. The side maps are not reactive;
// `docTick` says when they gained a tab's entries.
import { computed } from 'vue'
import { store, controllers, documents, annotManagers } from '../../state/store.js'

function activeEntryOf(map) {
  return computed(() => {
    void store.docTick
    const tab = store.activeTab
    return tab ? map.get(tab.id) ?? null : null
  })
}

export function useActiveTabObjects() {
  return {
    tab: computed(() => store.activeTab),
    doc: activeEntryOf(documents),
    ctrl: activeEntryOf(controllers),
    manager: activeEntryOf(annotManagers),
  }
}

// A number per document object, so views can be rebuilt from scratch when
// the active document changes.
const documentNumbers = new WeakMap()
let nextDocumentNumber = 1

export function documentKey(doc) {
  if (!doc) return 0
  if (!documentNumbers.has(doc)) documentNumbers.set(doc, nextDocumentNumber++)
  return documentNumbers.get(doc)
}
