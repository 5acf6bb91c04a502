import { describe, expect, it, vi } from 'vitest'

// PDF.js's display layer needs a browser; its range transport base is tiny.
vi.mock('pdfjs-dist', () => ({
  PDFDataRangeTransport: class {
    constructor(length, initialData) {
      this.length = length
      this.initialData = initialData
      this.delivered = []
    }
    onDataRange(begin, bytes) {
      this.delivered.push([begin, bytes.length])
    }
  },
}))
vi.mock('./backend.js', () => ({ getBackend: () => null }))

const { ChunkRangeTransport, rangeReadLength, splitRead, MAX_SINGLE_READ } = await import('./chunk-range-transport.js')

const MiB = 1048576

function recordingBackend() {
  const reads = []
  return {
    reads,
    readChunk(path, offset, length) {
      return new Promise((resolve, reject) => {
        // stands in for the bytes: only their count is looked at
        reads.push({ path, offset, length, answer: () => resolve({ length }), fail: reject })
      })
    },
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('rangeReadLength', () => {
  it.each([
    // [begin, end, file length, bytes read]
    [65536, 131072, 200000, 134464], // widened to the end of the file
    [0, 65536, 10 * MiB, MiB], // widened to 1 MiB
    [0, 3 * MiB, 10 * MiB, 3 * MiB], // longer than 1 MiB: never cut
    [9 * MiB + 65536, 10 * MiB, 10 * MiB, MiB - 65536],
  ])('[%i, %i) of %i reads %i', (begin, end, length, expected) => {
    expect(rangeReadLength(begin, end, length)).toBe(expected)
  })
})

describe('splitRead', () => {
  it('keeps reads up to the cap whole and splits longer ones', () => {
    expect(splitRead(65536, MAX_SINGLE_READ)).toEqual([{ offset: 65536, length: MAX_SINGLE_READ }])
    expect(splitRead(0, 2 * MAX_SINGLE_READ + 5)).toEqual([
      { offset: 0, length: MAX_SINGLE_READ },
      { offset: MAX_SINGLE_READ, length: MAX_SINGLE_READ },
      { offset: 2 * MAX_SINGLE_READ, length: 5 },
    ])
  })
})

describe('ChunkRangeTransport', () => {
  it('reads the widened range and hands it to PDF.js', async () => {
    const backend = recordingBackend()
    const transport = new ChunkRangeTransport('/a.pdf', 200000, new Uint8Array(65536), backend)
    transport.requestDataRange(65536, 131072)
    expect(backend.reads.map(({ path, offset, length }) => [path, offset, length])).toEqual([['/a.pdf', 65536, 134464]])
    backend.reads[0].answer()
    await settle()
    expect(transport.delivered).toEqual([[65536, 134464]])
  })

  it('splits a request beyond the per-read cap so it completes', async () => {
    const backend = recordingBackend()
    const length = 200 * MiB
    const transport = new ChunkRangeTransport('/big.pdf', length, new Uint8Array(65536), backend)
    transport.requestDataRange(65536, 65536 + 100 * MiB)
    expect(backend.reads.map((r) => [r.offset, r.length])).toEqual([
      [65536, 64 * MiB],
      [65536 + 64 * MiB, 36 * MiB],
    ])
    backend.reads.forEach((r) => r.answer())
    await settle()
    expect(transport.delivered).toEqual([[65536, 64 * MiB], [65536 + 64 * MiB, 36 * MiB]])
  })

  it('drops answers that arrive after abort and reads nothing once aborted', async () => {
    const backend = recordingBackend()
    const transport = new ChunkRangeTransport('/a.pdf', 10 * MiB, new Uint8Array(65536), backend)
    transport.requestDataRange(MiB, 2 * MiB)
    transport.abort()
    backend.reads[0].answer()
    transport.requestDataRange(3 * MiB, 4 * MiB)
    await settle()
    expect(transport.aborted).toBe(true)
    expect(transport.delivered).toEqual([])
    expect(backend.reads).toHaveLength(1)
  })

  it('writes a failed read to the console and hands nothing on', async () => {
    const backend = recordingBackend()
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const transport = new ChunkRangeTransport('/a.pdf', 10 * MiB, new Uint8Array(65536), backend)
    transport.requestDataRange(MiB, 2 * MiB)
    backend.reads[0].fail('读取失败: gone')
    await settle()
    expect(error).toHaveBeenCalledWith('readChunk failed', MiB, 2 * MiB, '读取失败: gone')
    expect(transport.delivered).toEqual([])
    error.mockRestore()
  })
})
