import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

// A stand-in for PDF.js's loading task: records the parameters and lets the
// test play the password requests that the worker would make.
const pdf = vi.hoisted(() => ({ tasks: [], webWorkers: [] }))
vi.mock('pdfjs-dist', () => ({
  PDFWorker: class {
    constructor({ port }) {
      this.port = port
      this.destroy = vi.fn()
    }
  },
  PasswordResponses: { NEED_PASSWORD: 1, INCORRECT_PASSWORD: 2 },
  PDFDataRangeTransport: class {
    constructor(length, initialData) {
      Object.assign(this, { length, initialData })
    }
  },
  getDocument(params) {
    let resolve, reject
    const task = {
      params,
      promise: new Promise((res, rej) => ((resolve = res), (reject = rej))),
      resolve,
      reject,
      // PDF.js answers a destroy once the worker confirms; `stuck` plays a
      // worker that never does.
      realDestroy: vi.fn(() => {
        reject(new Error('Loading aborted'))
        return task.stuck ? new Promise(() => {}) : Promise.resolve()
      }),
    }
    task.destroy = task.realDestroy
    pdf.tasks.push(task)
    return task
  },
}))
vi.mock('./pdf-worker.js', () => ({
  createPdfWorker: () => {
    const worker = { listeners: [], terminate: vi.fn() }
    worker.addEventListener = (type, listener) => worker.listeners.push(listener)
    pdf.webWorkers.push(worker)
    return worker
  },
}))

let backend
vi.mock('./backend.js', () => ({ getBackend: () => backend }))

const { openPdf, pdfjs, IDLE_FETCH_UP_TO, WHOLE_FILE_READ } = await import('./load-pdf.js')
const { splitRead } = await import('./chunk-range-transport.js')
const { dropPreparedCopy, openCopy, prepareCopy } = await import('./document-copy.js')
const { documentWorkers, spareWorkerDelayMs } = await import('./document-worker.js')

beforeEach(() => {
  pdf.tasks.length = 0
  pdf.webWorkers.length = 0
  backend = {
    reads: [],
    fileMeta: vi.fn(async (path) => ({ path, name: 'a.pdf', size: backend.size })),
    readChunk: vi.fn(async (path, offset, length) => {
      backend.reads.push([offset, length])
      return new Uint8Array(length)
    }),
  }
})

// The worker started ahead for the next open, and the timer that starts it.
afterEach(() => documentWorkers.dispose())

const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0))

// The open's promise, with the session that owns it as `session`.
function load(path, askPassword) {
  const session = openPdf(path, askPassword)
  return Object.assign(session.opening, { session })
}

describe('openPdf', () => {
  it.each([
    [10000, 10000],
    [200000, 65536],
    [0, 0],
  ])('a file of %i bytes starts from a read of %i', async (size, first) => {
    backend.size = size
    const loading = load('/a.pdf', async () => null)
    await nextTurn()
    const [task] = pdf.tasks
    expect(backend.reads).toEqual([[0, first]])
    // The rest of the file comes through the range transport, in 64 KiB
    // chunks, on the document's own worker.
    expect(task.params.range).toMatchObject({ path: '/a.pdf', length: size, aborted: false })
    expect(task.params.rangeChunkSize).toBe(65536)
    expect(task.params.worker.port).toBe(loading.session.webWorker)
    expect(task.params.range.initialData.length).toBe(first)
    task.resolve({ numPages: 3 })
    expect(await loading).toMatchObject({ doc: { numPages: 3 }, size })
  })

  it.each([
    // [file size, read whole]
    [2 * 1048576, true],
    [WHOLE_FILE_READ, true],
    [WHOLE_FILE_READ + 1, false],
  ])('reads in the page: a file of %i bytes is handed over whole: %s', async (size, whole) => {
    backend.size = size
    backend.readsInPage = true
    const loading = load('/a.pdf', async () => null)
    await vi.waitFor(() => expect(pdf.tasks).toHaveLength(1), { timeout: 10000 })
    const [task] = pdf.tasks
    expect(task.params.data?.length).toBe(whole ? size : undefined)
    expect(task.params.range === undefined).toBe(whole)
    // A file read whole comes in bounded pieces, one after another; a file
    // read in ranges is read in 1 MiB chunks, starting from one.
    const pieces = splitRead(0, whole ? size : 1048576).map((p) => [p.offset, p.length])
    expect(backend.reads).toEqual(pieces)
    if (whole) expect(pieces.length).toBeGreaterThan(1)
    if (!whole) expect(task.params.rangeChunkSize).toBe(1048576)
    task.resolve({ numPages: 1, loadingTask: task })
    await loading
    // Closing a document given whole has no reads to drop.
    await loading.session.close()
    expect(task.realDestroy).toHaveBeenCalledOnce()
  })

  it('asks for the password again after a wrong one, and gives up on cancel', async () => {
    backend.size = 5000
    const answers = ['wrong', 'still wrong', null]
    const asked = []
    const loading = load('/a.pdf', async (retry) => {
      asked.push(retry)
      return answers.shift()
    })
    const outcome = expect(loading).rejects.toThrow()
    await nextTurn()
    const [task] = pdf.tasks
    const updates = []
    const update = (password) => updates.push(password)
    task.onPassword(update, pdfjs.PasswordResponses.NEED_PASSWORD)
    await nextTurn()
    task.onPassword(update, pdfjs.PasswordResponses.INCORRECT_PASSWORD)
    await nextTurn()
    task.onPassword(update, pdfjs.PasswordResponses.INCORRECT_PASSWORD)
    await nextTurn()
    expect(asked).toEqual([false, true, true])
    expect(updates).toEqual(['wrong', 'still wrong'])
    expect(task.realDestroy).toHaveBeenCalledOnce()
    await outcome
  })

  it.each([
    ['fails', () => backend.readChunk.mockRejectedValue('读取失败: Input/output error (os error 5)'),
      { file: 'a.pdf', reason: '读取失败: Input/output error (os error 5)' }],
    ['comes back short', () => backend.readChunk.mockResolvedValue(new Uint8Array(40)),
      { file: 'a.pdf', reason: 'short read: 40 of 100 bytes' }],
  ])('fails without a task, naming the file and the reason, when the first read %s', async (_, answer, params) => {
    backend.size = 100
    answer()
    await expect(load('/docs/a.pdf', async () => null)).rejects.toMatchObject({ messageKey: 'app.readFailed', params })
    expect(pdf.tasks).toEqual([])
    expect(pdf.webWorkers.every((w) => w.terminate.mock.calls.length === 1)).toBe(true)
  })

  // A share that stops answering under an open: the open fails within the
  // bound, with the message for a medium that stopped answering.
  it('fails the open when its first read gets no answer within the bound', async () => {
    vi.useFakeTimers()
    try {
      backend.size = 100
      backend.readChunk.mockReturnValue(new Promise(() => {}))
      const loading = load('/docs/a.pdf', async () => null)
      const outcome = expect(loading).rejects.toMatchObject({
        messageKey: 'app.readStalled',
        params: { file: 'a.pdf', seconds: 20 },
      })
      await vi.advanceTimersByTimeAsync(20000)
      await outcome
      expect(pdf.tasks).toEqual([])
    } finally {
      vi.useRealTimers()
    }
  })

  it('refuses a file over 4 GiB before reading it', async () => {
    backend.size = 4 * 1024 * 1048576 + 1
    await expect(load('/docs/scan.pdf', async () => null)).rejects.toMatchObject({
      messageKey: 'app.fileTooLarge',
      params: { file: 'scan.pdf' },
    })
    expect(backend.reads).toEqual([])
    expect(pdf.tasks).toEqual([])
  })

  it.each([
    [IDLE_FETCH_UP_TO, false],
    [IDLE_FETCH_UP_TO + 1, true],
  ])('a file of %i bytes read in ranges turns idle fetching off: %s', async (size, off) => {
    backend.size = size
    backend.readsInPage = true
    const loading = load('/a.pdf', async () => null)
    loading.catch(() => {})
    await nextTurn()
    const { params } = pdf.tasks[0]
    expect(params.disableAutoFetch).toBe(off)
    // Without idle fetching, the chunks and reads are small, so that what
    // the open and the shown pages need does not pull in the whole file.
    expect([params.rangeChunkSize, params.range.minRead, backend.reads[0][1]]).toEqual(
      off ? [65536, 65536, 65536] : [1048576, 1048576, 1048576],
    )
  })
})

describe('a document and its own worker', () => {
  async function opened(turn = nextTurn) {
    backend.size = 5000
    const loading = load('/a.pdf', async () => null)
    await turn()
    const task = pdf.tasks.at(-1)
    task.resolve({ numPages: 1, loadingTask: task })
    const { doc } = await loading
    return { doc, task, session: loading.session, webWorker: task.params.worker.port }
  }

  it('gets a worker of its own, started ahead, and ended once the document is closed', async () => {
    vi.useFakeTimers()
    let first
    try {
      const turn = () => vi.advanceTimersByTimeAsync(0)
      await opened(turn)
      // The next one is started a while after a document has opened.
      const created = pdf.webWorkers.length
      await vi.advanceTimersByTimeAsync(spareWorkerDelayMs - 100)
      expect(pdf.webWorkers.length).toBe(created)
      await vi.advanceTimersByTimeAsync(100)
      const waiting = pdf.webWorkers.at(-1)
      expect(pdf.webWorkers.length).toBe(created + 1)
      first = await opened(turn)
      expect(first.webWorker).toBe(waiting)
    } finally {
      vi.useRealTimers()
    }
    const second = await opened()
    expect(first.webWorker).not.toBe(second.webWorker)
    await first.session.close()
    expect(first.task.realDestroy).toHaveBeenCalledOnce()
    expect(first.webWorker.terminate).toHaveBeenCalledOnce()
    expect(second.webWorker.terminate).not.toHaveBeenCalled()
  })

  it('drops range reads the moment closing begins, before PDF.js hears of it', async () => {
    const { task, session } = await opened()
    task.realDestroy.mockImplementation(() => {
      expect(task.params.range.aborted).toBe(true)
      return Promise.resolve()
    })
    await session.close()
    expect(task.realDestroy).toHaveBeenCalledOnce()
  })

  it('ends a worker that does not finish closing within the bound', async () => {
    const { task, session, webWorker } = await opened()
    vi.useFakeTimers()
    try {
      task.stuck = true
      let closed = false
      session.close().then(() => (closed = true))
      await vi.advanceTimersByTimeAsync(2900)
      expect(closed).toBe(false)
      expect(webWorker.terminate).not.toHaveBeenCalled()
      await vi.advanceTimersByTimeAsync(200)
      expect(closed).toBe(true)
      expect(webWorker.terminate).toHaveBeenCalledOnce()
      // Closing again changes nothing.
      await session.close()
      expect(task.realDestroy).toHaveBeenCalledOnce()
    } finally {
      vi.useRealTimers()
    }
  })

  it('ends the worker of a document that does not open', async () => {
    backend.size = 5000
    const loading = load('/a.pdf', async () => null)
    const outcome = expect(loading).rejects.toThrow('Invalid PDF structure.')
    await nextTurn()
    pdf.tasks[0].reject(new Error('Invalid PDF structure.'))
    await outcome
    expect(pdf.tasks[0].params.worker.port.terminate).toHaveBeenCalledOnce()
  })
})

describe('a copy of an open document', () => {
  // Opens /a.pdf of `size` bytes, answering a password first when asked to.
  async function opened({ size = 5000, readsInPage = true, password = false } = {}) {
    backend.size = size
    backend.readsInPage = readsInPage
    const loading = load('/a.pdf', async () => 'secret')
    await nextTurn()
    const task = pdf.tasks.at(-1)
    if (password) task.onPassword(() => {}, pdfjs.PasswordResponses.NEED_PASSWORD)
    const bytes = new Uint8Array([37, 80, 68, 70])
    task.resolve({ numPages: 1, loadingTask: task, getData: vi.fn(async () => bytes) })
    const { doc } = await loading
    return { doc, session: loading.session, bytes }
  }

  it('opens from the bytes the document holds, on a worker of its own', async () => {
    const { session, bytes } = await opened()
    const copying = openCopy(session)
    await nextTurn()
    const copyTask = pdf.tasks.at(-1)
    expect(copyTask.params.data).toBe(bytes)
    expect(copyTask.params.worker.port).not.toBe(session.webWorker)
    copyTask.resolve({ numPages: 1, loadingTask: copyTask })
    const copy = await copying
    expect(copy.doc).toEqual({ numPages: 1, loadingTask: copyTask })
    // The copy's worker ends with the copy.
    await copy.close()
    expect(copyTask.realDestroy).toHaveBeenCalledOnce()
    expect(copyTask.params.worker.port.terminate).toHaveBeenCalledOnce()
  })

  it('leaves the worker kept ready for the next open to that open', async () => {
    const { session } = await opened()
    documentWorkers.startSpare()
    const spare = pdf.webWorkers.at(-1)
    const copying = openCopy(session)
    await nextTurn()
    const copyTask = pdf.tasks.at(-1)
    expect(copyTask.params.worker.port).not.toBe(spare)
    copyTask.resolve({ numPages: 1, loadingTask: copyTask })
    await copying
    backend.size = 5000
    const next = load('/b.pdf', async () => null)
    next.catch(() => {})
    await nextTurn()
    expect(pdf.tasks.at(-1).params.worker.port).toBe(spare)
  })

  it('takes the worker the find box started ahead, never the one kept for the next open', async () => {
    const { session } = await opened()
    documentWorkers.startSpare()
    const spare = pdf.webWorkers.at(-1)
    prepareCopy(session)
    const prepared = pdf.webWorkers.at(-1)
    expect(prepared).not.toBe(spare)
    const copying = openCopy(session)
    await nextTurn()
    const copyTask = pdf.tasks.at(-1)
    expect(copyTask.params.worker.port).toBe(prepared)
    copyTask.resolve({ numPages: 1, loadingTask: copyTask })
    await copying
    // A box closed with its worker unused ends it; the copy keeps its own.
    prepareCopy(session)
    const unused = pdf.webWorkers.at(-1)
    dropPreparedCopy()
    expect(unused.terminate).toHaveBeenCalledOnce()
    expect(prepared.terminate).not.toHaveBeenCalled()
    expect(spare.terminate).not.toHaveBeenCalled()
  })

  it('a document without copies has no worker started ahead for one', async () => {
    const { session } = await opened({ size: 5 * 1048576 })
    const workers = pdf.webWorkers.length
    prepareCopy(session)
    expect(pdf.webWorkers).toHaveLength(workers)
  })

  it.each([
    ['read in ranges', { size: 5 * 1048576 }],
    ['read through the command', { readsInPage: false }],
    ['opened with a password', { password: true }],
  ])('a document %s has none', async (_, options) => {
    const { doc, session } = await opened(options)
    const tasks = pdf.tasks.length
    expect(await openCopy(session)).toBeNull()
    expect(doc.getData).not.toHaveBeenCalled()
    expect(pdf.tasks).toHaveLength(tasks)
  })

  it('a copy that does not open answers null and ends its worker', async () => {
    const { session } = await opened()
    const copying = openCopy(session)
    await nextTurn()
    const copyTask = pdf.tasks.at(-1)
    copyTask.reject(new Error('Invalid PDF structure.'))
    expect(await copying).toBeNull()
    expect(copyTask.params.worker.port.terminate).toHaveBeenCalledOnce()
  })
})
