import * as pdfjs from 'pdfjs-dist'
import { getBackend } from './backend.js'
import { allowCopy } from './document-copy.js'
import { ChunkRangeTransport } from './chunk-range-transport.js'
import { documentOf, loadOnOwnWorker, startSpareWorker } from './document-worker.js'

export { pdfjs, ChunkRangeTransport }

// A file up to this size is read whole at once and handed to PDF.js as its
// data, when reads are answered inside the page's process (a few ms per
// MiB): parsing then runs without the chains of dependent range requests,
// each a round trip between worker and page, that it makes on a file read
// in ranges. Through the command (tens of ms per MiB) the one long read
// would hold up the first page instead.
export const READ_WHOLE_UP_TO = 4 * 1048576

// PDF.js asks for whole chunks of this size, and the first read is one.
// When reads are answered inside the page's process a chunk is 1 MiB: the
// end of a large file, where its cross-reference data and often its page
// dictionaries sit, then comes in one read, instead of a chain of 64 KiB
// reads backwards, each asked for only once parsing has failed for want of
// the last. Through the command, where a MiB takes tens of ms, chunks stay
// 64 KiB.
const RANGE_CHUNK = 65536
const IN_PAGE_RANGE_CHUNK = 1048576

// The first document finds its worker started with the page.
startSpareWorker()

// Opens a PDF from its size and first chunk, every further range read on
// demand (a small file from all its bytes), by a worker of the document's
// own. askPassword(retry) answers a password or null (give up). The stages
// of an open are marked on the page's performance timeline ("quenfel:" +
// stage), where the benchmarks read them.
export async function loadPdf(path, askPassword) {
  const backend = getBackend()
  performance.mark('quenfel:open')
  const meta = await backend.fileMeta(path)
  performance.mark('quenfel:meta')
  const whole = backend.readsInPage && meta.size <= READ_WHOLE_UP_TO
  const chunk = backend.readsInPage ? IN_PAGE_RANGE_CHUNK : RANGE_CHUNK
  const initial = await backend.readChunk(path, 0, whole ? meta.size : Math.min(chunk, meta.size))
  performance.mark('quenfel:first-read')
  const transport = whole ? null : new ChunkRangeTransport(path, meta.size, initial, backend)
  const task = loadOnOwnWorker(
    {
      ...(whole ? { data: initial } : { range: transport }),
      rangeChunkSize: chunk,
      disableAutoFetch: false,
      // PDF.js fetches the rest of a file read in ranges only while it
      // expects no streamed data; without this it never asks for a byte it
      // does not need at once, and scrolling through a document reads it
      // piece by piece.
      disableStream: true,
    },
    transport,
  )
  let passwordAsked = false
  task.onPassword = (update, reason) => {
    passwordAsked = true
    const retry = reason === pdfjs.PasswordResponses.INCORRECT_PASSWORD
    Promise.resolve(askPassword(retry)).then((password) => {
      // Ending the task rejects the document's promise, which is what fails here.
      if (password == null) Promise.resolve(task.destroy()).catch(() => {})
      else update(password)
    })
  }
  const doc = await documentOf(task)
  performance.mark('quenfel:document')
  if (whole && !passwordAsked) allowCopy(doc)
  return { doc, size: meta.size }
}
