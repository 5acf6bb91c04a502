// One document's annotations: the sidecar text as last read or written and
// the list parsed from it. Every change rewrites the whole sidecar through
// the native store and re-reads the list from the text that was written.
import { getBackend } from '../bridge/backend.js'
import { translate } from '../state/i18n.js'
import { makeAnchorContext, trimWhiteSpace } from './text.js'
import { deleteAnnotation, newAnnotId, parseSidecar, stripPrivate, upsertAnnotation } from './sidecar.js'

// Longest excerpt written into the file, in code units; the anchor keeps the
// whole selection.
const excerptLimit = 500

export function currentSidecarLabels() {
  return {
    annotations: translate('sc.annotations'),
    highlight: translate('sc.highlight'),
    jumpBack: translate('sc.jumpBack'),
  }
}

function entriesOf(text) {
  return trimWhiteSpace(text) ? parseSidecar(text).annotations : []
}

// A cut never splits a surrogate pair: half a character cannot be encoded
// as UTF-8, and the native store would refuse the whole sidecar text.
export function excerptOf(text) {
  if (text.length <= excerptLimit) return text
  const splitsPair = isHighSurrogate(text.charCodeAt(excerptLimit - 1)) && isLowSurrogate(text.charCodeAt(excerptLimit))
  return text.slice(0, splitsPair ? excerptLimit - 1 : excerptLimit) + '…'
}

const isHighSurrogate = (c) => c >= 0xd800 && c <= 0xdbff
const isLowSurrogate = (c) => c >= 0xdc00 && c <= 0xdfff

export class AnnotManager {
  constructor(pdfPath, pdfName, stripExcerpts, backend = null) {
    this.pdfPath = pdfPath
    this.stripExcerpts = stripExcerpts
    this.meta = { version: 1, pdfName }
    this.annotations = []
    this.sidecarLocation = ''
    this.text = ''
    this.onChange = () => {}
    this.backend = backend
    // Operations run one after another, each starting from the text the one
    // before it wrote: a second colour picked or a note saved while a write
    // is in flight would otherwise be overwritten by it.
    this.queue = Promise.resolve()
  }

  get store() {
    return this.backend ?? getBackend()
  }

  serially(operation) {
    const result = this.queue.then(operation)
    this.queue = result.catch(() => {})
    return result
  }

  // The viewer repaints asynchronously; its failures (a page whose text
  // cannot be read) are its own and must not fail the change that caused it.
  changed() {
    const repaint = this.onChange(this.annotations)
    if (repaint && typeof repaint.catch === 'function') repaint.catch(() => {})
  }

  load() {
    return this.serially(async () => {
      const { text, location } = await this.store.readSidecar(this.pdfPath)
      this.text = text
      this.sidecarLocation = location
      this.annotations = entriesOf(text)
      this.changed()
    })
  }

  refresh() {
    return this.serially(async () => {
      const { text } = await this.store.readSidecar(this.pdfPath)
      if (text === this.text) return
      this.text = text
      this.annotations = entriesOf(text)
      this.changed()
    })
  }

  addFromSelection(sel, color, note = '') {
    return this.serially(async () => {
      const ctx = makeAnchorContext(sel.pre, sel.text, sel.post)
      let record = {
        id: newAnnotId(),
        anchor: { page: sel.page, quads: sel.quads, pre: ctx.pre, post: ctx.post, text: ctx.text },
        excerpt: excerptOf(sel.text),
        note,
        color,
        createdAt: new Date().toISOString(),
      }
      if (this.stripExcerpts) record = stripPrivate(record)
      await this.writeNow(upsertAnnotation(this.text, record, this.pdfPath, this.meta, currentSidecarLabels()))
      this.reread()
      return record
    })
  }

  updateNote(id, note) {
    return this.serially(async () => {
      const entry = this.annotations.find((a) => a.id === id)
      if (!entry) return
      await this.writeNow(upsertAnnotation(this.text, { ...entry, note }, this.pdfPath, this.meta, currentSidecarLabels()))
      this.reread()
    })
  }

  remove(id) {
    return this.serially(async () => {
      await this.writeNow(deleteAnnotation(this.text, id))
      this.reread()
    })
  }

  write(newText) {
    return this.serially(() => this.writeNow(newText))
  }

  async writeNow(newText) {
    this.sidecarLocation = await this.store.writeSidecar(this.pdfPath, newText)
    this.text = newText
  }

  reread() {
    this.annotations = parseSidecar(this.text).annotations
    this.changed()
  }
}
