// Closing an open document through the real PDF.js (its legacy build runs in
// Node): one close() ends the view, writes and drops the note being edited,
// and ends the document, its loading task and its worker.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { PDFDocument } from 'pdf-lib'

vi.mock('pdfjs-dist', () => import('pdfjs-dist/legacy/build/pdf.mjs'))
// The view is built in the page, which is not here.
vi.mock('../viewer/controller.js', () => ({ ViewerController: class {} }))

// Workers whose other end is PDF.js's own worker code on this thread.
const workers = vi.hoisted(() => [])
vi.mock('../bridge/pdf-worker.js', async () => {
  const { inThreadPdfWorkerModule } = await import('../test-support/in-thread-pdf-worker.js')
  return inThreadPdfWorkerModule(workers)
})

let file
vi.mock('../bridge/backend.js', () => ({
  getBackend: () => ({
    readsInPage: true,
    fileMeta: async (path) => ({ path, name: 'two.pdf', size: file.length }),
    readChunk: async (path, offset, length) => file.slice(offset, offset + length),
  }),
}))

const { openPdf } = await import('../bridge/load-pdf.js')
const { documentWorkers } = await import('../bridge/document-worker.js')
const { DocumentClosedError } = await import('../bridge/document-session.js')
const { OpenDocument } = await import('./open-document.js')
const { editDraft, startDraft } = await import('./sidebar/note-drafts.js')

beforeAll(async () => {
  const doc = await PDFDocument.create()
  doc.addPage([612, 792])
  doc.addPage([612, 792])
  file = await doc.save()
})

// The worker started ahead for the next open, and the timer that starts it.
afterEach(() => documentWorkers.dispose())

describe('closing an open document', () => {
  it('ends the view, writes the note being edited, and ends the document and its worker', async () => {
    const session = openPdf('/books/two.pdf', async () => null)
    const openDoc = new OpenDocument({ session })
    const { doc } = await session.opening
    openDoc.doc = doc
    openDoc.controller = { destroy: vi.fn() }
    const written = []
    openDoc.manager = { updateNote: vi.fn(async (id, text) => written.push([id, text])) }
    await startDraft(openDoc, { id: 'aaaaaa', note: 'before' }, { key: 'aaaaaa#0', nth: 0 })
    editDraft(openDoc, 'typed, not yet saved')
    expect(openDoc.draft.text).toBe('typed, not yet saved')
    const page = await session.watch(doc.getPage(2))
    expect(page.pageNumber).toBe(2)

    await openDoc.close()
    expect(openDoc.controller.destroy).toHaveBeenCalledOnce()
    expect(written).toEqual([['aaaaaa', 'typed, not yet saved']])
    expect(openDoc.draft).toBeNull()
    expect(session.state).toBe('closed')
    expect(workers.length).toBeGreaterThan(0)
    expect(workers.every((worker) => worker.terminated)).toBe(true)
    // PDF.js's document is gone with its loading task, and nothing waits on it.
    expect(doc.loadingTask).toBe(session.task)
    expect(doc.loadingTask.destroyed).toBe(true)
    await expect(session.watch(Promise.resolve())).rejects.toBeInstanceOf(DocumentClosedError)
    // Closing again is the same close.
    await openDoc.close()
    expect(openDoc.controller.destroy).toHaveBeenCalledOnce()
  })

  it('ends an open still under way, before any part of it was made', async () => {
    const session = openPdf('/books/two.pdf', async () => null)
    const openDoc = new OpenDocument({ session })
    await openDoc.close()
    await expect(session.opening).rejects.toBeTruthy()
    expect(session.state).toBe('closed')
    expect(workers.every((worker) => worker.terminated)).toBe(true)
  })
})
