// The PDF.js workers documents run on. Every document gets a worker of its
// own: PDF.js can loop for ever on some damaged files (a pattern whose
// content paints with itself), and the worker that does so never answers
// again, not even the request to close the document. Alone on its worker,
// such a document cannot stall the documents opened before or after it, and
// ending that worker stops the loop and gives its memory back.
import { createPdfWorker } from './pdf-worker.js'

// A worker takes about a fifth of a second to start (every worker compiles
// PDF.js's worker script anew), so one is started ahead and waits for the
// next document. After an open it is started a while later, not to compete
// with the first moments of the document just opened.
export const spareWorkerDelayMs = 2000
let spare = null
let spareTimer = 0
// A search through a copy of its document waits for the copy's worker to
// start; the find box starts one when it opens, so that it starts while the
// user types, and ends it when it closes unused.
let copyWorker = null

export function startSpareWorker() {
  spare ??= createPdfWorker()
}

export function startSpareWorkerLater() {
  clearTimeout(spareTimer)
  spareTimer = setTimeout(startSpareWorker, spareWorkerDelayMs)
}

export function startCopyWorker() {
  copyWorker ??= createPdfWorker()
}

export function endCopyWorker() {
  copyWorker?.terminate()
  copyWorker = null
}

// The worker started ahead is for the next document the user opens; work
// that is not an open (a copy for a search) takes the worker the find box
// started, or starts one of its own.
export function takeWorker({ spare: mayTakeSpare = true } = {}) {
  if (!mayTakeSpare) {
    const worker = copyWorker ?? createPdfWorker()
    copyWorker = null
    return worker
  }
  const worker = spare ?? createPdfWorker()
  spare = null
  return worker
}
