import { PDFDataRangeTransport } from 'pdfjs-dist'
import { getBackend } from './backend.js'

// Reads are widened to this so a large file is fetched in few round trips.
export const MIN_RANGE_READ = 1048576
// The native side answers at most this much per read; longer ranges are split.
export const MAX_SINGLE_READ = 64 * 1048576

// How many bytes to read for PDF.js's request [begin, end) of a file of the
// given length: at least 1 MiB (not past the end), never less than asked.
export function rangeReadLength(begin, end, length) {
  return Math.max(end - begin, Math.min(MIN_RANGE_READ, length - begin))
}

// Splits a read into pieces the native side answers whole; each piece starts
// at a multiple of the cap from a chunk-aligned begin, so PDF.js takes them
// one by one.
export function splitRead(begin, length, cap = MAX_SINGLE_READ) {
  const pieces = []
  for (let offset = begin; offset < begin + length; offset += cap) {
    pieces.push({ offset, length: Math.min(cap, begin + length - offset) })
  }
  return pieces
}

export class ChunkRangeTransport extends PDFDataRangeTransport {
  constructor(path, length, initialData, backend = getBackend()) {
    super(length, initialData)
    this.path = path
    this.aborted = false
    this.backend = backend
  }

  requestDataRange(begin, end) {
    if (this.aborted) return
    const total = rangeReadLength(begin, end, this.length)
    for (const piece of splitRead(begin, total)) {
      this.backend.readChunk(this.path, piece.offset, piece.length).then(
        (bytes) => {
          // A closed document's late answers must not reach PDF.js.
          if (!this.aborted) this.onDataRange(piece.offset, bytes)
        },
        (error) => console.error('readChunk failed', begin, end, error),
      )
    }
  }

  abort() {
    this.aborted = true
  }
}
