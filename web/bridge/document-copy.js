// A second copy of an open document on a worker of its own, so that work on
// the copy (reading every page's text for a search) runs beside the
// document's own worker.
import { endCopyWorker, startCopyWorker } from './document-worker.js'
import { sessionOf } from './worker-watch.js'

// Documents read whole that asked for no password. A password goes to
// PDF.js only and is not kept, so a protected document has no copy; a
// document read in ranges would be read a second time.
const copyable = new WeakSet()

export function allowCopy(doc) {
  copyable.add(doc)
}

// Starts the worker of the document's next copy ahead, when the document has
// copies; `dropPreparedCopy` ends it if no copy took it.
export function prepareCopy(doc) {
  const session = sessionOf(doc)
  if (copyable.has(doc) && session && !session.failure && !session.closed) startCopyWorker()
}

export function dropPreparedCopy() {
  endCopyWorker()
}

// The copy is made from exactly the bytes the document was opened from (the
// file may have changed on disk since), on a worker started for it: the one
// kept ready is for the next open. Null when the document has no copy or the
// copy did not open. The caller destroys the copy when done with it; closing
// the document closes it too.
export async function openCopy(doc) {
  const session = sessionOf(doc)
  if (!copyable.has(doc) || !session) return null
  const data = await session.watch(doc.getData())
  const copy = session.openCopy(data)
  return copy ? copy.loaded.catch(() => null) : null
}
