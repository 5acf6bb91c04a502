import { describe, expect, it, vi } from 'vitest'
import { commandFailure } from '../test-support/command-failure.js'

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

  it('reads a request beyond the per-read cap piece after piece, a turn of the page between two, and hands it over as one answer, as PDF.js takes one per request', async () => {
    const backend = fileBackend()
    const transport = new ChunkRangeTransport('/big.pdf', 200 * MiB, noFirstRead, backend)
    transport.requestDataRange(65536, 65536 + 2 * MAX_SINGLE_READ + MiB)
    expect(backend.reads.map((r) => [r.offset, r.length])).toEqual([[65536, MAX_SINGLE_READ]])
    for (let piece = 1; piece <= 2; piece++) {
      backend.reads.at(-1).answer()
      // The next piece is asked for only after other work had its turn.
      let turned = false
      setTimeout(() => (turned = true), 0)
      await settle()
      await settle()
      expect(turned).toBe(true)
      expect(backend.reads).toHaveLength(piece + 1)
      expect(transport.delivered).toEqual([])
    }
    expect(backend.reads.map((r) => [r.offset, r.length])).toEqual([
      [65536, MAX_SINGLE_READ],
      [65536 + MAX_SINGLE_READ, MAX_SINGLE_READ],
      [65536 + 2 * MAX_SINGLE_READ, MiB],
    ])
    backend.reads.at(-1).answer()
    await settle()
    expect(transport.delivered).toEqual([[65536, 2 * MAX_SINGLE_READ + MiB]])
    const [, bytes] = transport.handed[0]
    for (const at of [0, MAX_SINGLE_READ - 1, MAX_SINGLE_READ, 2 * MAX_SINGLE_READ + MiB - 1]) {
      expect(bytes[at]).toBe((65536 + at) % 251)
    }
  })

  it('names the file version in every read when it has one', async () => {
    const backend = { readChunk: vi.fn(async (path, offset, length) => new Uint8Array(length)) }
    const transport = new ChunkRangeTransport('/a.pdf', 10 * MiB, noFirstRead, backend, { version: 'v1' })
    transport.requestDataRange(MiB, 2 * MiB)
    await settle()
    expect(backend.readChunk).toHaveBeenCalledWith('/a.pdf', MiB, MiB, 'v1')
  })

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

  it('after a failed read sends no waiting read and drops what the reads in flight bring', async () => {
    const backend = fileBackend()
    const transport = new ChunkRangeTransport('/a.pdf', 100 * MiB, noFirstRead, backend)
    const failures = []
    transport.onFailure = (failure) => failures.push(failure)
    for (let i = 0; i <= MAX_READS_IN_FLIGHT; i++) transport.requestDataRange(i * 5 * MiB, i * 5 * MiB + chunk)
    backend.reads[0].fail('读取失败: gone')
    await answerAll(backend)
    expect(failures).toHaveLength(1)
    expect(backend.reads).toHaveLength(MAX_READS_IN_FLIGHT)
    expect(transport.delivered).toEqual([])
    expect(transport.readsPending()).toBe(false)
  })
})

describe('ChunkRangeTransport: reads that fail the document', () => {
  // PDF.js cannot be told that a range will not come, so each of these fails
  // the document, once, naming the file and the reason, and hands nothing on.
  it.each([
    {
      name: 'a read that fails',
      settle: (backend) => backend.reads[0].fail('读取失败: Input/output error (os error 5)'),
      failure: { name: 'ReadFailedError', messageKey: 'app.readFailed', params: { file: 'a.pdf', reason: '读取失败: Input/output error (os error 5)' } },
    },
    {
      name: 'an answer cut short (the file shrank)',
      settle: (backend) => backend.reads[0].answerShort(2 * chunk),
      failure: { name: 'ReadFailedError', messageKey: 'app.readFailed', params: { file: 'a.pdf', reason: `short read: ${2 * chunk} of ${MiB} bytes` } },
    },
    {
      name: 'a read of a file that changed on disk',
      settle: (backend) => backend.reads[0].fail(commandFailure('文件已在磁盘上更改', 'file-changed')),
      failure: { name: 'FileChangedError', messageKey: 'app.fileChanged', params: { file: 'a.pdf' } },
    },
  ])('$name', async ({ settle: end, failure }) => {
    const backend = fileBackend()
    const transport = new ChunkRangeTransport('/docs/a.pdf', 10 * MiB, noFirstRead, backend)
    const failures = []
    transport.onFailure = (f) => failures.push(f)
    transport.requestDataRange(0, chunk)
    transport.requestDataRange(2 * chunk, 3 * chunk)
    end(backend)
    await settle()
    expect(failures).toHaveLength(1)
    expect(failures[0]).toMatchObject(failure)
    expect(transport.delivered).toEqual([])
    expect(transport.aborted).toBe(true)
  })

  it('a read that does not answer within the bound', async () => {
    vi.useFakeTimers()
    try {
      const backend = fileBackend()
      const transport = new ChunkRangeTransport('/a.pdf', 10 * MiB, noFirstRead, backend, { readBoundMs: 20000 })
      const failures = []
      transport.onFailure = (f) => failures.push(f)
      transport.requestDataRange(0, chunk)
      await vi.advanceTimersByTimeAsync(19999)
      expect(failures).toEqual([])
      await vi.advanceTimersByTimeAsync(1)
      expect(failures.map((f) => [f.messageKey, f.params])).toEqual([['app.readStalled', { file: 'a.pdf', seconds: 20 }]])
      backend.reads[0].answer()
      await vi.advanceTimersByTimeAsync(0)
      expect(transport.delivered).toEqual([])
    } finally {
      vi.useRealTimers()
    }
  })

  // The bound is for one piece: a range of many pieces from a slow but
  // working medium takes longer in all and still arrives; the piece that
  // stops answering fails it.
  it('bounds each piece of a long range, not the range', async () => {
    vi.useFakeTimers()
    try {
      const backend = fileBackend()
      const transport = new ChunkRangeTransport('/a.pdf', 40 * MiB, noFirstRead, backend, { readBoundMs: 20000 })
      const failures = []
      const ends = []
      transport.onFailure = (f) => failures.push(f)
      transport.onReadEnd = () => ends.push(transport.readsPending())
      transport.requestDataRange(0, 4 * MAX_SINGLE_READ)
      for (let piece = 0; piece < 3; piece++) {
        await vi.advanceTimersByTimeAsync(15000)
        backend.pending()[0].answer()
        await vi.advanceTimersByTimeAsync(1)
      }
      expect(failures).toEqual([])
      await vi.advanceTimersByTimeAsync(20000)
      expect(failures.map((f) => [f.messageKey, f.params])).toEqual([['app.readStalled', { file: 'a.pdf', seconds: 20 }]])
      expect(ends).toEqual([])
    } finally {
      vi.useRealTimers()
    }
  })

  // An answer in before the bound's timer could run (the page's thread was
  // held meanwhile, by a heavy page drawn) counts, whatever the clock says.
  it('takes the answer of a read that held the page past the bound', async () => {
    vi.useFakeTimers()
    try {
      const backend = {
        async readChunk(path, offset, length) {
          vi.setSystemTime(Date.now() + 30000)
          return new Uint8Array(length)
        },
      }
      const transport = new ChunkRangeTransport('/a.pdf', 10 * MiB, noFirstRead, backend, { readBoundMs: 20000 })
      const failures = []
      let ends = 0
      transport.onFailure = (f) => failures.push(f)
      transport.onReadEnd = () => (ends += 1)
      transport.requestDataRange(0, chunk)
      await vi.advanceTimersByTimeAsync(25000)
      expect(failures).toEqual([])
      expect(transport.delivered).toEqual([[0, MiB]])
      expect(ends).toBe(1)
    } finally {
      vi.useRealTimers()
    }
  })

  it.each([
    [1, 65536, 65536],
    [1, 65536 * 3, 65536 * 3],
    [MiB, 65536, MiB],
  ])('widened to at least %i bytes, a request of %i reads %i', (minRead, asked, read) => {
    const backend = recordingBackend()
    const transport = new ChunkRangeTransport('/a.pdf', 10 * MiB, noFirstRead, backend, { minRead })
    transport.requestDataRange(5 * MiB, 5 * MiB + asked)
    expect(backend.reads.map((r) => r.length)).toEqual([read])
  })

  it('says nothing about reads that fail after the document was closed', async () => {
    const backend = fileBackend()
    const transport = new ChunkRangeTransport('/a.pdf', 10 * MiB, noFirstRead, backend)
    const failures = []
    transport.onFailure = (f) => failures.push(f)
    transport.requestDataRange(0, chunk)
    transport.requestDataRange(2 * chunk, 3 * chunk)
    expect(transport.readsPending()).toBe(true)
    transport.abort()
    backend.reads[0].fail('读取失败: gone')
    await settle()
    expect(failures).toEqual([])
    expect(transport.readsPending()).toBe(false)
  })

  it('holds its reads while it may not read, and sends them once it may', async () => {
    const backend = fileBackend()
    const transport = new ChunkRangeTransport('/a.pdf', 10 * MiB, noFirstRead, backend)
    let may = false
    transport.mayRead = () => may
    transport.requestDataRange(0, chunk)
    expect(backend.reads).toEqual([])
    expect(transport.readsPending()).toBe(true)
    may = true
    transport.startWaitingReads()
    await answerAll(backend)
    expect(transport.delivered).toEqual([[0, MiB]])
  })
})
