import { describe, expect, it, vi } from 'vitest'
import { buildTextIndex } from '../annotations/text.js'
import { SearchJob, hitLimit, previewOf, stepIndex, textReadAhead } from './search.js'
import { copyFromPages } from './page-text-reader.js'

// A controller over pages given as lists of text-item strings, indexed the
// way the viewer indexes them.
// delayOf(page) makes a page's text arrive after that many ms.
function fakeController(pages, { failOn, delayOf } = {}) {
  const read = []
  return {
    numPages: pages.length,
    read,
    async getPageIndex(page) {
      read.push(page)
      if (delayOf) await new Promise((resolve) => setTimeout(resolve, delayOf(page)))
      if (page === failOn) throw new Error('no text')
      return buildTextIndex(pages[page - 1])
    },
  }
}

const pageRange = (first, last) => Array.from({ length: last - first + 1 }, (_, i) => first + i)

async function search(pages, query) {
  const reports = []
  const job = new SearchJob(fakeController(pages), query)
  await job.run((hits, done, total) => reports.push({ hits: [...hits], done, total }))
  return { job, reports, final: reports.at(-1) }
}

describe('SearchJob matching', () => {
  it.each([
    ['spaces between words are ignored', [['the', ' end']], 'the end', 1],
    ['case matters', [['the end']], 'The End', 0],
    ['full-width letters match plain ones', [['A PDF reader']], 'ＰＤＦ', 1],
    ['a phrase split over two lines', [['The quick brown', 'fox jumps']], 'brown fox', 1],
    ['hits do not overlap', [['aaaa']], 'aa', 2],
  ])('%s', async (_, pages, query, count) => {
    const { final } = await search(pages, query)
    expect(final.hits).toHaveLength(count)
  })

  it('lists hits in page order, then text order, with offsets in the normalised text', async () => {
    const { final } = await search([['x ab ab'], ['nothing'], ['ab']], 'ab')
    expect(final.hits.map(({ page, at }) => [page, at])).toEqual([[1, 1], [1, 3], [3, 0]])
  })

  it('a query of white space only searches nothing and reports nothing', async () => {
    const { reports, job } = await search([['a b']], ' \u3000\n')
    expect(reports).toEqual([])
    expect(job.ctrl.read).toEqual([])
  })

  it('shows a line break joined in the preview', async () => {
    const { final } = await search([['The quick brown', 'fox jumps']], 'brown fox')
    expect(final.hits[0].preview).toBe('Thequick「brownfox」jumps')
  })
})

describe('previewOf', () => {
  const text = 'abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ'
  it.each([
    ['at the start: no leading ellipsis', 0, 3, '「abc」defghijklmnopqrs…'],
    ['in the middle: both', 20, 2, '…efghijklmnopqrst「uv」wxyz0123456789AB…'],
    ['near the end: no trailing ellipsis', 40, 2, '…yz0123456789ABCD「EF」GHIJ'],
    ['exactly 16 from both ends', 16, 14, 'abcdefghijklmnop「qrstuvwxyz0123」456789ABCDEFGHIJ'],
  ])('%s', (_, at, length, preview) => {
    expect(previewOf(text, at, length)).toBe(preview)
  })
})

describe('SearchJob reports and limits', () => {
  it('reports progress after every fifth page, then the final count', async () => {
    const pages = Array.from({ length: 12 }, (_, i) => [`page ${i + 1} word`])
    const { reports } = await search(pages, 'word')
    expect(reports.map(({ done, total, hits }) => [done, total, hits.length])).toEqual([
      [5, 12, 5],
      [10, 12, 10],
      [12, 12, 12],
    ])
  })

  it('stops at the 500th hit and still reports the end', async () => {
    const pages = [['x'.repeat(300)], ['x'.repeat(300)], ['x'.repeat(300)]]
    const { reports } = await search(pages, 'x')
    expect(reports).toHaveLength(1)
    expect(reports[0]).toMatchObject({ done: 3, total: 3 })
    expect(reports[0].hits).toHaveLength(hitLimit)
    expect(reports[0].hits.at(-1)).toMatchObject({ page: 2, at: 199 })
  })

  it('asks for page texts a fixed number of pages ahead, and for none past the 500th hit', async () => {
    const pages = Array.from({ length: 30 }, () => ['x'.repeat(300)])
    const { job } = await search(pages, 'x')
    expect(job.ctrl.read).toEqual(pageRange(1, 2 + textReadAhead))
  })

  it('lists hits in page order however the page texts arrive', async () => {
    const pages = Array.from({ length: 12 }, (_, i) => [`p${i + 1} hit`])
    const job = new SearchJob(fakeController(pages, { delayOf: (page) => (13 - page) * 2 }), 'hit')
    await job.run(() => {})
    expect(job.hits.map((hit) => hit.page)).toEqual(pageRange(1, 12))
  })

  it('a cancelled job asks for no further page and makes no further report', async () => {
    const pages = Array.from({ length: 30 }, () => ['hit'])
    const ctrl = fakeController(pages)
    const job = new SearchJob(ctrl, 'hit')
    const reports = []
    await job.run((hits, done) => {
      reports.push(done)
      job.cancel()
    })
    expect(reports).toEqual([5])
    expect(ctrl.read).toEqual(pageRange(1, 5 + textReadAhead))
  })

  it('a page asked for ahead that fails after the run has stopped is not reported', async () => {
    const pages = Array.from({ length: 12 }, () => ['x'.repeat(300)])
    const job = new SearchJob(fakeController(pages, { failOn: 4 }), 'x')
    const reports = []
    await job.run((hits, done) => reports.push([hits.length, done]))
    expect(reports).toEqual([[hitLimit, 12]])
    // An unhandled rejection of page 4's read would fail this test file.
    await new Promise((resolve) => setTimeout(resolve, 10))
  })

  it('a page whose text cannot be read ends the run without a final report', async () => {
    const pages = Array.from({ length: 7 }, () => ['hit'])
    const job = new SearchJob(fakeController(pages, { failOn: 6 }), 'hit')
    const reports = []
    await expect(job.run((hits, done) => reports.push([hits.length, done]))).rejects.toThrow('no text')
    expect(reports).toEqual([[5, 5]])
    expect(job.hits).toHaveLength(5)
  })
})

describe('SearchJob over a long document, with a copy on a second worker', () => {
  // The controller of a long document whose copy opens after `copyDelay` ms
  // (null: no copy); the copy reads pages as the document does, or fails
  // on `copyFailsOn`.
  function withCopy(pages, { copyDelay = 0, copyFailsOn, noCopy } = {}) {
    const ctrl = fakeController(pages, { delayOf: () => 1 })
    const copy = { close: vi.fn(), read: [] }
    ctrl.copy = copy
    ctrl.openCopy = vi.fn(async () => {
      await new Promise((resolve) => setTimeout(resolve, copyDelay))
      return noCopy ? null : copy
    })
    ctrl.getPageIndexFrom = async (from, page) => {
      expect(from).toBe(copy)
      copy.read.push(page)
      await new Promise((resolve) => setTimeout(resolve, 1))
      if (page === copyFailsOn) throw new Error('copy stalled')
      return buildTextIndex(pages[page - 1])
    }
    return ctrl
  }
  const longDocument = (n = 120) => Array.from({ length: n }, (_, i) => [`page ${i + 1} hit`])

  it('reads pages through both, lists the same hits in page order, and destroys the copy at the end', async () => {
    const pages = longDocument()
    const ctrl = withCopy(pages)
    const job = new SearchJob(ctrl, 'hit')
    await job.run(() => {})
    expect(job.hits.map((hit) => hit.page)).toEqual(pageRange(1, pages.length))
    expect(ctrl.copy.read.length).toBeGreaterThan(pages.length / 4)
    expect([...ctrl.read, ...ctrl.copy.read].sort((a, b) => a - b)).toEqual(pageRange(1, pages.length))
    expect(ctrl.copy.close).toHaveBeenCalledOnce()
  })

  it('a page the copy fails is read by the document, and the copy is asked for no more', async () => {
    const pages = longDocument()
    const ctrl = withCopy(pages, { copyFailsOn: 30 })
    const job = new SearchJob(ctrl, 'hit')
    await job.run(() => {})
    expect(job.hits).toHaveLength(pages.length)
    expect(ctrl.read).toContain(30)
    expect(Math.max(...ctrl.copy.read)).toBeLessThan(30 + 2 * textReadAhead + 1)
    expect(ctrl.copy.close).toHaveBeenCalledOnce()
  })

  it.each([
    ['a cancelled run', (job) => job.cancel()],
    ['a run that failed', null],
  ])('%s destroys the copy, and a copy that opens after the run has ended too', async (_, onReport) => {
    const pages = longDocument()
    for (const copyDelay of [0, 200]) {
      const ctrl = withCopy(pages, { copyDelay })
      if (!onReport) ctrl.getPageIndex = async () => Promise.reject(new Error('no text'))
      const job = new SearchJob(ctrl, 'hit')
      await job.run(() => onReport(job)).catch(() => {})
      await new Promise((resolve) => setTimeout(resolve, copyDelay + 20))
      expect(ctrl.copy.close).toHaveBeenCalledOnce()
    }
  })

  it('a short document, or one without a copy, is read by the document alone', async () => {
    const short = withCopy(longDocument(copyFromPages - 1))
    await new SearchJob(short, 'hit').run(() => {})
    expect(short.openCopy).not.toHaveBeenCalled()
    const none = withCopy(longDocument(), { noCopy: true })
    const job = new SearchJob(none, 'hit')
    await job.run(() => {})
    expect(job.hits).toHaveLength(120)
    expect(none.read).toEqual(pageRange(1, 120))
  })

  it.each([
    ['0', 0, false],
    [String(copyFromPages - 1), copyFromPages - 1, false],
    [String(copyFromPages), copyFromPages, true],
  ])('with the text of all but %s pages known, a copy is opened: %s', async (_, unread, copied) => {
    const ctrl = withCopy(longDocument())
    ctrl.pagesWithoutText = () => unread
    const job = new SearchJob(ctrl, 'hit')
    await job.run(() => {})
    expect(job.hits).toHaveLength(120)
    expect(ctrl.openCopy.mock.calls.length > 0).toBe(copied)
  })
})

describe('stepIndex', () => {
  it.each([
    ['forward from none', -1, 1, 5, 0],
    ['back from none', -1, -1, 5, 3],
    ['back from none with one hit', -1, -1, 1, 0],
    ['forward wraps to the first', 4, 1, 5, 0],
    ['back wraps to the last', 0, -1, 5, 4],
    ['forward', 1, 1, 5, 2],
  ])('%s', (_, current, direction, count, expected) => {
    expect(stepIndex(current, direction, count)).toBe(expected)
  })
})
