// A second copy of an open document on a worker of its own, so that work on
// the copy (reading every page's text for a search) runs beside the
// document's own worker.
import { documentOf, loadOnOwnWorker } from './document-worker.js'
import { heardFrom } from './worker-watch.js'

// Documents read whole that asked for no password. A password goes to
// PDF.js only and is not kept, so a protected document has no copy; a
// document read in ranges would be read a second time.
const copyable = new WeakSet()

export function allowCopy(doc) {
  copyable.add(doc)
}

// The copy is made from exactly the bytes the document was opened from (the
// file may have changed on disk since). Null when the document has no copy
// or the copy did not open. The caller destroys the copy when done with it.
export async function openCopy(doc) {
  if (!copyable.has(doc)) return null
  const data = await heardFrom(doc, doc.getData())
  const task = loadOnOwnWorker({ data })
  task.onPassword = () => Promise.resolve(task.destroy()).catch(() => {})
  return documentOf(task).catch(() => null)
}
