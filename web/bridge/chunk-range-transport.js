import { PDFDataRangeTransport } from 'pdfjs-dist'
import { getBackend } from './backend.js'
import { MediumStoppedError, ReadFailedError, readFailure } from './document-failure.js'
import { lastPathSegment } from './path-name.js'
import { watchBounds } from './watch-bounds.js'

// Reads are widened to this so a large file is fetched in few round trips.
export const MIN_RANGE_READ = 1048576
// Each piece read is bounded in time (watchBounds.readMs), so a piece must
// come in within the bound from a slow but working medium: 1 MiB takes 6 s
// at 170 KB/s. A longer range is read in pieces of it, one after another.
export const MAX_SINGLE_READ = 1048576
// Every read is a round trip through the web view's command channel; a burst
// of requests is held back here, where later ones can still be answered by
// reads already queued, instead of flooding the channel.
export const MAX_READS_IN_FLIGHT = 4

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0))

// How many bytes to read for PDF.js's request [begin, end) of a file of the
// given length: at least 1 MiB (not past the end), never less than asked.
export function rangeReadLength(begin, end, length, minRead = MIN_RANGE_READ) {
  return Math.max(end - begin, Math.min(minRead, length - begin))
}

// Splits a read into pieces of at most the cap, each starting at a multiple
// of the cap from the read's begin.
export function splitRead(begin, length, cap = MAX_SINGLE_READ) {
  const pieces = []
  for (let offset = begin; offset < begin + length; offset += cap) {
    pieces.push({ offset, length: Math.min(cap, begin + length - offset) })
  }
  return pieces
}

// Sorted, disjoint [begin, end) spans of the bytes already handed to PDF.js.
function addSpan(spans, begin, end) {
  const kept = spans.filter((s) => s.end < begin || s.begin > end)
  const touching = spans.filter((s) => !(s.end < begin || s.begin > end))
  const merged = {
    begin: Math.min(begin, ...touching.map((s) => s.begin)),
    end: Math.max(end, ...touching.map((s) => s.end)),
  }
  return [...kept, merged].sort((a, b) => a.begin - b.begin)
}

function spansCover(spans, begin, end) {
  return spans.some((s) => s.begin <= begin && end <= s.end)
}

// The piece of a read that holds all of [begin, end), if one does: a request
// is answered from a single piece's bytes.
function pieceHolding(read, begin, end) {
  return read.pieces.find((p) => p.offset <= begin && end <= p.offset + p.length)
}

function readLength(read) {
  return read.pieces.reduce((sum, piece) => sum + piece.length, 0)
}

// One piece, answered within the bound or failed as a medium that stopped
// answering. The read itself runs off the page's thread (inside the page's
// process, on a thread of its own, or through the command), so the bound's
// timer runs however long the system keeps the read; a read still stuck when
// it is given up holds nothing of the page.
export function boundedRead(backend, path, offset, length, { version, boundMs = watchBounds.readMs } = {}) {
  let timer = 0
  const bound = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new MediumStoppedError(lastPathSegment(path), boundMs)), boundMs)
  })
  let read
  try {
    read = backend.readChunk(path, offset, length, version)
  } catch (failure) {
    read = Promise.reject(failure)
  }
  return Promise.race([read, bound]).finally(() => clearTimeout(timer))
}

// [begin, begin + length) in pieces of at most MAX_SINGLE_READ, one after
// another, each within the bound; the page is free to answer the user
// between any two. Answers the bytes (fewer when the file ended early), or
// null once aborted() says the bytes are no longer wanted.
export async function readInPieces(backend, path, begin, length, { version, boundMs, aborted = () => false } = {}) {
  const pieces = splitRead(begin, length)
  if (pieces.length <= 1) return boundedRead(backend, path, begin, length, { version, boundMs })
  const joined = new Uint8Array(length)
  let filled = 0
  for (const piece of pieces) {
    if (filled > 0) await nextTask()
    if (aborted()) return null
    const bytes = await boundedRead(backend, path, piece.offset, piece.length, { version, boundMs })
    joined.set(bytes.subarray(0, piece.length), filled)
    filled += bytes.length
    if (bytes.length < piece.length) return joined.subarray(0, filled)
  }
  return joined
}

// The way of a byte from the disk to PDF.js: the native read fills a typed
// array (in the page's process, or as a command's raw answer); a read of
// several pieces copies them into one array for the request; PDF.js takes
// that array as its answer and moves it to its worker, which copies it into
// the document's one buffer. Reads of one document all name the file version
// its first look at the file found, and a read of another version fails: its
// bytes never reach PDF.js.
//
// PDF.js cannot be told that a range will not come: the requests waiting for
// it would wait for ever. So a read that fails, comes back short, or has a
// piece not answered within the bound fails the whole document
// (`onFailure`, which its session sets).
//
// minRead: the least a read is widened to (see rangeReadLength).
export class ChunkRangeTransport extends PDFDataRangeTransport {
  constructor(
    path,
    length,
    initialData,
    backend = getBackend(),
    { version, readBoundMs, minRead = MIN_RANGE_READ } = {},
  ) {
    super(length, initialData)
    this.path = path
    this.aborted = false
    this.backend = backend
    this.version = version
    // The bound in force when each piece is sent, unless one is given.
    this.readBoundMs = readBoundMs
    this.minRead = minRead
    this.onFailure = () => {}
    // Told whenever a read has ended, however it ended.
    this.onReadEnd = () => {}
    // Whether reads may be sent now; the document's session holds them while
    // its tab is in the background.
    this.mayRead = () => true
    // A read is { begin, end, pieces, requests }: the request it was made for
    // ([begin, end), widened into pieces) and the later requests its bytes
    // answer too.
    this.waitingReads = []
    this.readsInFlight = []
    // The first read's bytes count as handed over: PDF.js asks for the first
    // chunk before they have reached its worker, and once they have, it
    // holds every whole chunk they make up and its request for it is done.
    this.receivedSpans = initialData.length > 0 ? [{ begin: 0, end: initialData.length }] : []
  }

  requestDataRange(begin, end) {
    if (this.aborted) return
    // PDF.js keeps every chunk of every range it is handed, and each pending
    // request those chunks complete is done, so bytes already handed over
    // need no second read.
    if (spansCover(this.receivedSpans, begin, end)) return
    const holder = [...this.readsInFlight, ...this.waitingReads].find((read) => pieceHolding(read, begin, end))
    if (holder) {
      holder.requests.push({ begin, end })
      return
    }
    this.enqueue(this.newRead(begin, end))
    this.startWaitingReads()
  }

  // Reads already sent may still finish, but their bytes are dropped and
  // their bound no longer runs.
  abort() {
    this.aborted = true
    this.waitingReads = []
    this.readsInFlight = []
  }

  readsPending() {
    return this.readsInFlight.length > 0 || this.waitingReads.length > 0
  }

  newRead(begin, end) {
    const pieces = splitRead(begin, rangeReadLength(begin, end, this.length, this.minRead))
    return { begin, end, pieces, requests: [] }
  }

  // A waiting read whose every request the new one also answers is folded
  // into it, taking the earliest such read's place in the queue.
  enqueue(read) {
    const folded = (waiting) => [waiting, ...waiting.requests].every((r) => pieceHolding(read, r.begin, r.end))
    const place = this.waitingReads.findIndex(folded)
    if (place < 0) {
      this.waitingReads.push(read)
      return
    }
    for (const waiting of this.waitingReads.filter(folded)) {
      read.requests.push({ begin: waiting.begin, end: waiting.end }, ...waiting.requests)
    }
    const rest = this.waitingReads.filter((waiting) => !folded(waiting))
    rest.splice(Math.min(place, rest.length), 0, read)
    this.waitingReads = rest
  }

  startWaitingReads() {
    while (
      !this.aborted &&
      this.mayRead() &&
      this.readsInFlight.length < MAX_READS_IN_FLIGHT &&
      this.waitingReads.length > 0
    ) {
      this.send(this.waitingReads.shift())
    }
  }

  fail(failure) {
    if (this.aborted) return
    this.abort()
    console.error('readChunk failed', failure)
    this.onFailure(failure)
  }

  // The read's bytes, its pieces read one after another; null once aborted.
  readPieces(read) {
    return readInPieces(this.backend, this.path, read.begin, readLength(read), {
      version: this.version,
      boundMs: this.readBoundMs,
      aborted: () => this.aborted,
    })
  }

  send(read) {
    this.readsInFlight.push(read)
    const name = lastPathSegment(this.path)
    this.readPieces(read)
      .then(
        (bytes) => {
          // A closed document's late answers must not reach PDF.js: it
          // asserts on an answer for a range it no longer waits for.
          if (this.aborted || bytes === null) return
          const wanted = readLength(read)
          if (bytes.length < wanted) {
            this.fail(new ReadFailedError(name, `short read: ${bytes.length} of ${wanted} bytes`))
            return
          }
          this.deliver(read, bytes)
        },
        (error) => this.fail(readFailure(name, error)),
      )
      .finally(() => {
        this.readsInFlight = this.readsInFlight.filter((r) => r !== read)
        if (!this.aborted) this.onReadEnd()
        this.startWaitingReads()
      })
  }

  // PDF.js matches each answer to its request by begin, so every request the
  // bytes hold gets its own part of them. The parts are copied before any
  // answer is handed over, since PDF.js may move a buffer it is given.
  deliver(read, bytes) {
    const parts = read.requests.map((r) => [r.begin, bytes.slice(r.begin - read.begin, r.end - read.begin)])
    try {
      this.onDataRange(read.begin, bytes)
      this.receivedSpans = addSpan(this.receivedSpans, read.begin, read.begin + bytes.length)
    } finally {
      for (const [begin, part] of parts) this.onDataRange(begin, part)
    }
  }
}
