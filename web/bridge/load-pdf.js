import * as pdfjs from 'pdfjs-dist'
import { getBackend } from './backend.js'
import { ChunkRangeTransport } from './chunk-range-transport.js'
import { DocumentWorker, startSpareWorker, startSpareWorkerLater } from './document-worker.js'

export { pdfjs, ChunkRangeTransport }

const FIRST_READ = 65536

// The first document finds its worker started with the page.
startSpareWorker()

// Opens a PDF from its size and first 64 KiB; every further range is read on
// demand, by a worker of the document's own. askPassword(retry) answers a
// password or null (give up). The stages of an open are marked on the page's
// performance timeline ("quenfel:" + stage), where the benchmarks read them.
export async function loadPdf(path, askPassword) {
  const backend = getBackend()
  performance.mark('quenfel:open')
  const meta = await backend.fileMeta(path)
  performance.mark('quenfel:meta')
  const initial = await backend.readChunk(path, 0, Math.min(FIRST_READ, meta.size))
  performance.mark('quenfel:first-read')
  const transport = new ChunkRangeTransport(path, meta.size, initial, backend)
  const worker = new DocumentWorker()
  const task = pdfjs.getDocument({
    range: transport,
    rangeChunkSize: 65536,
    disableAutoFetch: false,
    cMapUrl: '/pdfjs/cmaps/',
    cMapPacked: true,
    standardFontDataUrl: '/pdfjs/standard_fonts/',
    wasmUrl: '/pdfjs/wasm/',
    worker: worker.pdfWorker,
  })
  worker.adopt(task, transport)
  task.onPassword = (update, reason) => {
    const retry = reason === pdfjs.PasswordResponses.INCORRECT_PASSWORD
    Promise.resolve(askPassword(retry)).then((password) => {
      // Ending the task rejects the document's promise, which is what fails here.
      if (password == null) Promise.resolve(task.destroy()).catch(() => {})
      else update(password)
    })
  }
  try {
    const doc = await task.promise
    performance.mark('quenfel:document')
    return { doc, size: meta.size }
  } catch (failure) {
    // A document that did not open must not keep its worker.
    await task.destroy()
    throw failure
  } finally {
    startSpareWorkerLater()
  }
}
