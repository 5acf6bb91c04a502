// One document's annotations: the sidecar text as last read or written and
// the list parsed from it. Every change reads the sidecar as it is on disk
// at that moment (another editor or a sync tool may have changed it since),
// applies itself to that text, writes the whole file through the native
// store and re-reads the list from the text that was written.
import { getBackend } from '../bridge/backend.js'
import { lastPathSegment } from '../bridge/path-name.js'
import { translate } from '../state/i18n.js'
import { errorText } from '../state/error-text.js'
import { makeAnchorContext, splitsSurrogatePair, trimWhiteSpace } from './text.js'
import { deleteAnnotation, idsInSidecar, newAnnotId, parseSidecar, stripPrivate, upsertAnnotation } from './sidecar.js'
import { withFallbackEntries } from './fallback-entries.js'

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

// What the native store answered, as the one text the list is read from: a
// fallback copy given beside a changed adjacent file lends it the entries
// only it holds, and the next write carries them.
function sidecarTextOf(content) {
  return typeof content.fallback === 'string' ? withFallbackEntries(content.text, content.fallback) : content.text
}

// Two picks of the same passage (a double click on a swatch) are one pick.
function selectionKey(sel) {
  return JSON.stringify([sel.page, sel.text, sel.quads])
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
    // Who else follows the list (the sidebar's copy), told after onChange.
    this.followers = new Set()
    this.backend = backend
    // Operations run one after another, each starting from the text the one
    // before it wrote: a second colour picked or a note saved while a write
    // is in flight would otherwise be overwritten by it.
    this.queue = Promise.resolve()
    // The passage last picked and the entry it became, so that a second
    // pick of it changes that entry's colour instead of adding another.
    this.lastPick = null
  }

  get store() {
    return this.backend ?? getBackend()
  }

  serially(operation) {
    const result = this.queue.then(operation)
    this.queue = result.catch(() => {})
    return result
  }

  // Answers the function that stops following.
  follow(follower) {
    this.followers.add(follower)
    return () => this.followers.delete(follower)
  }

  // The viewer repaints asynchronously; its failures (a page whose text
  // cannot be read) are its own and must not fail the change that caused it,
  // nor keep the followers from hearing of it.
  changed() {
    try {
      const repaint = this.onChange(this.annotations)
      if (repaint && typeof repaint.catch === 'function') repaint.catch(() => {})
    } catch {
      // as above: the list is written and read; only its painting failed
    }
    for (const follower of this.followers) follower(this.annotations)
  }

  load() {
    return this.serially(async () => {
      const content = await this.store.readSidecar(this.pdfPath)
      this.text = sidecarTextOf(content)
      this.sidecarLocation = content.location
      this.annotations = entriesOf(this.text)
      this.changed()
    })
  }

  refresh() {
    return this.serially(() => this.readCurrent())
  }

  // Takes the sidecar as it is now. The location follows too: once a write
  // went to the fallback store, that copy is where the entries are.
  async readCurrent() {
    const content = await this.store.readSidecar(this.pdfPath)
    const text = sidecarTextOf(content)
    this.sidecarLocation = content.location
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
      throw new Error(this.unreadableText(failure))
    }
  }

  // Names the sidecar and why it could not be read.
  unreadableText(failure) {
    return translate('app.sidecarUnreadable', { file: this.fileName(), msg: errorText(failure) })
  }

  fileName() {
    return lastPathSegment(this.sidecarLocation) || sidecarFileName(this.pdfPath)
  }

  addFromSelection(sel, color, note = '') {
    return this.serially(async () => {
      await this.readBeforeChange()
      const key = selectionKey(sel)
      const picked = this.lastPick?.key === key ? this.annotations.find((a) => a.id === this.lastPick.record.id) : null
      if (picked) return this.recolor(picked, color, this.lastPick)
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
      this.lastPick = { key, record }
      this.reread()
      return record
    })
  }

  // The entry a repeated pick made stays the one entry; only its colour
  // follows the latest pick.
  async recolor(entry, color, pick) {
    if (entry.color === color) return pick.record
    await this.writeNow(upsertAnnotation(this.text, { ...entry, color }, this.pdfPath, this.meta, currentSidecarLabels()))
    pick.record = { ...pick.record, color }
    this.reread()
    return pick.record
  }

  // `nth` tells apart sections that share an id (one copied by hand): the
  // nth entry with that id in the list, 0 for the first.
  updateNote(id, note, nth = 0) {
    return this.serially(async () => {
      await this.readBeforeChange()
      const entry = this.annotations.filter((a) => a.id === id)[nth]
      // Removed or renumbered in another editor meanwhile: the note is not
      // written anywhere else, and the caller keeps it for the user.
      if (!entry) {
        throw new Error(translate('app.entryGone', { file: this.fileName() }))
      }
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

  async writeNow(newText) {
    this.sidecarLocation = await this.store.writeSidecar(this.pdfPath, newText)
    this.text = newText
  }

  reread() {
    this.annotations = parseSidecar(this.text).annotations
    this.changed()
  }
}
