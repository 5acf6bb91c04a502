// The active tab's per-document objects. The open documents are not
// reactive; `docTick` says when one gained its parts.
import { computed } from 'vue'
import { activeDocument, store } from '../../state/store.js'

function activePart(part) {
  return computed(() => {
    void store.docTick
    return activeDocument()?.[part] ?? null
  })
}

export function useActiveTabObjects() {
  return {
    tab: computed(() => store.activeTab),
    openDoc: computed(() => {
      void store.docTick
      return activeDocument()
    }),
    doc: activePart('doc'),
    ctrl: activePart('controller'),
    manager: activePart('manager'),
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
