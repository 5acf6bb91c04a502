// One document's annotations: the sidecar text as last read or written and
// the list parsed from it. Every change reads the sidecar as it is on disk
// at that moment (another editor or a sync tool may have changed it since),
// applies itself to that text, writes the whole file through the native
// store and re-reads the list from the text that was written.
import { getBackend } from '../bridge/backend.js'
import { lastPathSegment } from '../bridge/path-name.js'
import { translate } from '../state/i18n.js'
import { errorText } from '../components/error-text.js'
import { makeAnchorContext, splitsSurrogatePair, trimWhiteSpace } from './text.js'
import { deleteAnnotation, idsInSidecar, newAnnotId, parseSidecar, stripPrivate, upsertAnnotation } from './sidecar.js'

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

// The cut never splits a character.
export function excerptOf(text) {
  if (text.length <= excerptLimit) return text
  return text.slice(0, splitsSurrogatePair(text, excerptLimit) ? excerptLimit - 1 : excerptLimit) + '…'
}

// The sidecar's file name for a message when no read has reported its
// location yet: the PDF's name without its last extension, then
// ".annotations.md", as the native store names it.
export function sidecarFileName(pdfPath) {
  const name = lastPathSegment(pdfPath)
  const dot = name.lastIndexOf('.')
  return (dot > 0 ? name.slice(0, dot) : name) + '.annotations.md'
}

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
    return this.serially(() => this.readCurrent())
  }

  // Takes the sidecar as it is now. The location follows too: once a write
  // went to the fallback store, that copy is where the entries are.
  async readCurrent() {
    const { text, location } = await this.store.readSidecar(this.pdfPath)
    this.sidecarLocation = location
    if (text === this.text) return
    this.text = text
    this.annotations = entriesOf(text)
    this.changed()
  }

  // Every change starts from the file on disk. A sidecar that exists but
  // cannot be read (not UTF-8, a read error) is never written over: the
  // change is refused and the file keeps its bytes.
  async readBeforeChange() {
    try {
      await this.readCurrent()
    } catch (failure) {
      throw new Error(translate('app.sidecarUnreadable', {
        file: lastPathSegment(this.sidecarLocation) || sidecarFileName(this.pdfPath),
        msg: errorText(failure),
      }))
    }
  }

  addFromSelection(sel, color, note = '') {
    return this.serially(async () => {
      await this.readBeforeChange()
      const ctx = makeAnchorContext(sel.pre, sel.text, sel.post)
      let record = {
        id: newAnnotId(idsInSidecar(this.text)),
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

  // `nth` tells apart sections that share an id (one copied by hand): the
  // nth entry with that id in the list, 0 for the first.
  updateNote(id, note, nth = 0) {
    return this.serially(async () => {
      await this.readBeforeChange()
      const entry = this.annotations.filter((a) => a.id === id)[nth]
      if (!entry) return
      await this.writeNow(upsertAnnotation(this.text, { ...entry, note }, this.pdfPath, this.meta, currentSidecarLabels(), nth))
      this.reread()
    })
  }

  remove(id, nth = 0) {
    return this.serially(async () => {
      await this.readBeforeChange()
      await this.writeNow(deleteAnnotation(this.text, id, nth))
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
