// Loading through the real PDF.js (its legacy build runs in Node), the
// project's range transport and session, and a backend that fails, shortens
// or changes its answers: every way a read can go wrong ends in its message
// within the bound, and a closed document leaves no worker or read behind.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { PDFDocument, StandardFonts } from 'pdf-lib'
import { commandFailure } from '../test-support/command-failure.js'
import { heavyShadingPdf } from '../../scripts/fixtures/lib/heavy-pdf.mjs'
import { writeLargePdf } from '../../scripts/fixtures/lib/large-pdf.mjs'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

vi.mock('pdfjs-dist', () => import('pdfjs-dist/legacy/build/pdf.mjs'))

// Workers whose other end is PDF.js's own worker code on this thread.
const workers = vi.hoisted(() => [])
vi.mock('./pdf-worker.js', async () => {
  const { inThreadPdfWorkerModule } = await import('../test-support/in-thread-pdf-worker.js')
  return inThreadPdfWorkerModule(workers)
})

let backend
vi.mock('./backend.js', () => ({ getBackend: () => backend }))

const { openPdf, openBounds, IDLE_FETCH_UP_TO } = await import('./load-pdf.js')
const { DocumentSession, setWatchBounds, watchBounds } = await import('./document-session.js')
const defaultBounds = { ...watchBounds }
const { documentWorkers } = await import('./document-worker.js')

const pageCount = 480
let file

// Pages of text that does not compress, so the file spans many 64 KiB chunks
// and its later pages need reads of their own.
beforeAll(async () => {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  let seed = 7
  const word = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648
    return seed.toString(36)
  }
  for (let p = 1; p <= pageCount; p++) {
    const page = doc.addPage([612, 792])
    page.drawText(`page ${p}`, { x: 40, y: 750, size: 14, font })
    for (let line = 0; line < 66; line++) {
      page.drawText(Array.from({ length: 30 }, word).join(' '), { x: 40, y: 730 - line * 11, size: 8, font })
    }
  }
  file = await doc.save()
  expect(file.length).toBeGreaterThan(5 * 1048576)
  // Some thirty thousand lines of text take pdf-lib seconds, minutes on a
  // machine busy with other work.
}, 600_000)

// Reads answered from `file` through the command (so in 64 KiB chunks),
// each one first passing `misbehave`, which may fail it, shorten it, or
// leave it unanswered.
function fileBackend({ version = 'v1', misbehave = () => null } = {}) {
  const b = {
    version,
    reads: 0,
    handed: [],
    async fileMeta(path) {
      return { path, name: 'book.pdf', size: file.length, version: b.version }
    },
    async readChunk(path, offset, length, asked) {
      b.reads += 1
      if (b.holdUntil && b.holds(offset)) await b.holdUntil
      const odd = misbehave(b, offset, length)
      if (odd === 'hang') return new Promise(() => {})
      if (odd?.fail) throw odd.fail
      if (asked !== b.version) throw commandFailure('文件已在磁盘上更改', 'file-changed')
      const bytes = file.slice(offset, offset + (odd?.short ?? length))
      b.handed.push([offset, bytes.length])
      return bytes
    },
  }
  return b
}

// Waits for a state for as long as a busy machine may take to reach it; only
// a hang ends them.
const stateWait = { timeout: 60_000 }

const noPassword = async () => null
let sessions = []

function open(path = '/books/book.pdf') {
  const session = openPdf(path, noPassword)
  sessions.push(session)
  return session
}

afterEach(async () => {
  await Promise.all(sessions.map((s) => s.close()))
  sessions = []
  // The worker started ahead for the next open, and the timer that starts it.
  documentWorkers.dispose()
  // Nothing outlives a closed document.
  expect(workers.filter((w) => !w.terminated)).toEqual([])
  workers.length = 0
})

const lastPage = (doc) => doc.getPage(pageCount).then((page) => page.getTextContent())
// A page whose bytes lie in the middle of the file, which opening does not
// need (it reads the start and the end).
const middlePage = Math.round(pageCount * 0.85)
const inTheMiddle = (offset) => offset >= file.length * 0.4 && offset < file.length * 0.9

describe('a document read in ranges through the real PDF.js', () => {
  it('opens and reads its last page from the file', async () => {
    backend = fileBackend()
    const { doc } = await open().opening
    const text = await lastPage(doc)
    expect(text.items[0].str).toBe(`page ${pageCount}`)
  })

  // Each case: how reads go wrong once the document needs bytes past its
  // first chunk, and the failure it must end in.
  const failures = [
    {
      name: 'a read fails (the device went away)',
      misbehave: (b, offset) => (offset > 0 ? { fail: '读取失败: Input/output error (os error 5)' } : null),
      failure: { messageKey: 'app.readFailed', params: { file: 'book.pdf', reason: '读取失败: Input/output error (os error 5)' } },
    },
    {
      name: 'a read comes back short (the file was truncated)',
      misbehave: (b, offset, length) => (offset > 0 ? { short: Math.floor(length / 3) } : null),
      failure: { messageKey: 'app.readFailed', params: { file: 'book.pdf' } },
    },
    {
      name: 'the file is replaced on disk after the first read',
      misbehave: (b, offset) => {
        if (offset > 0) b.version = 'v2'
        return null
      },
      failure: { messageKey: 'app.fileChanged', params: { file: 'book.pdf' } },
    },
  ]

  it.each(failures)('fails the open when $name', async ({ misbehave, failure }) => {
    backend = fileBackend({ misbehave })
    const session = open()
    await expect(session.opening).rejects.toMatchObject(failure)
    expect(session.ended).toBe(true)
    // Only bytes of the version first read ever reach PDF.js.
    expect(backend.handed.every(([, length]) => length > 0)).toBe(true)
  })

  it.each(failures)('after the open, fails what needs the missing bytes when $name, and what comes later at once', async ({ misbehave, failure }) => {
    // The middle of the file is held back until the document is open, so
    // fetching ahead while idle cannot have read it before.
    let opened
    backend = fileBackend({ misbehave: (b, offset, length) => (inTheMiddle(offset) ? misbehave(b, offset, length) : null) })
    backend.holdUntil = new Promise((resolve) => (opened = resolve))
    backend.holds = inTheMiddle
    const session = open()
    const { doc } = await session.opening
    opened()
    const text = doc.getPage(middlePage).then((page) => page.getTextContent())
    await expect(session.watch(text)).rejects.toMatchObject(failure)
    expect(session.failure).toMatchObject(failure)
    expect(session.ended).toBe(true)
    const readsBefore = backend.reads
    await expect(session.watch(doc.getPage(1))).rejects.toMatchObject(failure)
    expect(backend.reads).toBe(readsBefore)
  })

  it('a document in a background tab fetches nothing more once open, and the rest of the file once shown', async () => {
    let opened
    backend = fileBackend()
    backend.holdUntil = new Promise((resolve) => (opened = resolve))
    backend.holds = inTheMiddle
    const session = open()
    await session.opening
    session.holdWhileInactive()
    session.setActive(false)
    opened()
    const covered = () => session.transport.receivedSpans.reduce((sum, s) => sum + s.end - s.begin, 0)
    // What PDF.js asks for next waits, unsent, while the tab is not shown.
    await vi.waitFor(() => expect(session.transport.waitingReads.length).toBeGreaterThan(0), stateWait)
    expect(session.transport.readsInFlight).toEqual([])
    const handed = backend.handed.length
    expect(covered()).toBeLessThan(file.length)
    session.setActive(true)
    await vi.waitFor(() => expect(covered()).toBe(file.length), stateWait)
    expect(backend.handed.length).toBeGreaterThan(handed)
  })

  it('a read that never answers fails the open within the bound', async () => {
    backend = fileBackend({ misbehave: (b, offset) => (offset > 0 ? 'hang' : null) })
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
    try {
      const session = open()
      const outcome = expect(session.opening).rejects.toMatchObject({
        messageKey: 'app.readStalled',
        params: { file: 'book.pdf', seconds: 20 },
      })
      // The worker's messages travel on real ports: give them real turns.
      for (let waited = 0; waited < 21000; waited += 500) {
        await new Promise((resolve) => setImmediate(resolve))
        await vi.advanceTimersByTimeAsync(500)
      }
      await outcome
    } finally {
      vi.useRealTimers()
    }
  })

  it.each([
    ['while the file size is asked for', 'meta'],
    ['while a range read is under way', 'read'],
    ['once the document is open', 'open'],
  ])('closing %s ends the loading task and the worker', async (_, moment) => {
    let release
    const held = new Promise((resolve) => (release = resolve))
    backend = fileBackend({ misbehave: (b, offset) => (moment === 'read' && offset > 0 ? 'hang' : null) })
    if (moment === 'meta') {
      const fileMeta = backend.fileMeta
      backend.fileMeta = async (path) => {
        await held
        return fileMeta(path)
      }
    }
    const session = open()
    session.opening.catch(() => {})
    if (moment === 'read') await vi.waitFor(() => expect(session.transport?.readsPending()).toBe(true), stateWait)
    if (moment === 'open') await session.opening
    await session.close()
    release()
    // The open ends either way (a document already open stays as it was).
    await session.opening.catch(() => {})
    expect(workers.every((w) => w.terminated)).toBe(true)
    expect(session.transport?.readsPending() ?? false).toBe(false)
    expect(session.waits.size).toBe(0)
  })
})

// A file above the idle-fetch bound (lowered here), read inside the page's
// process, whose every page dictionary sits beside its page's picture: the
// open looks at every page dictionary, and reads only a small part of it.
describe('a large file with its pictures between its page dictionaries', () => {
  afterEach(() => {
    openBounds.idleFetchUpTo = IDLE_FETCH_UP_TO
  })

  it('is read at open in small chunks, not whole', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'quenfel-large-'))
    const pages = 40
    try {
      writeLargePdf(join(dir, 'scan.pdf'), { pages, beside: true })
      file = new Uint8Array(readFileSync(join(dir, 'scan.pdf')))
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
    openBounds.idleFetchUpTo = 8 * 1048576
    backend = fileBackend()
    backend.readsInPage = true
    const session = open('/books/scan.pdf')
    const { doc } = await session.opening
    expect(doc.numPages).toBe(pages)
    const text = await session.watch(doc.getPage(1).then((page) => page.getTextContent()))
    expect(text.items[0].str).toBe(`page 1 of ${pages}`)
    await vi.waitFor(() => expect(session.transport.readsPending()).toBe(false), stateWait)
    const read = backend.handed.reduce((sum, [, length]) => sum + length, 0)
    expect(read).toBeLessThan(file.length / 5)
  }, 60_000)
})

// A sound page that keeps PDF.js busy for seconds. Here PDF.js's worker code
// runs on the test's own thread, so its work holds that thread as drawing a
// heavy page holds the page's: that time is no silence of the worker's, and
// the page arrives under bounds far below what it takes.
describe('a heavy but sound page', () => {
  afterEach(() => {
    setWatchBounds(defaultBounds)
  })

  it('is waited for past the silence bounds while it holds the thread', async () => {
    const heavy = new Uint8Array(heavyShadingPdf({ side: 900 }))
    backend = {
      async fileMeta(path) {
        return { path, name: 'heavy.pdf', size: heavy.length, version: 'v1' }
      },
      async readChunk(path, offset, length) {
        return heavy.slice(offset, offset + length)
      },
    }
    const session = open('/books/heavy.pdf')
    const { doc } = await session.opening
    setWatchBounds({ silenceMs: 300, stuckMs: 1100 })
    const page = await session.watch(doc.getPage(1))
    const started = performance.now()
    const ops = await session.watch(page.getOperatorList())
    expect(performance.now() - started).toBeGreaterThan(1100)
    expect(ops.fnArray.length).toBeGreaterThan(0)
    expect(session.failure).toBe(null)
    expect(session.ended).toBe(false)
    // The page holds the thread for seconds, for minutes on a machine busy with
    // other work.
  }, 300_000)
})

// The watch on a worker that answers nothing (a port no one listens on), on
// a clock of the test's own: the page's thread can be held as a long read or
// drawing inside the page's process holds it.
describe('waiting on a silent worker', () => {
  let clock = 0
  let session
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
    vi.spyOn(performance, 'now').mockImplementation(() => clock)
    setWatchBounds({ silenceMs: 15000, stuckMs: 120000 })
    // The worker started ahead for the next open is no part of these.
    documentWorkers.dispose()
  })
  afterEach(() => {
    setWatchBounds(defaultBounds)
    vi.restoreAllMocks()
    vi.useRealTimers()
  })

  function silentSession({ memory = null } = {}) {
    const webWorker = { listeners: [], postMessage() {}, removeEventListener() {}, terminate: vi.fn() }
    webWorker.addEventListener = (type, listener) => webWorker.listeners.push(listener)
    webWorker.speak = () => webWorker.listeners.forEach((listener) => listener({ data: {} }))
    const s = new DocumentSession({ webWorker, spare: false, memory })
    s.adopt({ destroy: () => Promise.resolve() }, { abort() {}, readsPending: () => s.reading ?? false, startWaitingReads() {} })
    s.silences = []
    s.onSilence((silent) => s.silences.push(silent))
    s.failures = []
    s.onFailure((failure) => s.failures.push(failure))
    return s
  }

  // Time passing with the page free: every tick of the watch on time.
  async function pass(ms) {
    for (let gone = 0; gone < ms; gone += 100) {
      clock += 100
      await vi.advanceTimersByTimeAsync(100)
    }
  }

  // The page's thread held for `ms`: no timer runs meanwhile.
  async function holdPage(ms) {
    clock += ms
    await vi.advanceTimersByTimeAsync(0)
  }
  // A document that makes PDF.js loop while allocating grows the page's
  // process for as long as it is silent; before the machine runs out, it is
  // ended as stuck. A heavy page grows the process once, and memory to spare
  // ends nothing.
  it.each([
    ['keeps growing while available memory is low', 50, 0.05, true],
    ['grew once (a heavy page) while available memory is low', 0, 0.05, false],
    ['keeps growing with memory to spare', 50, 0.5, false],
  ])('a silent document whose process %s is ended as stuck: %s', async (_, growthPerTick, availableShare, ended) => {
    const figures = { resident: 1000, available: 0, total: 1000 }
    const memory = () => {
      figures.resident += growthPerTick
      figures.available = availableShare * figures.total
      return { ...figures }
    }
    const s = silentSession({ memory })
    void s.watch(new Promise(() => {})).catch(() => {})
    await pass(14000)
    expect(s.failures).toEqual([])
    await pass(5000)
    expect(s.failures.map((f) => f.messageKey)).toEqual(ended ? ['app.docStopped'] : [])
    expect(s.ended).toBe(ended)
  })


  afterEach(async () => {
    await session?.close()
  })

  it('says it is still working after the silence bound, is heard again, and is ended only after the long bound', async () => {
    session = silentSession()
    const work = session.watch(new Promise(() => {}))
    work.catch(() => {})
    await pass(14000)
    expect(session.silences).toEqual([])
    await pass(2000)
    expect(session.silences).toEqual([true])
    session.webWorker.speak()
    expect(session.silences).toEqual([true, false])
    await pass(100000)
    expect(session.silences).toEqual([true, false, true])
    expect(session.webWorker.terminate).not.toHaveBeenCalled()
    await pass(20500)
    expect(session.failures.map((f) => [f.name, f.messageKey])).toEqual([['WorkerStalledError', 'app.docStopped']])
    expect(session.webWorker.terminate).toHaveBeenCalledOnce()
    await expect(work).rejects.toMatchObject({ messageKey: 'app.docStopped' })
    expect(session.silences.at(-1)).toBe(false)
  })

  it('Stop ends the worker at once and fails what waits on it with the stuck message', async () => {
    session = silentSession()
    const work = session.watch(new Promise(() => {}))
    await pass(16000)
    session.stop()
    await expect(work).rejects.toMatchObject({ name: 'WorkerStoppedError', messageKey: 'app.docStopped' })
    expect(session.webWorker.terminate).toHaveBeenCalledOnce()
    expect(session.silences).toEqual([true, false])
    await expect(session.watch(Promise.resolve(1))).rejects.toMatchObject({ messageKey: 'app.docStopped' })
  })

  it.each([
    ['the page thread held by one long read', async () => holdPage(17000)],
    ['range reads under way', async () => {
      session.reading = true
      await pass(30000)
      session.reading = false
    }],
  ])('does not count %s as the worker silent', async (_, hold) => {
    session = silentSession()
    session.watch(new Promise(() => {})).catch(() => {})
    await pass(5000)
    await hold()
    expect(session.silences).toEqual([])
    await pass(8000)
    expect(session.silences).toEqual([])
    // The worker's silence goes on being counted once the page is free.
    await pass(8000)
    expect(session.silences).toEqual([true])
  })

  it('counts no silence while nothing waits on the worker', async () => {
    session = silentSession()
    await pass(30000)
    session.watch(new Promise(() => {})).catch(() => {})
    await pass(14000)
    expect(session.silences).toEqual([])
  })
})
