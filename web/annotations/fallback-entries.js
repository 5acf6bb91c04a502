// The fallback copy holds what the reader wrote while the file beside the PDF
// could not be written, and the native store keeps the adjacent text that
// copy was built from (its base). When the adjacent file has changed since
// (its owner, a sync tool), the two are merged entry by entry against that
// base, so that a deletion on one side is told from an addition on the other.
import { idsInSidecar, parseSidecar, serializeBlock, splitSections } from './sidecar.js'
import { trimWhiteSpace } from './text.js'

function headingId(section) {
  const [id] = idsInSidecar(section.header)
  return id ?? null
}

// One blank line between sections, as a new entry is appended.
function appendBlock(text, block) {
  if (!block.endsWith('\n')) block += '\n'
  const separator = text.endsWith('\n\n') ? '' : text.endsWith('\n') ? '\n' : '\n\n'
  return text + separator + block
}

// Without a known base: the adjacent text stands, and each entry only the
// fallback copy holds follows it, its section as that copy has it, in that
// copy's order. No entry of either side is lost.
export function withFallbackEntries(adjacentText, fallbackText) {
  if (!trimWhiteSpace(adjacentText)) return fallbackText
  const held = new Set(splitSections(adjacentText).map(headingId))
  let text = adjacentText
  for (const section of splitSections(fallbackText)) {
    const id = headingId(section)
    if (id === null || held.has(id)) continue
    text = appendBlock(text, fallbackText.slice(section.start, section.end))
  }
  return text
}

// id -> { entry, block } for the first section of each id: what the entry
// reads as, and its section's text.
function entriesById(text) {
  const byId = new Map()
  if (!trimWhiteSpace(text)) return byId
  const entries = parseSidecar(text).annotations
  const sections = splitSections(text).filter((section) => headingId(section) !== null)
  sections.forEach((section, i) => {
    const id = headingId(section)
    if (!byId.has(id)) byId.set(id, { entry: entries[i], block: text.slice(section.start, section.end) })
  })
  return byId
}

// Entries are compared as they read, so a section rewritten in another
// language's labels or with its lines re-wrapped by a tool is unchanged.
function sameEntry(a, b) {
  return JSON.stringify(a.entry) === JSON.stringify(b.entry)
}

// Changed on both sides: the copy's version, and the adjacent note too when
// it holds text that neither the base nor the copy has.
function bothChanged(mine, theirs, base, pdfPath, labels) {
  const note = mine.entry.note
  const other = theirs.entry.note
  if (!other || other === base?.entry.note || note.includes(other)) return mine.block
  const merged = { ...mine.entry, note: note ? note + '\n\n' + other : other }
  return serializeBlock(merged, pdfPath, labels)
}

// What becomes of an entry the adjacent text holds: null to delete it, else
// its new section text.
function mergedBlock(id, theirs, copy, base, pdfPath, labels) {
  const mine = copy.get(id)
  const was = base.get(id)
  if (!mine) return was && sameEntry(theirs, was) ? null : theirs.block
  if (sameEntry(mine, theirs)) return theirs.block
  if (was && sameEntry(mine, was)) return theirs.block
  if (was && sameEntry(theirs, was)) return mine.block
  return bothChanged(mine, theirs, was, pdfPath, labels)
}

// A new section takes the place of the old one with the old one's blank
// lines after it, so the sections around it stay one blank line apart.
function inPlaceOf(oldBlock, block) {
  const body = oldBlock.replace(/\n+$/, '')
  const tail = oldBlock.slice(body.length) || '\n'
  return block.replace(/\n+$/, '') + tail
}

// The merge of the adjacent text and the fallback copy against the base both
// came from: added on either side, kept; deleted on one side and unchanged on
// the other, deleted; changed on one side, that change; changed on both,
// the copy's version keeping the adjacent note's text. Without a base (an
// older copy recorded only a digest) nothing is deleted.
export function mergeFallbackCopy({ adjacent, copy, base, pdfPath, labels }) {
  if (typeof base !== 'string') return withFallbackEntries(adjacent, copy)
  let theirs, mine, was
  try {
    ;[theirs, mine, was] = [entriesById(adjacent), entriesById(copy), entriesById(base)]
  } catch {
    // A text the reader cannot parse is merged the way that loses nothing.
    return withFallbackEntries(adjacent, copy)
  }
  const sections = splitSections(adjacent)
  const headText = trimWhiteSpace(adjacent) ? adjacent : copy
  const headEnd = trimWhiteSpace(adjacent) ? sections[0]?.start ?? adjacent.length : splitSections(copy)[0]?.start ?? copy.length
  let text = headText.slice(0, headEnd)
  const seen = new Set()
  for (const section of sections) {
    const id = headingId(section)
    const block = adjacent.slice(section.start, section.end)
    if (id === null || seen.has(id)) {
      text += block
      continue
    }
    seen.add(id)
    const merged = mergedBlock(id, theirs.get(id), mine, was, pdfPath, labels)
    if (merged !== null) text += merged === block ? block : inPlaceOf(block, merged)
  }
  for (const [id, entry] of mine) {
    if (theirs.has(id)) continue
    const deletedThere = was.has(id) && sameEntry(entry, was.get(id))
    if (!deletedThere) text = appendBlock(text, entry.block)
  }
  return text
}
