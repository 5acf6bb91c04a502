// A second copy of an open document on a worker of its own, so that work on
// the copy (reading every page's text for a search) runs beside the
// document's own worker.
import { documentWorkers } from './document-worker.js'

// Sessions of documents read whole that asked for no password. A password
// goes to PDF.js only and is not kept, so a protected document has no copy;
// a document read in ranges would be read a second time.
const copyable = new WeakSet()

export function allowCopy(session) {
  copyable.add(session)
}

// Starts the worker of the document's next copy ahead, when the document has
// copies; `dropPreparedCopy` ends it if no copy took it.
export function prepareCopy(session) {
  if (copyable.has(session) && session.usable) documentWorkers.startCopy()
}

export function dropPreparedCopy() {
  documentWorkers.endCopy()
}

// The copy is made from exactly the bytes the document was opened from (the
// file may have changed on disk since), on a worker started for it: the one
// kept ready is for the next open. Answers the copy's session once its
// document is open (`doc`), or null when the document has no copy or the
// copy did not open. The caller closes the copy when done with it; closing
// the document closes it too.
export async function openCopy(session) {
  if (!copyable.has(session) || !session.doc) return null
  const data = await session.watch(session.doc.getData())
  const copy = session.openCopy(data)
  return copy ? copy.loaded.then(() => copy, () => null) : null
}
