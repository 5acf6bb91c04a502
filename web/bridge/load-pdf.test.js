import { beforeEach, describe, expect, it, vi } from 'vitest'

// A stand-in for PDF.js's loading task: records the parameters and lets the
// test play the password requests that the worker would make.
const pdf = vi.hoisted(() => ({ tasks: [] }))
vi.mock('pdfjs-dist', () => ({
  GlobalWorkerOptions: {},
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
      destroy: vi.fn(() => reject(new Error('Loading aborted'))),
    }
    pdf.tasks.push(task)
    return task
  },
}))
vi.mock('./pdf-worker.js', () => ({ createPdfWorker: () => 'the-worker' }))

let backend
vi.mock('./backend.js', () => ({ getBackend: () => backend }))

const { loadPdf, pdfjs } = await import('./load-pdf.js')

beforeEach(() => {
  pdf.tasks.length = 0
  backend = {
    reads: [],
    fileMeta: vi.fn(async (path) => ({ path, name: 'a.pdf', size: backend.size })),
    readChunk: vi.fn(async (path, offset, length) => {
      backend.reads.push([offset, length])
      return new Uint8Array(length)
    }),
  }
})

const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('loadPdf', () => {
  it('shares one worker', () => {
    expect(pdfjs.GlobalWorkerOptions.workerPort).toBe('the-worker')
  })

  it.each([
    [10000, 10000],
    [200000, 65536],
    [0, 0],
  ])('a file of %i bytes starts from a read of %i', async (size, first) => {
    backend.size = size
    const loading = loadPdf('/a.pdf', async () => null)
    await nextTurn()
    const [task] = pdf.tasks
    expect(backend.reads).toEqual([[0, first]])
    expect(task.params).toEqual({
      range: expect.objectContaining({ path: '/a.pdf', length: size, aborted: false }),
      rangeChunkSize: 65536,
      disableAutoFetch: false,
      cMapUrl: '/pdfjs/cmaps/',
      cMapPacked: true,
      standardFontDataUrl: '/pdfjs/standard_fonts/',
      wasmUrl: '/pdfjs/wasm/',
    })
    expect(task.params.range.initialData.length).toBe(first)
    task.resolve({ numPages: 3 })
    expect(await loading).toEqual({ doc: { numPages: 3 }, size })
  })

  it('asks for the password again after a wrong one, and gives up on cancel', async () => {
    backend.size = 5000
    const answers = ['wrong', 'still wrong', null]
    const asked = []
    const loading = loadPdf('/a.pdf', async (retry) => {
      asked.push(retry)
      return answers.shift()
    })
    const outcome = expect(loading).rejects.toThrow('Loading aborted')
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
    expect(task.destroy).toHaveBeenCalledOnce()
    await outcome
  })

  it('fails without a task when the first read fails', async () => {
    backend.size = 100
    backend.readChunk.mockRejectedValue('不是一个文件')
    await expect(loadPdf('/dir', async () => null)).rejects.toBe('不是一个文件')
    expect(pdf.tasks).toEqual([])
  })
})
