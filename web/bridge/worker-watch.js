// Waiting on a document's PDF.js worker without waiting for ever: what the
// viewer, printing, thumbnails, the outline, the export and form saving need
// of a document, through the document's session (document-session.js),
// without PDF.js itself.
export { WorkerStalledError } from './document-failure.js'

// Resolves as `work` does, or rejects with the document's failure: at once
// when the document has already failed, or as soon as it fails (its worker
// found stuck, a read failed, the file changed). A document handed over
// without its session (a stand-in, or one a caller made itself) is waited
// on as it is.
export function watched(session, work) {
  return session ? session.watch(work) : work
}
