// Waiting on a document's PDF.js worker without waiting for ever: what the
// viewer, printing, thumbnails, the outline, the export and form saving need
// of a document (document-session.js), without PDF.js itself.
export { WorkerStalledError } from './document-failure.js'

// Loading task -> the session that owns it. PDF.js's document names its
// loading task (`loadingTask`), so a document finds its session through it.
const byTask = new WeakMap()

export function registerSession(task, session) {
  byTask.set(task, session)
}

export function sessionOf(doc) {
  return byTask.get(doc?.loadingTask) ?? null
}

// Why the document can no longer be read (a DocumentFailure), or null.
export function documentFailure(doc) {
  return sessionOf(doc)?.failure ?? null
}

// Resolves as `work` does, or rejects with the document's failure: at once
// when the document has already failed, or as soon as it fails (its worker
// found stuck, a read failed, the file changed). Work of a document that has
// no session is waited on as it is.
export function heardFrom(doc, work) {
  const session = sessionOf(doc)
  return session ? session.watch(work) : work
}
