// The debug handle's views of the open documents, by tab id.
import { openDocuments } from '../state/store.js'

// A read-only map from tab id to one part of each open document, for the
// scripts that ask for that part by the tab's id; a tab whose part is not
// there yet (still loading, or failed) has no entry. The page itself goes
// through the open document (`openDocuments`, `activeDocument`).
class OpenDocumentParts extends Map {
  #part

  constructor(part) {
    super()
    this.#part = part
  }

  get(id) {
    return openDocuments.get(id)?.[this.#part] ?? undefined
  }

  has(id) {
    return this.get(id) !== undefined
  }

  get size() {
    let count = 0
    for (const _ of this.entries()) count += 1
    return count
  }

  *entries() {
    for (const [id, open] of openDocuments) {
      const part = open[this.#part]
      if (part !== null && part !== undefined) yield [id, part]
    }
  }

  *keys() {
    for (const [id] of this.entries()) yield id
  }

  *values() {
    for (const [, part] of this.entries()) yield part
  }

  [Symbol.iterator]() {
    return this.entries()
  }

  forEach(callback, thisArg) {
    for (const [id, part] of this.entries()) callback.call(thisArg, part, id, this)
  }

  set() {
    throw new TypeError('the parts of an open document are set on it (openDocuments)')
  }

  delete() {
    throw new TypeError('an open document is ended by removeTab')
  }

  clear() {
    throw new TypeError('an open document is ended by removeTab')
  }
}

export const controllers = new OpenDocumentParts('controller')
export const documents = new OpenDocumentParts('doc')
export const annotManagers = new OpenDocumentParts('manager')
export const sessions = new OpenDocumentParts('session')
