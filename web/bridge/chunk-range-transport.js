import { PDFDataRangeTransport } from 'pdfjs-dist'
import { getBackend } from './backend.js'

// Reads are widened to this so a large file is fetched in few round trips.
export const MIN_RANGE_READ = 1048576
// The native side answers at most this much per read; longer ranges are split.
export const MAX_SINGLE_READ = 64 * 1048576
// Every read is a round trip through the web view's command channel; a burst
// of requests is held back here, where later ones can still be answered by
// reads already queued, instead of flooding the channel.
export const MAX_READS_IN_FLIGHT = 4

// How many bytes to read for PDF.js's request [begin, end) of a file of the
// given length: at least 1 MiB (not past the end), never less than asked.
export function rangeReadLength(begin, end, length) {
  return Math.max(end - begin, Math.min(MIN_RANGE_READ, length - begin))
}

// Splits a read into pieces the native side answers whole, each starting at
// a multiple of the cap from the read's begin.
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

// PDF.js takes exactly one answer per request, so the pieces of a split read
// are handed over as one; a short piece (the file shrank) ends the bytes.
function joinPieces(answers) {
  let length = 0
  for (const bytes of answers) {
    length += bytes.length
    if (bytes.length < MAX_SINGLE_READ) break
  }
  const joined = new Uint8Array(length)
  let offset = 0
  for (const bytes of answers) {
    if (offset >= length) break
    joined.set(bytes, offset)
    offset += bytes.length
  }
  return joined
}

function readLength(read) {
  return read.pieces.reduce((sum, piece) => sum + piece.length, 0)
}

export class ChunkRangeTransport extends PDFDataRangeTransport {
  constructor(path, length, initialData, backend = getBackend()) {
    super(length, initialData)
    this.path = path
    this.aborted = false
    this.backend = backend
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

  abort() {
    this.aborted = true
    this.waitingReads = []
  }

  readsPending() {
    return this.readsInFlight.length > 0 || this.waitingReads.length > 0
  }

  newRead(begin, end) {
    const pieces = splitRead(begin, rangeReadLength(begin, end, this.length))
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
    while (!this.aborted && this.readsInFlight.length < MAX_READS_IN_FLIGHT && this.waitingReads.length > 0) {
      this.send(this.waitingReads.shift())
    }
  }

  send(read) {
    this.readsInFlight.push(read)
    const pieces = read.pieces.map((piece) => this.backend.readChunk(this.path, piece.offset, piece.length))
    Promise.all(pieces)
      .then(
        (answers) => {
          // A closed document's late answers must not reach PDF.js: it
          // asserts on an answer for a range it no longer waits for.
          if (this.aborted) return
          const bytes = answers.length === 1 ? answers[0] : joinPieces(answers)
          this.deliver(read, bytes)
        },
        (error) => this.reportUnanswered([read, ...read.requests], error),
      )
      .finally(() => {
        this.readsInFlight = this.readsInFlight.filter((r) => r !== read)
        this.startWaitingReads()
      })
  }

  // PDF.js matches each answer to its request by begin, so every request the
  // bytes hold gets its own part of them. The parts are copied before any
  // answer is handed over, since PDF.js may move a buffer it is given.
  //
  // An answer cut short (the file shrank on disk) still goes to PDF.js, which
  // keeps the whole chunks in it; every request it does not hold whole gets
  // its own failure line rather than waiting unnoticed.
  deliver(read, bytes) {
    const end = read.begin + bytes.length
    const holds = (r) => read.begin <= r.begin && r.end <= end
    const held = read.requests.filter(holds)
    const parts = held.map((r) => [r.begin, bytes.slice(r.begin - read.begin, r.end - read.begin)])
    const short = [read, ...read.requests].filter((r) => !holds(r))
    if (short.length > 0) {
      this.reportUnanswered(short, new Error(`short read: ${bytes.length} of ${readLength(read)} bytes`))
    }
    try {
      this.onDataRange(read.begin, bytes)
      this.receivedSpans = addSpan(this.receivedSpans, read.begin, end)
    } finally {
      for (const [begin, part] of parts) this.onDataRange(begin, part)
    }
  }

  // One line per request the read was to answer, so that a request folded
  // into another read is not left without a word when that read fails.
  reportUnanswered(requests, error) {
    if (this.aborted) return
    for (const r of requests) console.error('readChunk failed', r.begin, r.end, error)
  }
}
