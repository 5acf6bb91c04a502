import { describe, expect, it } from 'vitest'
import { buildTextIndex } from '../annotations/text.js'
import { SearchJob, hitLimit, previewOf, stepIndex, textReadAhead } from './search.js'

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
