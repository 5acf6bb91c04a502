// The fallback copy holds what the reader wrote while the file beside the PDF
// could not be written, and the native store keeps the adjacent text that
// copy was built from (its base). When the adjacent file has changed since
// (its owner, a sync tool), the two are merged entry by entry against that
// base, so that a deletion on one side is told from an addition on the other,
// and field by field within an entry, so that a heading retitled on one side
// and a note or colour changed on the other both stand.
//
// The texts come from files anyone may have written: everything here walks
// them by index, once, and builds the result from parts.
import { readEntries, upsertAnnotation } from './sidecar.js'
import { applyLayout, readLayout } from './sidecar-lines.js'
import { leadingWhiteSpaceLength } from './text.js'

const isBlank = (s) => leadingWhiteSpaceLength(s) === s.length

// Both texts of a note changed on two sides: the first, and the second after
// a blank line unless the first already holds it.
export function combinedNotes(first, second) {
  if (!second || first.includes(second)) return first
  return first ? first + '\n\n' + second : second
}

// A field changed on one side only takes that side's value; changed on both
// (or on an entry both sides added), `both` settles it, the copy's by default.
// `was` is undefined when the base has no such entry.
function mergedField(mine, theirs, was, both = (m) => m) {
  if (mine === theirs) return theirs
  if (was !== undefined && mine === was) return theirs
  if (was !== undefined && theirs === was) return mine
  return both(mine, theirs)
}

// What of an entry two sides compare. Entries are compared as they read, so
// a section rewritten with its lines re-wrapped by a tool is unchanged; the
// heading is the user's to retitle and is compared as a line of its own.
function fieldsOf(annotation, header) {
  const { anchor, excerpt, orphan } = annotation
  return { heading: header, note: annotation.note, color: annotation.color, place: JSON.stringify({ anchor, excerpt, orphan }) }
}
const fieldNames = ['heading', 'note', 'color', 'place']
const sameFields = (a, b) => fieldNames.every((name) => a[name] === b[name])

// id -> { annotation, header, fields, block } for the first section of each
// id in a text without byte-order mark and CRLF line ends.
function entriesById(body, entries = readEntries(body)) {
  const byId = new Map()
  for (const { id, annotation, section } of entries) {
    if (byId.has(id)) continue
    byId.set(id, { annotation, header: section.header, fields: fieldsOf(annotation, section.header), block: body.slice(section.start, section.end) })
  }
  return byId
}

// Where a text's line breaks end: the length without its final run of "\n".
function withoutFinalBreaks(s) {
  let end = s.length
  while (end > 0 && s.charCodeAt(end - 1) === 10) end--
  return end
}

// A new section takes the place of the old one with the old one's blank
// lines after it, so the sections around it stay one blank line apart.
function inPlaceOf(oldBlock, block) {
  const tail = oldBlock.slice(withoutFinalBreaks(oldBlock)) || '\n'
  return block.slice(0, withoutFinalBreaks(block)) + tail
}

// The text being built, in parts, with its last two characters at hand: a
// string still being joined is not asked for its end.
class TextParts {
  constructor(start = '') {
    this.parts = []
    this.last = ''
    this.add(start)
  }

  add(s) {
    if (!s) return
    this.parts.push(s)
    this.last = s.length >= 2 ? s.slice(-2) : (this.last + s).slice(-2)
  }

  // One blank line between sections, as a new entry is appended.
  append(block) {
    if (!this.last) this.add(block)
    else this.add((this.last === '\n\n' ? '' : this.last.endsWith('\n') ? '\n' : '\n\n') + block)
    if (!block.endsWith('\n')) this.add('\n')
  }

  text() {
    return this.parts.join('')
  }
}

// Without a known base: the adjacent text stands, and each entry only the
// fallback copy holds follows it, its section as that copy has it, in that
// copy's order. No entry of either side is lost.
export function withFallbackEntries(adjacentText, fallbackText) {
  const adjacent = readLayout(adjacentText)
  if (isBlank(adjacent.body)) return fallbackText
  const held = new Set(readEntries(adjacent.body).map((e) => e.id))
  const out = new TextParts(adjacent.body)
  for (const [id, entry] of entriesById(readLayout(fallbackText).body)) {
    if (!held.has(id)) out.append(entry.block)
  }
  return applyLayout(adjacent, out.text())
}

// The entry both sides hold, merged field by field: the adjacent section as
// it stands when the copy changed nothing there, the copy's when the adjacent
// side changed nothing, else the adjacent section rewritten with the merged
// note, colour and place under the merged heading.
function mergedEntry(theirs, mine, was, pdfPath, labels) {
  const f = {}
  for (const name of fieldNames) {
    f[name] = mergedField(mine.fields[name], theirs.fields[name], was?.fields[name], name === 'note' ? combinedNotes : undefined)
  }
  if (sameFields(f, theirs.fields)) return theirs.block
  if (sameFields(f, mine.fields)) return inPlaceOf(theirs.block, mine.block)
  const placed = f.place === mine.fields.place ? mine.annotation : theirs.annotation
  const { anchor, excerpt, orphan } = placed
  const entry = { ...theirs.annotation, anchor, excerpt, orphan, note: f.note, color: f.color }
  const rewritten = upsertAnnotation(theirs.block, entry, pdfPath, { version: 1, pdfName: '' }, labels)
  return inPlaceOf(theirs.block, f.heading + rewritten.slice(theirs.header.length))
}

// What becomes of an entry the adjacent text holds: null to delete it, else
// its section text.
function mergedBlock(theirs, mine, was, pdfPath, labels) {
  if (!mine) return was && sameFields(theirs.fields, was.fields) ? null : theirs.block
  return mergedEntry(theirs, mine, was, pdfPath, labels)
}

// The merge of the adjacent text and the fallback copy against the base both
// came from: added on either side, kept; deleted on one side and unchanged on
// the other, deleted; within an entry, each field changed on one side takes
// that change; a note changed on both keeps both texts, any other field the
// copy's. Without a base (an older copy recorded only a digest) nothing is
// deleted.
export function mergeFallbackCopy({ adjacent, copy, base, pdfPath, labels }) {
  if (typeof base !== 'string') return withFallbackEntries(adjacent, copy)
  const [theirText, myText, baseText] = [adjacent, copy, base].map(readLayout)
  let theirEntries, theirs, mine, was
  try {
    theirEntries = readEntries(theirText.body)
    theirs = entriesById(theirText.body, theirEntries)
    ;[mine, was] = [myText, baseText].map((layout) => entriesById(layout.body))
  } catch {
    // A text the reader cannot parse is merged the way that loses nothing.
    return withFallbackEntries(adjacent, copy)
  }
  const out = new TextParts()
  const outer = isBlank(theirText.body) ? myText : theirText
  if (outer === myText) {
    // Nothing beside the PDF: the copy's title and meta comment head the text.
    const [first] = readEntries(myText.body)
    out.add(myText.body.slice(0, first ? first.section.start : myText.body.length))
  } else {
    const body = theirText.body
    const seen = new Set()
    let at = 0
    for (const { id, section } of theirEntries) {
      out.add(body.slice(at, section.start))
      at = section.end
      const block = body.slice(section.start, section.end)
      if (seen.has(id)) {
        out.add(block)
        continue
      }
      seen.add(id)
      const merged = mergedBlock(theirs.get(id), mine.get(id), was.get(id), pdfPath, labels)
      if (merged !== null) out.add(merged)
    }
    out.add(body.slice(at))
  }
  for (const [id, entry] of mine) {
    if (theirs.has(id)) continue
    const deletedThere = was.has(id) && sameFields(entry.fields, was.get(id).fields)
    if (!deletedThere) out.append(entry.block)
  }
  return applyLayout(outer, out.text())
}
