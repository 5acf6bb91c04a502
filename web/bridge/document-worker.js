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

// The workers started ahead of the documents that take them, and the timer
// that starts the next one: `dispose()` ends all of them.
export class DocumentWorkers {
  constructor() {
    this.spare = null
    this.spareTimer = 0
    // A search through a copy of its document waits for the copy's worker
    // to start; the find box starts one when it opens, so that it starts
    // while the user types, and ends it when it closes unused.
    this.copyWorker = null
  }

  startSpare() {
    this.spare ??= createPdfWorker()
  }

  startSpareLater() {
    clearTimeout(this.spareTimer)
    this.spareTimer = setTimeout(() => {
      this.spareTimer = 0
      this.startSpare()
    }, spareWorkerDelayMs)
  }

  startCopy() {
    this.copyWorker ??= createPdfWorker()
  }

  endCopy() {
    this.copyWorker?.terminate()
    this.copyWorker = null
  }

  // The worker started ahead is for the next document the user opens; work
  // that is not an open (a copy for a search) takes the worker the find box
  // started, or starts one of its own.
  take({ spare: mayTakeSpare = true } = {}) {
    if (!mayTakeSpare) {
      const worker = this.copyWorker ?? createPdfWorker()
      this.copyWorker = null
      return worker
    }
    const worker = this.spare ?? createPdfWorker()
    this.spare = null
    return worker
  }

  // Ends the timer and every worker not yet taken; the workers documents
  // took end with their sessions.
  dispose() {
    clearTimeout(this.spareTimer)
    this.spareTimer = 0
    this.spare?.terminate()
    this.spare = null
    this.endCopy()
  }
}

// The page's one set of waiting workers.
export const documentWorkers = new DocumentWorkers()
