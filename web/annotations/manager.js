// One document's annotations: the sidecar text as last read or written and
// the list parsed from it. Every change reads the sidecar as it is on disk
// at that moment (another editor or a sync tool may have changed it since),
// applies itself to that text, writes the whole file through the native
// store and re-reads the list from the text that was written.
import { getBackend } from '../bridge/backend.js'
import { adjacentSidecarPath, isFallbackCopy, lastPathSegment } from '../bridge/path-name.js'
import { translate } from '../state/i18n.js'
import { errorText } from '../state/error-text.js'
import { makeAnchorContext, splitsSurrogatePair, trimWhiteSpace } from './text.js'
import {
  deleteAnnotation, idsInSidecar, newAnnotId, parseSidecar, stripPrivate, upsertAnnotation, wellFormedAnnotation,
} from './sidecar.js'
import { combinedNotes, mergeFallbackCopy } from './fallback-entries.js'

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

// The adjacent text a read's answer is built from: the fallback copy's
// recorded base while that copy is in use, else the adjacent text itself.
function adjacentBaseOf(content) {
  return typeof content.basedOn === 'string' ? content.basedOn : content.text
}

// Rectangles that share some area; the corners may come in either order.
function overlaps(a, b) {
  const apart = (a1, a2, b1, b2) => Math.max(a1, a2) <= Math.min(b1, b2) || Math.max(b1, b2) <= Math.min(a1, a2)
  return !apart(a.x1, a.x2, b.x1, b.x2) && !apart(a.y1, a.y2, b.y1, b.y2)
}

// An entry covers a passage picked again when it stands on the same page
// with the same text and its rectangles overlap the new ones. An entry
// kept in private form has no text to compare: its rectangles must then
// be the same.
function covers(entry, record) {
  const [a, b] = [entry.anchor, record.anchor]
  if (entry.orphan || a.page !== b.page || a.text !== b.text) return false
  if (a.text === undefined) return JSON.stringify(a.quads) === JSON.stringify(b.quads) && a.quads.length > 0
  return a.quads.some((q) => b.quads.some((r) => overlaps(q, r)))
}

// The cut never splits a character.
export function excerptOf(text) {
  if (text.length <= excerptLimit) return text
  return text.slice(0, splitsSurrogatePair(text, excerptLimit) ? excerptLimit - 1 : excerptLimit) + '…'
}

// The sidecar's file name for a message when no read has reported its
// location yet.
export function sidecarFileName(pdfPath) {
  return lastPathSegment(adjacentSidecarPath(pdfPath))
}

// The note to write when an edit that began from `startedFrom` saves
// `typed` and the file's entry holds `current`: another writer's change made
// meanwhile is never overwritten unseen; both texts are kept, as the merge of
// a fallback copy keeps them. An edit that changed nothing leaves theirs.
export function noteToSave(current, typed, startedFrom) {
  if (startedFrom === undefined || current === startedFrom || current === typed) return { note: typed, bothKept: false }
  if (typed === startedFrom) return { note: current, bothKept: false }
  const note = combinedNotes(typed, current)
  return { note, bothKept: note !== typed }
}

export class AnnotManager {
  constructor(pdfPath, pdfName, stripExcerpts, backend = null) {
    this.pdfPath = pdfPath
    this.stripExcerpts = stripExcerpts
    this.meta = { version: 1, pdfName }
    this.annotations = []
    this.sidecarLocation = ''
    // Why the native store keeps the entries away from the PDF, when it
    // says: "pdf-folder-changed" (the folder no longer holds the PDF opened).
    this.elsewhere = ''
    this.text = ''
    // The adjacent text that `text` was built from, as the last read gave
    // it; each write names it, so that a fallback copy records what was
    // merged rather than what the adjacent file holds by then.
    this.adjacentBase = ''
    // Files the native store could not read and moved aside rather than
    // write over them, with where each now lies: [{ path, reason }]. The
    // list grows for the manager's life; onKeptAside hears of each as it
    // comes, and the followers are told.
    this.keptAside = []
    this.onKeptAside = () => {}
    this.onChange = () => {}
    // Entries whose note another writer changed while it was being edited
    // here, saved with both texts: the notes list says so. Replaced, never
    // changed in place.
    this.bothKept = new Set()
    // Who else follows the list (the sidebar's copy), told after onChange.
    this.followers = new Set()
    // Where the notes files are read and written: the one given (tests), or
    // the page's own.
    this.backend = backend ?? getBackend()
    // Operations run one after another, each starting from the text the one
    // before it wrote: a second colour picked or a note saved while a write
    // is in flight would otherwise be overwritten by it.
    this.queue = Promise.resolve()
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

  // What the native store answered, as the one text the list is read from: a
  // fallback copy given beside a changed adjacent file is merged with it, and
  // the entries are then still where that copy is, until a write lands beside
  // the PDF.
  async readAnswer() {
    const content = await this.backend.readSidecar(this.pdfPath)
    if (Array.isArray(content.keptAside) && content.keptAside.length > 0) this.reportKeptAside(content.keptAside)
    this.adjacentBase = adjacentBaseOf(content)
    this.elsewhere = typeof content.elsewhere === 'string' ? content.elsewhere : ''
    if (typeof content.fallback !== 'string') return content
    const text = mergeFallbackCopy({
      adjacent: content.text,
      copy: content.fallback,
      base: content.fallbackBase,
      pdfPath: this.pdfPath,
      labels: currentSidecarLabels(),
    })
    const location = typeof content.fallbackLocation === 'string' ? content.fallbackLocation : content.location
    return { ...content, text, location }
  }

  reportKeptAside(files) {
    this.keptAside = [...this.keptAside, ...files]
    this.onKeptAside(files)
    for (const follower of this.followers) follower(this.annotations)
  }

  load() {
    return this.serially(async () => {
      const content = await this.readAnswer()
      this.text = content.text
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
    const content = await this.readAnswer()
    const text = content.text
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

  // Names the file that was refused and why. A read takes the notes file
  // beside the PDF whenever one is there, so a refusal is about that file,
  // even while the entries were shown from the fallback copy, unless the
  // text names the copy itself.
  unreadableText(failure) {
    const msg = errorText(failure)
    const aboutAdjacent = isFallbackCopy(this.sidecarLocation) && !msg.includes(this.sidecarLocation)
    const file = aboutAdjacent ? sidecarFileName(this.pdfPath) : this.fileName()
    return translate('app.sidecarUnreadable', { file, msg })
  }

  fileName() {
    return lastPathSegment(this.sidecarLocation) || sidecarFileName(this.pdfPath)
  }

  // One passage, one entry: a passage an entry of the file already covers
  // (picked twice, or again after other picks) changes that entry's colour.
  addFromSelection(sel, color, note = '') {
    return this.serially(async () => {
      await this.readBeforeChange()
      const ctx = makeAnchorContext(sel.pre, sel.text, sel.post)
      let record = wellFormedAnnotation({
        id: newAnnotId(idsInSidecar(this.text)),
        anchor: { page: sel.page, quads: sel.quads, pre: ctx.pre, post: ctx.post, text: ctx.text },
        excerpt: excerptOf(sel.text),
        note,
        color,
        createdAt: new Date().toISOString(),
      })
      if (this.stripExcerpts) record = stripPrivate(record)
      const covering = this.annotations.findIndex((entry) => covers(entry, record))
      if (covering >= 0) return this.recolor(covering, color)
      await this.writeNow(upsertAnnotation(this.text, record, this.pdfPath, this.meta, currentSidecarLabels()))
      this.reread()
      return record
    })
  }

  // `index`: the entry's place in the list; entries sharing its id (a
  // section copied by hand) are told apart by their order.
  async recolor(index, color) {
    const entry = this.annotations[index]
    const recoloured = { ...entry, color }
    if (entry.color === color) return recoloured
    const nth = this.annotations.slice(0, index).filter((a) => a.id === entry.id).length
    await this.writeNow(upsertAnnotation(this.text, recoloured, this.pdfPath, this.meta, currentSidecarLabels(), nth))
    this.reread()
    return recoloured
  }

  // `nth` tells apart sections that share an id (one copied by hand): the
  // nth entry with that id in the list, 0 for the first. `startedFrom`: the
  // note the edit began from, which the file's note is compared with.
  // Answers {note, other, bothKept}: the note written, and the other
  // writer's note when both were kept.
  updateNote(id, note, nth = 0, startedFrom = undefined) {
    return this.serially(async () => {
      await this.readBeforeChange()
      const entry = this.annotations.filter((a) => a.id === id)[nth]
      // Removed or renumbered in another editor meanwhile: the note is not
      // written anywhere else, and the caller keeps it for the user.
      if (!entry) {
        throw new Error(translate('app.entryGone', { file: this.fileName() }))
      }
      const saved = noteToSave(entry.note, note, startedFrom)
      await this.writeNow(upsertAnnotation(this.text, { ...entry, note: saved.note }, this.pdfPath, this.meta, currentSidecarLabels(), nth))
      const bothKept = new Set(this.bothKept)
      if (saved.bothKept) bothKept.add(id)
      else bothKept.delete(id)
      this.bothKept = bothKept
      this.reread()
      return { ...saved, other: entry.note }
    })
  }

  // A note of its own, on `page`, as a new entry without a highlight: what
  // was typed for an entry that is no longer in the file. It reads back as an
  // entry whose place is lost, which it is.
  addNote(note, page, excerpt = '') {
    return this.serially(async () => {
      await this.readBeforeChange()
      const record = wellFormedAnnotation({
        id: newAnnotId(idsInSidecar(this.text)),
        anchor: { page, quads: [], pre: '', post: '' },
        excerpt,
        note,
        color: 'yellow',
        createdAt: new Date().toISOString(),
        orphan: true,
      })
      await this.writeNow(upsertAnnotation(this.text, record, this.pdfPath, this.meta, currentSidecarLabels()))
      this.reread()
      return record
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
    this.sidecarLocation = await this.backend.writeSidecar(this.pdfPath, newText, this.adjacentBase)
    this.text = newText
  }

  reread() {
    this.annotations = parseSidecar(this.text).annotations
    this.changed()
  }
}
