// Full-text search over a document's normalised page text: the same text and
// the same normalisation that highlight anchoring uses, so a phrase matches
// whatever spacing or line breaks the PDF put between its words.
import { normalizeText } from '../annotations/text.js'
import { PageTextReader } from './page-text-reader.js'

export { copyFromPages, textReadAhead } from './page-text-reader.js'

export const hitLimit = 500
export const previewContext = 16
export const reportEvery = 5

const yieldToEventLoop = () => new Promise((resolve) => setTimeout(resolve, 0))

export function previewOf(text, at, length) {
  const left = Math.max(0, at - previewContext)
  const right = Math.min(text.length, at + length + previewContext)
  return (
    (left > 0 ? '…' : '') +
    text.slice(left, at) +
    '「' +
    text.slice(at, at + length) +
    '」' +
    text.slice(at + length, right) +
    (right < text.length ? '…' : '')
  )
}

// Appends the page's hits to `hits` (non-overlapping, in text order) until
// the list is full.
export function collectPageHits(text, needle, page, hits) {
  let from = 0
  while (hits.length < hitLimit) {
    const at = text.indexOf(needle, from)
    if (at === -1) return
    hits.push({ page, at, preview: previewOf(text, at, needle.length) })
    from = at + needle.length
  }
}

// One run over every page of a controller's document. Cancellation is looked
// at when a page starts, so a cancelled job may still report once; whoever
// listens must drop reports of a job it has replaced.
export class SearchJob {
  constructor(ctrl, query) {
    this.ctrl = ctrl
    this.query = query
    this.cancelled = false
    this.hits = []
  }

  cancel() {
    this.cancelled = true
  }

  // report(hits, pagesDone, totalPages). A page whose text cannot be read
  // ends the run with that failure and no final report.
  async run(report) {
    const needle = normalizeText(this.query)
    if (!needle) return
    const total = this.ctrl.numPages
    const reader = new PageTextReader(this.ctrl)
    try {
      for (let page = 1; page <= total; page++) {
        if (this.cancelled) return
        reader.askFrom(page)
        const { text } = await reader.take(page)
        collectPageHits(text, needle, page, this.hits)
        if (page % reportEvery === 0) {
          report(this.hits, page, total)
          await yieldToEventLoop()
        }
        if (this.hits.length >= hitLimit) break
      }
      report(this.hits, total, total)
    } finally {
      reader.close()
    }
  }
}

// The index `direction` steps away from `current`, wrapping at both ends;
// from no selection (-1) forward is the first hit.
export function stepIndex(current, direction, count) {
  return (((current + direction + count) % count) + count) % count
}
