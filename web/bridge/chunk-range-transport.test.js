import { describe, expect, it, vi } from 'vitest'

// PDF.js's display layer needs a browser; its range transport base is tiny.
vi.mock('pdfjs-dist', () => ({
  PDFDataRangeTransport: class {
    constructor(length, initialData) {
      this.length = length
      this.initialData = initialData
      this.delivered = []
      this.handed = []
    }
    onDataRange(begin, bytes) {
      this.delivered.push([begin, bytes.length])
      this.handed.push([begin, bytes])
    }
    onDataProgressiveRead(bytes) {
      this.delivered.push(['rest', bytes.length])
    }
    onDataProgressiveDone() {
      this.delivered.push(['done'])
    }
  },
}))
vi.mock('./backend.js', () => ({ getBackend: () => null }))

const { ChunkRangeTransport, rangeReadLength, splitRead, MAX_SINGLE_READ, MAX_READS_IN_FLIGHT } = await import(
  './chunk-range-transport.js'
)

const MiB = 1048576
// Most cases here are about the requests PDF.js makes; a first read's bytes
// would answer those at the start of the file without a read.
const noFirstRead = new Uint8Array(0)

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

// Answers with bytes that tell where they came from: byte i of the file is i % 251.
function fileBackend() {
  const reads = []
  return {
    reads,
    pending: () => reads.filter((r) => !r.settled),
    readChunk(path, offset, length) {
      return new Promise((resolve, reject) => {
        const read = { offset, length, settled: false }
        // The file may have shrunk: `count` bytes come back.
        read.answerShort = (count) => {
          read.settled = true
          const bytes = new Uint8Array(count)
          // One period written byte by byte, then doubled: a 100 MiB answer
          // filled a byte at a time took seconds on a busy machine.
          const period = Math.min(count, 251)
          for (let i = 0; i < period; i++) bytes[i] = (offset + i) % 251
          for (let filled = period; filled < count; filled *= 2) bytes.copyWithin(filled, 0, Math.min(filled, count - filled))
          resolve(bytes)
        }
        read.answer = () => read.answerShort(length)
        read.fail = (error) => {
          read.settled = true
          reject(error)
        }
        reads.push(read)
      })
    },
  }
}

// Answers every read sent, and those sent meanwhile, until none is left.
async function answerAll(backend) {
  for (let pending = backend.pending(); pending.length > 0; pending = backend.pending()) {
    pending.forEach((r) => r.answer())
    await settle()
  }
}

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
  it.each([
    // [first read, request, reads expected]
    [65536, [0, 65536], []],
    [MiB, [0, MiB], []],
    [65536, [0, MiB], [[0, MiB]]],
  ])('with a first read of %i bytes, a request for %j reads %j', async (first, [begin, end], reads) => {
    const backend = fileBackend()
    const transport = new ChunkRangeTransport('/a.pdf', 10 * MiB, new Uint8Array(first), backend)
    transport.requestDataRange(begin, end)
    await answerAll(backend)
    expect(backend.reads.map((r) => [r.offset, r.length])).toEqual(reads)
  })

  it('reads the widened range and hands it to PDF.js', async () => {
    const backend = recordingBackend()
    const transport = new ChunkRangeTransport('/a.pdf', 200000, noFirstRead, backend)
    transport.requestDataRange(65536, 131072)
    expect(backend.reads.map(({ path, offset, length }) => [path, offset, length])).toEqual([['/a.pdf', 65536, 134464]])
    backend.reads[0].answer()
    await settle()
    expect(transport.delivered).toEqual([[65536, 134464]])
  })

  it('splits a request beyond the per-read cap and hands it over as one answer, as PDF.js takes one per request', async () => {
    const backend = fileBackend()
    const length = 200 * MiB
    const transport = new ChunkRangeTransport('/big.pdf', length, noFirstRead, backend)
    transport.requestDataRange(65536, 65536 + 100 * MiB)
    expect(backend.reads.map((r) => [r.offset, r.length])).toEqual([
      [65536, 64 * MiB],
      [65536 + 64 * MiB, 36 * MiB],
    ])
    backend.reads[1].answer()
    await settle()
    expect(transport.delivered).toEqual([])
    backend.reads[0].answer()
    await settle()
    expect(transport.delivered).toEqual([[65536, 100 * MiB]])
    const [, bytes] = transport.handed[0]
    for (const at of [0, 64 * MiB - 1, 64 * MiB, 100 * MiB - 1]) expect(bytes[at]).toBe((65536 + at) % 251)
  }, 60_000) // fills and copies 100 MiB: slow on a loaded machine

  it('drops answers that arrive after abort and reads nothing once aborted', async () => {
    const backend = recordingBackend()
    const transport = new ChunkRangeTransport('/a.pdf', 10 * MiB, noFirstRead, backend)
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
    const transport = new ChunkRangeTransport('/a.pdf', 10 * MiB, noFirstRead, backend)
    transport.requestDataRange(MiB, 2 * MiB)
    backend.reads[0].fail('读取失败: gone')
    await settle()
    expect(error).toHaveBeenCalledWith('readChunk failed', MiB, 2 * MiB, '读取失败: gone')
    expect(transport.delivered).toEqual([])
    error.mockRestore()
  })
})

const chunk = 65536

describe('ChunkRangeTransport with overlapping requests', () => {
  it.each([
    {
      name: 'a burst inside one widened read is answered from it',
      length: 10 * MiB,
      requests: Array.from({ length: 16 }, (_, i) => [i * chunk, (i + 1) * chunk]),
      reads: [[0, MiB]],
    },
    {
      name: 'a request inside a read still waiting joins it',
      length: 40 * MiB,
      requests: [[0, chunk], [10 * MiB, 10 * MiB + chunk], [20 * MiB, 20 * MiB + chunk], [30 * MiB, 30 * MiB + chunk],
        [5 * MiB, 5 * MiB + chunk], [5 * MiB + 8 * chunk, 5 * MiB + 10 * chunk]],
      reads: [[0, MiB], [10 * MiB, MiB], [20 * MiB, MiB], [30 * MiB, MiB], [5 * MiB, MiB]],
    },
    {
      name: 'a waiting read is folded into a later one that answers all it holds',
      length: 40 * MiB,
      requests: [[0, chunk], [10 * MiB, 10 * MiB + chunk], [20 * MiB, 20 * MiB + chunk], [30 * MiB, 30 * MiB + chunk],
        [5 * MiB + 8 * chunk, 5 * MiB + 9 * chunk], [5 * MiB, 5 * MiB + chunk]],
      reads: [[0, MiB], [10 * MiB, MiB], [20 * MiB, MiB], [30 * MiB, MiB], [5 * MiB, MiB]],
    },
    {
      name: 'a request running past every read gets its own, widened from its begin',
      length: 10 * MiB,
      requests: [[0, chunk], [MiB - chunk, MiB + chunk]],
      reads: [[0, MiB], [MiB - chunk, MiB]],
    },
    {
      name: 'a read near the end is clipped to the file and still answers what it holds',
      length: 2 * MiB + 3 * chunk + 100,
      requests: [[2 * MiB, 2 * MiB + chunk], [2 * MiB + 3 * chunk, 2 * MiB + 3 * chunk + 100]],
      reads: [[2 * MiB, 3 * chunk + 100]],
    },
  ])('$name', async ({ length, requests, reads }) => {
    const backend = fileBackend()
    const transport = new ChunkRangeTransport('/a.pdf', length, noFirstRead, backend)
    for (const [begin, end] of requests) transport.requestDataRange(begin, end)
    await answerAll(backend)
    expect(backend.reads.map((r) => [r.offset, r.length])).toEqual(reads)
    // PDF.js matches answers to requests by begin: every request gets one
    // that starts where it starts, holds it whole and carries the file's bytes.
    for (const [begin, end] of requests) {
      const answer = transport.handed.find(([at, bytes]) => at === begin && bytes.length >= end - begin)
      expect(answer, `answer for [${begin}, ${end})`).toBeDefined()
      expect(answer[1][0]).toBe(begin % 251)
      expect(answer[1][end - begin - 1]).toBe((end - 1) % 251)
    }
  })

  it('reads nothing for a range already handed over', async () => {
    const backend = fileBackend()
    const transport = new ChunkRangeTransport('/a.pdf', 10 * MiB, noFirstRead, backend)
    transport.requestDataRange(chunk, 2 * chunk)
    await answerAll(backend)
    transport.requestDataRange(4 * chunk, 6 * chunk)
    await answerAll(backend)
    expect(backend.reads.map((r) => [r.offset, r.length])).toEqual([[chunk, MiB]])
    expect(transport.delivered).toEqual([[chunk, MiB]])
  })

  it(`keeps at most ${MAX_READS_IN_FLIGHT} reads in flight and starts the next as one ends`, async () => {
    const backend = fileBackend()
    const transport = new ChunkRangeTransport('/a.pdf', 100 * MiB, noFirstRead, backend)
    for (let i = 0; i < 10; i++) transport.requestDataRange(i * 5 * MiB, i * 5 * MiB + chunk)
    expect(backend.reads.map((r) => r.offset)).toEqual([0, 5 * MiB, 10 * MiB, 15 * MiB].slice(0, MAX_READS_IN_FLIGHT))
    backend.reads[1].answer()
    await settle()
    expect(backend.pending()).toHaveLength(MAX_READS_IN_FLIGHT)
    expect(backend.reads.at(-1).offset).toBe(MAX_READS_IN_FLIGHT * 5 * MiB)
    await answerAll(backend)
    expect(backend.reads.map((r) => r.offset)).toEqual(Array.from({ length: 10 }, (_, i) => i * 5 * MiB))
    expect(transport.delivered).toHaveLength(10)
  })

  it('on abort sends no waiting read and drops what the reads in flight bring', async () => {
    const backend = fileBackend()
    const transport = new ChunkRangeTransport('/a.pdf', 100 * MiB, noFirstRead, backend)
    for (let i = 0; i < 10; i++) transport.requestDataRange(i * 5 * MiB, i * 5 * MiB + chunk)
    transport.requestDataRange(chunk, 2 * chunk) // answered by the first read
    transport.abort()
    await answerAll(backend)
    expect(backend.reads).toHaveLength(MAX_READS_IN_FLIGHT)
    expect(transport.delivered).toEqual([])
  })

  it('after a failed read moves on to the waiting ones and answers only what arrived', async () => {
    const backend = fileBackend()
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const transport = new ChunkRangeTransport('/a.pdf', 100 * MiB, noFirstRead, backend)
    for (let i = 0; i <= MAX_READS_IN_FLIGHT; i++) transport.requestDataRange(i * 5 * MiB, i * 5 * MiB + chunk)
    transport.requestDataRange(chunk, 2 * chunk)
    backend.reads[0].fail('读取失败: gone')
    await answerAll(backend)
    expect(error).toHaveBeenCalledWith('readChunk failed', 0, chunk, '读取失败: gone')
    expect(backend.reads).toHaveLength(MAX_READS_IN_FLIGHT + 1)
    expect(transport.delivered.map(([begin]) => begin)).toEqual(
      Array.from({ length: MAX_READS_IN_FLIGHT }, (_, i) => (i + 1) * 5 * MiB),
    )
    error.mockRestore()
  })
})

describe('ChunkRangeTransport: requests that cannot be answered', () => {
  // Each case: requests made, how the reads end, the failure lines expected
  // ([begin, end] per line) and the begins handed to PDF.js.
  it.each([
    {
      name: 'a request folded into a read that fails gets its own line',
      requests: [[0, chunk], [2 * chunk, 3 * chunk]],
      settle: (backend) => backend.reads[0].fail('读取失败: gone'),
      lines: [[0, chunk], [2 * chunk, 3 * chunk]],
      handed: [],
    },
    {
      name: 'an answer cut short hands on what it holds and names every request it does not',
      requests: [[0, chunk], [3 * chunk, 4 * chunk], [chunk, 2 * chunk]],
      settle: (backend) => backend.reads[0].answerShort(2 * chunk),
      lines: [[3 * chunk, 4 * chunk]],
      handed: [0, chunk],
    },
    {
      name: 'a short answer that ends inside the request it was made for names it too',
      requests: [[0, 3 * MiB]],
      settle: (backend) => backend.reads[0].answerShort(MiB),
      lines: [[0, 3 * MiB]],
      handed: [0],
    },
  ])('$name', async ({ requests, settle: end, lines, handed }) => {
    const backend = fileBackend()
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const transport = new ChunkRangeTransport('/a.pdf', 10 * MiB, noFirstRead, backend)
    for (const [begin, stop] of requests) transport.requestDataRange(begin, stop)
    end(backend)
    await settle()
    expect(error.mock.calls.map(([text, begin, stop]) => [text, begin, stop])).toEqual(
      lines.map(([begin, stop]) => ['readChunk failed', begin, stop]),
    )
    expect(transport.delivered.map(([begin]) => begin)).toEqual(handed)
    error.mockRestore()
  })

  it('says nothing about reads that fail after the document was closed', async () => {
    const backend = fileBackend()
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const transport = new ChunkRangeTransport('/a.pdf', 10 * MiB, noFirstRead, backend)
    transport.requestDataRange(0, chunk)
    transport.requestDataRange(2 * chunk, 3 * chunk)
    expect(transport.readsPending()).toBe(true)
    transport.abort()
    backend.reads[0].fail('读取失败: gone')
    await settle()
    expect(error).not.toHaveBeenCalled()
    expect(transport.readsPending()).toBe(false)
    error.mockRestore()
  })
})
