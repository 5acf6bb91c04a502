import * as pdfjs from 'pdfjs-dist'
import { getBackend } from './backend.js'
import { allowCopy } from './document-copy.js'
import { ChunkRangeTransport, readInPieces } from './chunk-range-transport.js'
import { FileTooLargeError, ReadFailedError, readFailure } from './document-failure.js'
import { DocumentSession } from './document-session.js'
import { documentWorkers } from './document-worker.js'
import { lastPathSegment } from './path-name.js'

export { pdfjs, ChunkRangeTransport }

// PDF.js fetches the rest of a file read in ranges while it is idle only up
// to this size; a larger file is read in the ranges its shown pages need.
// The fetched bytes stay in the document's worker for as long as it is open,
// and ten textbooks of a few hundred MB restored in tabs would otherwise
// hold all of them.
export const IDLE_FETCH_UP_TO = 128 * 1048576
// A file up to this size is read whole at open when reads are answered
// inside the page's process (see startOpen).
export const WHOLE_FILE_READ = 4 * 1048576
// The bound in force; tests lower it.
export const openBounds = { idleFetchUpTo: IDLE_FETCH_UP_TO }

// PDF.js keeps a document in one buffer as long as the file, which the
// script engine cannot make beyond this.
export const LARGEST_FILE = 4 * 1024 * 1048576

// PDF.js asks for whole chunks of this size, and the first read is one.
// When reads are answered inside the page's process a chunk is 1 MiB: the
// end of a large file, where its cross-reference data and often its page
// dictionaries sit, then comes in one read, instead of a chain of 64 KiB
// reads backwards, each asked for only once parsing has failed for want of
// the last. Through the command, where a MiB takes tens of ms, chunks stay
// 64 KiB, and so they do, reads unwidened, for a file not fetched while
// idle: opening it looks at every page dictionary up to the last page, and
// where each sits beside its page's picture, every chunk of 1 MiB read for
// one would pull the whole file in.
const RANGE_CHUNK = 65536
const IN_PAGE_RANGE_CHUNK = 1048576

// Opens a PDF from its size and first chunk, every further range read on
// demand (a small file from all its bytes), by a worker of the document's
// own. askPassword(retry) answers a password or null (give up). Answers the
// document's session at once; its `opening` settles with { doc, size }, or
// with why the document did not open. Closing the session at any moment
// ends the open. The stages of an open are marked on the page's performance
// timeline ("quenfel:" + stage), where the benchmarks read them.
export function openPdf(path, askPassword) {
  const session = new DocumentSession({ open: (opening) => startOpen(opening, path, askPassword) })
  session.opening.catch(() => documentWorkers.startSpareLater())
  return session
}

async function startOpen(session, path, askPassword) {
  const backend = getBackend()
  const name = lastPathSegment(path)
  performance.mark('quenfel:open')
  const meta = await backend.fileMeta(path)
  performance.mark('quenfel:meta')
  if (meta.size > LARGEST_FILE) throw new FileTooLargeError(name)
  // A small file is read whole at once (in bounded pieces) and handed to
  // PDF.js as its data, when reads are answered inside the page's process
  // (a few ms per MiB):
  // parsing then runs without the chains of dependent range requests, each
  // a round trip between worker and page, that it makes on a file read in
  // ranges. Through the command (tens of ms per MiB) the one long read would
  // hold up the first page instead.
  const whole = backend.readsInPage && meta.size <= WHOLE_FILE_READ
  const idleFetch = meta.size <= openBounds.idleFetchUpTo
  const chunk = backend.readsInPage && idleFetch ? IN_PAGE_RANGE_CHUNK : RANGE_CHUNK
  const firstLength = whole ? meta.size : Math.min(chunk, meta.size)
  const initial = await readInPieces(backend, path, 0, firstLength, {
    version: meta.version,
    aborted: () => session.closed,
  }).catch((failure) => {
    throw readFailure(name, failure)
  })
  if (initial === null) throw new Error('the document was closed while it was opening')
  if (initial.length < firstLength) {
    throw new ReadFailedError(name, `short read: ${initial.length} of ${firstLength} bytes`)
  }
  performance.mark('quenfel:first-read')
  if (session.closed) throw new Error('the document was closed while it was opening')
  const transport = whole
    ? null
    : new ChunkRangeTransport(path, meta.size, initial, backend, {
        version: meta.version,
        ...(idleFetch ? {} : { minRead: chunk }),
      })
  const task = session.start(
    {
      ...(whole ? { data: initial } : { range: transport }),
      rangeChunkSize: chunk,
      disableAutoFetch: !idleFetch,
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
    session.askUser(askPassword(retry)).then((password) => {
      // Ending the task rejects the document's promise, which is what fails here.
      if (password == null) session.close()
      else update(password)
    })
  }
  const doc = await session.loaded
  performance.mark('quenfel:document')
  if (whole && !passwordAsked) allowCopy(session)
  return { doc, size: meta.size }
}
