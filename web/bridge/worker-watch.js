// Waiting on a document's PDF.js worker without waiting for ever: what the
// viewer, printing, thumbnails and the export need of the document's worker
// (document-worker.js), without PDF.js itself.

// How long a worker may stay silent while the page waits on it before it
// counts as stuck.
export const silenceBoundMs = 15000

export class WorkerStalledError extends Error {
  constructor() {
    super(`the PDF worker gave no answer for ${silenceBoundMs / 1000} s`)
    this.name = 'WorkerStalledError'
  }
}

// Loading task -> its document's worker. PDF.js's document names its
// loading task (`loadingTask`), so a document finds its worker through it.
const byTask = new WeakMap()

export function registerWorker(task, worker) {
  byTask.set(task, worker)
}

export function workerOf(doc) {
  return byTask.get(doc?.loadingTask) ?? null
}

// Resolves as `work` does, or rejects with WorkerStalledError (and ends the
// worker) once the document's worker has been silent for the bound since the
// wait began. Work of a document that has no worker of its own is waited on
// as it is.
export function heardFrom(doc, work) {
  const worker = workerOf(doc)
  return worker ? worker.watch(work) : work
}
