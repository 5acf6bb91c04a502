// Every document gets a PDF.js worker of its own. PDF.js can loop for ever
// on some damaged files (a pattern whose content paints with itself): the
// worker that does so never answers again, not even the request to close
// the document. Alone on its worker, such a document cannot stall the
// documents opened before or after it, and ending that worker stops the loop
// and gives its memory back.
import { PDFWorker, getDocument } from 'pdfjs-dist'
import { createPdfWorker } from './pdf-worker.js'
import { WorkerStalledError, registerWorker, silenceBoundMs } from './worker-watch.js'

// How long closing a document may wait for its worker before ending it.
export const closeBoundMs = 3000
const watchIntervalMs = 500

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// A worker takes about a fifth of a second to start (every worker compiles
// PDF.js's worker script anew), so one is started ahead and waits for the
// next document. After an open it is started a while later, not to compete
// with the first moments of the document just opened.
export const spareWorkerDelayMs = 2000
let spare = null
let spareTimer = 0

export function startSpareWorker() {
  spare ??= createPdfWorker()
}

function startSpareWorkerLater() {
  clearTimeout(spareTimer)
  spareTimer = setTimeout(startSpareWorker, spareWorkerDelayMs)
}

function takeWorker() {
  const worker = spare ?? createPdfWorker()
  spare = null
  return worker
}


export class DocumentWorker {
  constructor(webWorker = takeWorker()) {
    this.webWorker = webWorker
    this.lastHeard = performance.now()
    this.ended = false
    this.stalled = false
    this.transport = null
    this.webWorker.addEventListener('message', () => {
      this.lastHeard = performance.now()
    })
    // PDF.js talks through the port it is given and leaves the web worker
    // itself alone; ending it is ours to do.
    this.pdfWorker = new PDFWorker({ port: this.webWorker })
  }

  // While range reads are under way the worker is waiting on the file, not
  // stuck.
  silentFor(since) {
    if (this.transport?.readsPending()) this.lastHeard = performance.now()
    return performance.now() - Math.max(this.lastHeard, since)
  }

  end() {
    if (this.ended) return
    this.ended = true
    this.pdfWorker.destroy()
    this.webWorker.terminate()
  }

  watch(work) {
    if (this.stalled) return Promise.reject(new WorkerStalledError())
    const since = performance.now()
    return new Promise((resolve, reject) => {
      const timer = setInterval(() => {
        if (!this.stalled && this.silentFor(since) < silenceBoundMs) return
        clearInterval(timer)
        this.stalled = true
        this.end()
        reject(new WorkerStalledError())
      }, watchIntervalMs)
      Promise.resolve(work).then(
        (value) => {
          clearInterval(timer)
          resolve(value)
        },
        (error) => {
          clearInterval(timer)
          reject(error)
        },
      )
    })
  }

  // Every way of closing the document (its own destroy, which calls the
  // task's, or the task's when loading is given up) goes through here:
  // range reads still under way are dropped at once, the worker gets the
  // bound to finish, and is ended either way. PDF.js's destroy is still
  // called on a stuck worker, for the page objects it tidies up here.
  adopt(task, transport) {
    registerWorker(task, this)
    this.transport = transport
    const destroy = task.destroy.bind(task)
    let closing = null
    task.destroy = () => (closing ??= this.close(destroy, transport))
  }

  async close(destroy, transport) {
    transport?.abort()
    const destroyed = Promise.resolve()
      .then(destroy)
      .catch(() => {})
    if (!this.ended) await Promise.race([destroyed, delay(closeBoundMs)])
    this.end()
  }
}

// Where PDF.js finds what it loads besides the document.
const assetOptions = {
  cMapUrl: '/pdfjs/cmaps/',
  cMapPacked: true,
  standardFontDataUrl: '/pdfjs/standard_fonts/',
  wasmUrl: '/pdfjs/wasm/',
}

// Starts loading a document with the given parameters on a worker of its own
// (the one started ahead, when there is one); `transport` is its range
// transport when it is read in ranges.
export function loadOnOwnWorker(params, transport = null) {
  const worker = new DocumentWorker()
  const task = getDocument({ ...params, ...assetOptions, worker: worker.pdfWorker })
  worker.adopt(task, transport)
  return task
}

// The loading task's document. A document that did not open does not keep
// its worker; either way the next document's worker is started a while
// later.
export async function documentOf(task) {
  try {
    return await task.promise
  } catch (failure) {
    await task.destroy()
    throw failure
  } finally {
    startSpareWorkerLater()
  }
}
