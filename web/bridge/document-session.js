// One open document, from the first byte read to the closed tab: its worker,
// its loading task, its range transport, the watch on the worker, the copies
// made of it for a search, and why it can no longer be read. `close()` ends
// all of these, at any moment of the document's life, so nothing outlives a
// closed tab. The session is handed to the code that waits on its document
// (`watch`); PDF.js's own objects are left as they are.
import { PDFWorker, getDocument } from 'pdfjs-dist'
import { WorkerStalledError, WorkerStoppedError } from './document-failure.js'
import { documentWorkers } from './document-worker.js'
import { watchBounds } from './watch-bounds.js'
import { shellMemory } from './shell.js'

export { setWatchBounds, watchBounds } from './watch-bounds.js'

// How long closing a document may wait for its worker before ending it.
export const closeBoundMs = 3000
const watchIntervalMs = 500
// The most one tick of the watch counts as silence. A longer gap between two
// ticks is the page's own thread held (a heavy canvas drawn): the worker's
// answers wait behind it unheard, so that time is not the worker's.
const tickCountsAtMostMs = 2 * watchIntervalMs
// Ticks in a row the page's process must have grown, while the document is
// silent, for it to count as growing: a heavy page's one large allocation
// is a step, a loop that allocates keeps climbing.
const growingTicks = 4

// Where PDF.js finds what it loads besides the document.
const assetOptions = {
  cMapUrl: '/pdfjs/cmaps/',
  cMapPacked: true,
  standardFontDataUrl: '/pdfjs/standard_fonts/',
  wasmUrl: '/pdfjs/wasm/',
}

export class DocumentClosedError extends Error {
  constructor() {
    super('the document was closed')
    this.name = 'DocumentClosedError'
  }
}

export class DocumentSession {
  // spare: whether this document may take the worker started ahead for the
  // next open (a copy for a search may not). open(session), when given,
  // starts the open and answers its promise, kept as `opening`; a failed
  // open closes the session.
  // memory: () -> { resident, available, total } in bytes (or null), the
  // figures a silent document's growth is watched by; none outside the shell.
  constructor({ spare = true, webWorker = documentWorkers.take({ spare }), open = null, memory = shellMemory() } = {}) {
    this.webWorker = webWorker
    this.memory = memory
    this.lastResident = null
    this.grownTicks = 0
    // How long the worker has been silent while waited on, counted tick by
    // tick (see tickCountsAtMostMs), and whether the tab says so.
    this.quietMs = 0
    this.lastTick = 0
    this.silent = false
    this.silenceListeners = []
    // 'opening', 'asking' (PDF.js waits for a password: its worker is
    // silent then, and not stuck), 'open', 'failed' (`failure` says why) or
    // 'closed'.
    this.state = 'opening'
    this.failure = null
    // Whether the worker has been ended (a failed document's is at once).
    this.ended = false
    this.task = null
    this.transport = null
    this.loaded = null
    this.doc = null
    // A document in a tab the user is not looking at may be held from
    // reading (`holdWhileInactive`).
    this.active = true
    this.holdsWhileInactive = false
    this.copies = new Set()
    this.waits = new Set()
    this.watchTimer = 0
    this.failureListeners = []
    this.closeListeners = []
    this.closing = null
    // The worker was heard from (a message, a read handed to it): its
    // silence starts again from nothing.
    this.endSilence = () => {
      this.quietMs = 0
      this.setSilent(false)
    }
    this.webWorker.addEventListener('message', this.endSilence)
    // PDF.js talks through the port it is given and leaves the web worker
    // itself alone; ending it is ours to do.
    this.pdfWorker = new PDFWorker({ port: this.webWorker })
    this.opening = open ? open(this) : null
    this.opening?.catch(() => this.close())
  }

  get closed() {
    return this.state === 'closed'
  }

  // Whether the document can still be read and waited on.
  get usable() {
    return this.state !== 'failed' && this.state !== 'closed'
  }

  // Starts loading with the given parameters; `transport` is the document's
  // range transport when it is read in ranges. `loaded` then settles with
  // the document, or with why it did not open (the session is closed then).
  start(params, transport = null) {
    const task = getDocument({ ...params, ...assetOptions, worker: this.pdfWorker })
    this.adopt(task, transport)
    // Once the document is loaded or given up, the next open's worker is
    // started a while later.
    this.loaded = this.watch(task.promise).then(
      (doc) => {
        this.doc = doc
        if (this.usable) this.state = 'open'
        documentWorkers.startSpareLater()
        return doc
      },
      async (failure) => {
        documentWorkers.startSpareLater()
        await this.close()
        throw failure
      },
    )
    return task
  }

  // Takes on a loading task made on this session's worker: closing the
  // session destroys it.
  adopt(task, transport = null) {
    this.transport = transport
    if (transport) {
      transport.onFailure = (failure) => this.fail(failure)
      // A worker that has just been handed the bytes it waited for is
      // working on them, whatever the read took.
      transport.onReadEnd = this.endSilence
      transport.mayRead = () => this.active || !this.holdsWhileInactive
    }
    this.task = task
  }

  // Waits for the user's answer (a password) while the open is under way:
  // the worker's silence meanwhile is not its being stuck.
  askUser(question) {
    if (this.state === 'opening') this.state = 'asking'
    return Promise.resolve(question).finally(() => {
      if (this.state === 'asking') this.state = 'opening'
    })
  }
  // Resolves as `work` does, or rejects with the document's failure: at once
  // when it has failed, or as soon as it fails. While the wait is under way
  // a worker silent for the silence bound is said to be still working
  // (`onSilence`), and one silent for the stuck bound is ended as stuck.
  watch(work) {
    if (this.failure) return Promise.reject(this.failure)
    if (this.closed) return Promise.reject(new DocumentClosedError())
    return new Promise((resolve, reject) => {
      const wait = { reject }
      wait.end = () => {
        this.waits.delete(wait)
        if (!this.waits.size) this.stopWatchTimer()
      }
      this.waits.add(wait)
      this.startWatchTimer()
      Promise.resolve(work).then(
        (value) => {
          wait.end()
          resolve(value)
        },
        (error) => {
          wait.end()
          reject(error)
        },
      )
    })
  }

  // One timer for all waits under way; silence counts from the first of
  // them, or from the worker's last word since.
  startWatchTimer() {
    if (this.watchTimer) return
    this.quietMs = 0
    this.lastTick = performance.now()
    this.watchTimer = setInterval(() => this.tick(), watchIntervalMs)
  }

  tick() {
    const now = performance.now()
    const elapsed = now - this.lastTick
    this.lastTick = now
    // While range reads are under way (or held for a tab in the background)
    // the worker is waiting on the file, and while the user is asked for a
    // password, on the user: neither is silence.
    if (this.state === 'asking' || this.transport?.readsPending()) {
      this.endSilence()
      return
    }
    this.quietMs += Math.min(elapsed, tickCountsAtMostMs)
    if (this.quietMs >= watchBounds.stuckMs) this.fail(new WorkerStalledError(watchBounds.stuckMs))
    else if (this.quietMs >= watchBounds.silenceMs && this.runningOutOfMemory()) this.fail(new WorkerStalledError(this.quietMs))
    else if (this.quietMs >= watchBounds.silenceMs) this.setSilent(true)
    else {
      this.lastResident = null
      this.grownTicks = 0
    }
  }

  // While the document is silent: whether the page's process has kept
  // growing and the machine's available memory has fallen below its share.
  // A heavy page that fits grows the process once and stops.
  runningOutOfMemory() {
    const figures = this.memory?.()
    if (!figures) return false
    const grew = this.lastResident !== null && figures.resident > this.lastResident
    this.lastResident = figures.resident
    this.grownTicks = grew ? this.grownTicks + 1 : 0
    return this.grownTicks >= growingTicks && figures.available < watchBounds.lowMemoryShare * figures.total
  }

  stopWatchTimer() {
    clearInterval(this.watchTimer)
    this.watchTimer = 0
    this.quietMs = 0
    this.setSilent(false)
  }

  setSilent(silent) {
    if (this.silent === silent) return
    this.silent = silent
    for (const listener of this.silenceListeners) listener(silent)
  }

  // listener(silent): told when the worker has been silent for the silence
  // bound while waited on, and when it is heard again or no longer waited on.
  onSilence(listener) {
    this.silenceListeners.push(listener)
  }

  // The user gives up waiting on a silent worker: the document fails as a
  // stuck one does, keeping what it drew.
  stop() {
    this.fail(new WorkerStoppedError())
  }

  // The document can no longer be read: its worker is ended (a stuck one
  // never answers again; one missing bytes it was promised never gets them),
  // every wait on it fails at once with the failure and so does every later
  // one. What was drawn from it stays drawn.
  fail(failure) {
    if (!this.usable) return
    this.state = 'failed'
    this.failure = failure
    this.stopWatchTimer()
    this.transport?.abort()
    this.endWorker()
    this.endWaits(failure)
    for (const copy of this.copies) copy.close()
    for (const listener of this.failureListeners) listener(failure)
  }

  onFailure(listener) {
    this.failureListeners.push(listener)
    if (this.failure) queueMicrotask(() => listener(this.failure))
  }

  onClose(listener) {
    this.closeListeners.push(listener)
  }

  // Once the open is done, a document in a tab the user is not looking at
  // reads nothing more until it is shown again: the idle fetching of the
  // rest of the file is for the tab in view.
  holdWhileInactive() {
    this.holdsWhileInactive = true
  }

  setActive(active) {
    this.active = active
    if (active) this.transport?.startWaitingReads()
  }

  // A second session on the same bytes, closed with this one.
  openCopy(data) {
    if (!this.usable) return null
    const copy = new DocumentSession({ spare: false })
    copy.parent = this
    this.copies.add(copy)
    const task = copy.start({ data })
    task.onPassword = () => copy.close()
    return copy
  }

  close() {
    this.closing ??= this.closeOnce()
    return this.closing
  }

  async closeOnce() {
    const workerAnswers = !this.ended
    this.state = 'closed'
    this.parent?.copies.delete(this)
    for (const listener of this.closeListeners) listener()
    this.transport?.abort()
    this.endWaits(this.failure ?? new DocumentClosedError())
    for (const copy of this.copies) copy.close()
    this.copies.clear()
    const task = this.task
    if (task && workerAnswers) {
      // The worker gets the bound to finish PDF.js's own tidying up (the
      // page objects it holds here), and is ended either way.
      let timer = 0
      const bound = new Promise((resolve) => (timer = setTimeout(resolve, closeBoundMs)))
      const destroyed = Promise.resolve().then(() => task.destroy()).catch(() => {})
      await Promise.race([destroyed, bound])
      clearTimeout(timer)
    } else if (task) {
      // PDF.js's page objects of this document still let go of what they
      // hold; the ended worker cannot answer, so nothing is waited for.
      Promise.resolve().then(() => task.destroy()).catch(() => {})
    }
    this.endWorker()
  }

  endWaits(failure) {
    for (const wait of this.waits) {
      wait.end()
      wait.reject(failure)
    }
    this.waits.clear()
  }

  endWorker() {
    if (this.ended) return
    this.ended = true
    this.pdfWorker.destroy()
    this.webWorker.terminate()
  }
}
