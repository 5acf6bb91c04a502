// The sidecar Markdown file: one section per highlight, readable in any
// Markdown editor, with the application's own data kept in HTML comments
// that viewers hide. Everything here is a pure text function; the annotation
// manager does the reading and writing.
//
// A section belongs to its entry from the heading down to the entry's own
// anchor comment (or its back link when it has none); rewriting or deleting
// an entry rebuilds only that part, below its heading line, which stays as
// the user left it. What a user wrote there that is not the entry's own
// structure (links of their own, words beside the back link, another entry's
// anchor comment, a comment that no longer parses) and what follows the
// entry up to the next heading survive every rewrite.
//
// Notes and excerpts are written so that none of their lines reads as the
// file's structure, and read back as typed (sidecar-lines.js). The file's
// byte-order mark and CRLF line ends are taken off before the text is
// worked on and put back on every rewrite.
//
// Lengths and offsets are UTF-16 code units throughout. Lines end at "\n",
// "\r\n" or "\r" alone, as the writer and Markdown end them.
//
// The file may be anything a user or a program wrote, so no pattern here is
// tried at every start of something that may never end: comment bodies are
// matched by classes that stop at "<" or ">", anchor comments are scanned
// by index, and lines are looked at by index too: a run of lines that need
// no closer look (blank lines, spaces, words, quote lines) is read as one
// piece, never as one string per line. Reading stays linear in the size of
// the text, and costs little per line.

import { leadingWhiteSpaceLength, trimWhiteSpace, whiteSpaceChars } from './text.js'
import {
  applyLayout, escapeComments, escapedNote, isBlankText, leadingBlankLinesLength, linePieces, linesAsWritten,
  quotedExcerpt, readLayout, runText, trimNoteEnd, unescapeComments, unescapeNoteLine,
} from './sidecar-lines.js'
import { forEachLineStartingWith, isLineEnd, lineEndAfter, withLineFeeds } from './text-lines.js'

export const defaultSidecarLabels = Object.freeze({
  annotations: '批注',
  highlight: '高亮',
  jumpBack: '跳回原文',
})

// The colour every entry has unless its anchor comment names another one;
// it is never written, so files of yellow highlights carry no colour at all.
const defaultColor = 'yellow'
export const highlightColors = ['yellow', 'green', 'blue', 'pink']

// White space as the annotation code understands it: the set text
// normalisation removes, spelled out as regular-expression classes so the
// patterns do not depend on the engine's idea of \s.
export const whiteSpaceClass = `[${whiteSpaceChars}]`
const S = whiteSpaceClass
const NS = `[^${whiteSpaceChars}]`

// The meta attributes hold no "<" or ">" (the name is percent-encoded).
const metaPattern = new RegExp(`<!--${S}*quenfel:meta${S}+v1([^<>]*?)-->`)
const digestPattern = /pdf-sha256=([0-9a-f]+)/
const namePattern = new RegExp(`name=(${NS}+)`)
// Tried on one line at a time.
const titlePattern = new RegExp(`^#${S}*《([^》]*)》`)
// An anchor comment up to the "{" that opens its JSON, tried where a "<!--"
// stands; the JSON's end is found by anchorCommentsIn.
const anchorHead = new RegExp(`<!--${S}*quenfel:anchor${S}+([A-Za-z0-9_-]+)${S}+\\{`, 'y')
const anchorClose = new RegExp(`\\}${S}*-->`, 'y')
const idPattern = new RegExp(`<!--${S}*quenfel:id${S}+([A-Za-z0-9_-]+)${S}*-->`)
const headerPagePattern = /p\.(\d+)/
const backLinkPattern = /^\[[^\]]*\]\(quenfel:\/\//
// A back link naming its highlight: the id is the link's last parameter, and
// ids hold no ")", so "annot=<id>)" ends the link even in a path with ")".
const namedBackLinkPattern = /^\[[^\]]*\]\(quenfel:\/\/\S*?[?&]annot=([A-Za-z0-9_-]+)\)/
const anchorLinePattern = new RegExp(`<!--${S}*quenfel:anchor`)
const anchorStartPattern = new RegExp(`<!--${S}*quenfel:anchor(?:${S}+([A-Za-z0-9_-]+))?`, 'g')
const idCommentPattern = new RegExp(idPattern.source, 'g')
const isBlank = (s) => leadingWhiteSpaceLength(s) === s.length

const idAlphabet = 'abcdefghijklmnopqrstuvwxyz0123456789'

// `taken`: ids already in the file (idsInSidecar), which a new id must not
// repeat: a repeated id would make the new entry replace the old one.
export function newAnnotId(taken = new Set()) {
  for (;;) {
    let id = ''
    for (let i = 0; i < 6; i++) id += idAlphabet[Math.floor(Math.random() * idAlphabet.length)]
    if (!taken.has(id)) return id
  }
}

// Every id the text names, in a heading or in an anchor comment.
export function idsInSidecar(text) {
  const ids = new Set()
  for (const m of text.matchAll(idCommentPattern)) ids.add(m[1])
  for (const m of text.matchAll(anchorStartPattern)) if (m[1]) ids.add(m[1])
  return ids
}

// encodeURIComponent keeps exactly A-Z a-z 0-9 - _ . ! ~ * ' ( ) and writes
// every other UTF-8 byte as %XX, so one decoding gives the path back.
export function buildDeepLink(pdfPath, page, id) {
  return `quenfel://open?file=${encodeURIComponent(pdfPath)}&page=${page}&annot=${id}`
}

export function metaComment(meta) {
  const digest = meta.pdfSha256 ? ` pdf-sha256=${meta.pdfSha256}` : ''
  return `<!-- quenfel:meta v1${digest} name=${encodeURIComponent(meta.pdfName)} -->`
}

export function anchorComment(annotation) {
  return `<!-- quenfel:anchor ${annotation.id} ${anchorJson(annotation)} -->`
}

// Compact JSON with a fixed key order. A colour other than yellow rides
// along as a last key so a picked colour survives re-reading the file.
function anchorJson(annotation) {
  const a = annotation.anchor
  let json = `{"page":${jsonNumber(a.page)},"quads":[${a.quads.map(quadJson).join(',')}]`
  json += `,"pre":${jsonString(a.pre ?? '')},"post":${jsonString(a.post ?? '')}`
  if (a.text !== undefined) json += `,"text":${jsonString(a.text)}`
  if (annotation.color && annotation.color !== defaultColor) json += `,"color":${jsonString(annotation.color)}`
  return json + '}'
}

function quadJson(q) {
  return `{"x1":${jsonNumber(q.x1)},"y1":${jsonNumber(q.y1)},"x2":${jsonNumber(q.x2)},"y2":${jsonNumber(q.y2)}}`
}

// Shortest round-trip form; integral values never use an exponent.
function jsonNumber(v) {
  if (!Number.isFinite(v)) return 'null'
  if (Number.isInteger(v)) return Math.abs(v) < 1e21 ? String(v) : BigInt(v).toString()
  return String(v)
}

// Escapes only what JSON requires, plus four characters that would break
// the comment on reading: ">" (a "}-->" inside a string would end the
// comment early), "<" (a selected "<!-- quenfel:anchor" would read as a
// comment of its own) and the two Unicode line separators (the comment must
// stay on one line). All four still parse back to the same text.
function jsonString(s) {
  let out = '"'
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i)
    if (c === 0x22) out += '\\"'
    else if (c === 0x5c) out += '\\\\'
    else if (c === 0x08) out += '\\b'
    else if (c === 0x0c) out += '\\f'
    else if (c === 0x0a) out += '\\n'
    else if (c === 0x0d) out += '\\r'
    else if (c === 0x09) out += '\\t'
    else if (c < 0x20 || c === 0x3c || c === 0x3e || c === 0x2028 || c === 0x2029) out += '\\u' + c.toString(16).padStart(4, '0')
    else out += s[i]
  }
  return out + '"'
}

export function serializeBlock(annotation, pdfPath, labels = defaultSidecarLabels) {
  return sectionText(annotation, pdfPath, labels, [])
}

// `kept`: lines of the old section carried over unchanged, after the anchor.
// `heading`: the old section's heading line. Nothing a rewrite changes shows
// in it (the colour lives in the anchor comment), so a heading the user
// retitled stays exactly as they wrote it.
// An entry read back without a usable anchor gets no invented one: it stays
// marked as lost, and its broken comment (among the kept lines) stays as the
// user left it.
// The quote, the note and the back link are blocks of their own in any
// Markdown viewer: a blank line after the quote (a line right after it would
// continue it) and after the note (the link would join its last paragraph).
function sectionText(entry, pdfPath, labels, kept, heading = null) {
  const annotation = wellFormedAnnotation(entry)
  const page = annotation.anchor.page
  const parts = [heading ?? `## p.${page} — ${labels.highlight} <!-- quenfel:id ${annotation.id} -->`]
  if (annotation.excerpt) parts.push(quotedExcerpt(annotation.excerpt), '')
  const note = annotation.note ?? ''
  if (!isBlankText(note)) parts.push(escapedNote(note), '')
  parts.push(`[${labels.jumpBack}](${buildDeepLink(pdfPath, page, annotation.id)})`)
  if (!annotation.orphan) parts.push(anchorComment(annotation))
  // Concatenated, not pushed as arguments: there may be more kept lines
  // than a call takes arguments.
  return parts.concat(kept).join('\n') + '\n'
}

// Text that is not well-formed UTF-16 (half a surrogate pair, from a PDF's
// text or a paste) cannot be stored as UTF-8: every lone surrogate becomes
// U+FFFD before anything of it is written.
export function wellFormedAnnotation(annotation) {
  const anchor = { ...annotation.anchor }
  for (const key of ['pre', 'post', 'text']) if (key in anchor) anchor[key] = wellFormed(anchor[key])
  return { ...annotation, anchor, excerpt: wellFormed(annotation.excerpt), note: wellFormed(annotation.note) }
}

const wellFormed = (s) => (typeof s === 'string' ? s.toWellFormed() : s)

// Every form of line break a reader or an editor may take as one.
const nameLineBreak = /\r\n|[\r\n\u0085\u2028\u2029]/g

// The PDF's name as the title shows it: one line, whatever the name holds,
// so that no name can start a section or change the file's line ends, and
// without a data comment that would be read before the meta line. The meta
// line keeps the exact name.
function titleLineName(pdfName) {
  return escapeComments(pdfName.replace(nameLineBreak, ' '))
}

export function serializeSidecar(doc, pdfPath, labels = defaultSidecarLabels) {
  const lines = [`# 《${titleLineName(doc.meta.pdfName)}》${labels.annotations}`, metaComment(doc.meta), '']
  for (const annotation of doc.annotations) lines.push(serializeBlock(annotation, pdfPath, labels))
  return lines.join('\n')
}

export function parseSidecar(file) {
  const text = readLayout(file).body
  return { meta: parseMeta(text), annotations: readEntries(text).map((e) => e.annotation) }
}

// Each entry of a text without byte-order mark and CRLF line ends
// (readLayout), in file order, with the stretch of text it is read from:
// {id, annotation, section}.
export function readEntries(text) {
  const anchors = parseAnchors(text)
  const entries = []
  for (const { id, section } of entrySections(text)) {
    const entry = readEntry(section.body, id)
    // A copied section keeps the anchor comment it carries; one without a
    // usable comment of its own takes the last one found anywhere.
    const stored = entry.anchor ?? anchors.get(id)
    const { excerpt, note } = entry
    let annotation
    if (stored) {
      annotation = { id, anchor: stored.anchor, excerpt, note, color: stored.color, createdAt: '', orphan: false }
    } else {
      const pageMatch = headerPagePattern.exec(section.header)
      const anchor = { page: pageMatch ? parseInt(pageMatch[1], 10) : 0, quads: [], pre: '', post: '' }
      annotation = { id, anchor, excerpt, note, color: defaultColor, createdAt: '', orphan: true }
    }
    entries.push({ id, annotation, section })
  }
  return entries
}

function parseMeta(text) {
  const meta = { version: 1, pdfName: '' }
  const m = metaPattern.exec(text)
  if (m) {
    const attrs = m[1]
    const digest = digestPattern.exec(attrs)
    if (digest) meta.pdfSha256 = digest[1]
    const name = namePattern.exec(attrs)
    if (name) meta.pdfName = decodeMetaName(name[1])
  }
  if (!meta.pdfName) meta.pdfName = titleName(text) ?? ''
  return meta
}

// The name between the brackets of the first title line.
function titleName(text) {
  let name = null
  forEachLineStartingWith(text, '#', (start, end) => {
    name = titlePattern.exec(text.slice(start, end))?.[1] ?? null
    return name !== null
  })
  return name
}

// A hand-edited name such as "100%.pdf" is not valid percent-encoding. The
// name is only a record of the PDF, so it is taken as written: failing here
// would refuse to open the document, or report a write that landed as failed.
function decodeMetaName(value) {
  try {
    return decodeURIComponent(value)
  } catch {
    return value
  }
}

// Every anchor comment in the file, wherever it stands; a later comment for
// the same id wins, one that does not parse (or has no usable shape) is
// skipped so the entry falls back to an orphan instead of breaking readers.
function parseAnchors(text) {
  const anchors = new Map()
  for (const comment of anchorCommentsIn(text)) {
    const stored = storedAnchor(comment.json)
    if (stored) anchors.set(comment.id, stored)
  }
  return anchors
}

// The anchor comments of a text, in order: {index, end, id, json}. A
// comment's JSON runs from the "{" after its id to the first "}" on that
// line that optional white space and "-->" follow; the next comment is
// looked for after its end. The search for a "}" is shared by the comment
// starts that come before it, so a text full of starts that never end
// is still read in one pass.
export function anchorCommentsIn(text) {
  const comments = []
  const closeAfter = jsonCloser(text)
  for (let at = text.indexOf('<!--'); at !== -1;) {
    anchorHead.lastIndex = at
    const head = anchorHead.exec(text)
    const close = head && closeAfter(anchorHead.lastIndex)
    if (!close) {
      at = text.indexOf('<!--', at + 1)
      continue
    }
    const open = anchorHead.lastIndex - 1
    comments.push({ index: at, end: close.end, id: head[1], json: text.slice(open, close.brace + 1) })
    at = text.indexOf('<!--', close.end)
  }
  return comments
}

// (from) => {brace, end} | null: the first "}" at or after `from`, before
// the end of its line, that closes a comment, and the offset after that
// comment's "-->". Asked with growing offsets; an answer still true for a
// later offset is given again without a new search, so each part of the
// text is searched once.
function jsonCloser(text) {
  let asked = -1
  let answer = null
  let lineEnd = -1
  return (from) => {
    if (asked >= 0 && (answer ? answer.brace >= from : from <= lineEnd)) return answer
    asked = from
    answer = null
    let at = from
    for (; at < text.length && text[at] !== '\n' && text[at] !== '\r'; at++) {
      if (text[at] !== '}') continue
      anchorClose.lastIndex = at
      if (anchorClose.test(text)) {
        answer = { brace: at, end: anchorClose.lastIndex }
        break
      }
    }
    lineEnd = at
    return answer
  }
}

function storedAnchor(json) {
  try {
    return anchorFromJson(JSON.parse(json))
  } catch {
    return null
  }
}

function anchorFromJson(obj) {
  if (!obj || typeof obj !== 'object' || Array.isArray(obj)) return null
  if (typeof obj.page !== 'number' || !Array.isArray(obj.quads)) return null
  const quads = []
  for (const q of obj.quads) {
    if (!q || typeof q !== 'object') return null
    if (![q.x1, q.y1, q.x2, q.y2].every((v) => typeof v === 'number')) return null
    quads.push({ x1: q.x1, y1: q.y1, x2: q.x2, y2: q.y2 })
  }
  const anchor = {
    page: obj.page,
    quads,
    pre: typeof obj.pre === 'string' ? obj.pre : '',
    post: typeof obj.post === 'string' ? obj.post : '',
  }
  if (typeof obj.text === 'string') anchor.text = obj.text
  const color = highlightColors.includes(obj.color) ? obj.color : defaultColor
  return { anchor, color }
}

// A section starts at every line that starts with "## " (the first line
// also after a byte-order mark) and runs to the next one.
export function splitSections(text) {
  const headings = []
  forEachLineStartingWith(text, '## ', (start, end) => {
    headings.push({ start, header: text.slice(start, end) })
  }, true)
  return headings.map(({ start, header }, i) => {
    const end = i + 1 < headings.length ? headings[i + 1].start : text.length
    return { header, body: text.slice(start + header.length, end), start, end }
  })
}

// The headings that name an entry, in order, as {start, end, id, next}:
// `end` is where the heading's line ends, `next` where the next heading of
// any kind starts (the text's length after the last). Only a heading with
// "quenfel:" in it is read for an id, and nothing is kept of the others.
function entryHeadings(text) {
  const named = []
  let open = null
  let mark = -2
  forEachLineStartingWith(text, '## ', (start, end) => {
    if (open !== null) open.next = start
    open = null
    if (mark !== -1 && mark < start) mark = text.indexOf('quenfel:', start)
    const id = mark !== -1 && mark < end ? idPattern.exec(text.slice(start, end))?.[1] : undefined
    if (id !== undefined) named.push((open = { start, end, id, next: text.length }))
  }, true)
  return named
}

// Where the first heading from `at` on starts (`at` starts a line that is
// none), or `limit` when none does before it.
function headingAfter(text, at, limit) {
  let found = limit
  forEachLineStartingWith(text, '## ', (start) => {
    found = Math.min(start, limit)
    return true
  }, false, at)
  return found
}

// Each entry's section, in file order. A heading without an id inside a
// note (one typed before note lines were escaped, or written in another
// editor) cuts the entry off from its own back link and anchor comment:
// when the entry's section holds none of its own lines and the sections
// without an id after it (up to the next entry) do, they belong to the
// entry, up to the last of them that does, so a rewrite or a deletion
// leaves no second or dangling copy.
function entrySections(text) {
  const named = entryHeadings(text)
  return named.map(({ start, end: headerEnd, id, next }, n) => {
    let end = next
    const nextEntry = n + 1 < named.length ? named[n + 1].start : text.length
    if (end < nextEntry && !holdsOwnLines(text, headerEnd, end, id)) {
      const last = lastOwnLine(text, end, nextEntry, id)
      if (last !== -1) end = headingAfter(text, last, nextEntry)
    }
    return { id, section: { header: text.slice(start, headerEnd), body: text.slice(headerEnd, end), start, end } }
  })
}

// A note line that is its text as it stands (one of most lines of a note).
const plainLine = Object.freeze({ kind: 'note' })
// A quote line is its text after the mark (`skip` code units) unless it
// holds an escaped comment.
const quoteMarks = [null, Object.freeze({ kind: 'quote', skip: 1 }), Object.freeze({ kind: 'quote', skip: 2 })]
function quoteLine(line, skip) {
  const text = unescapeComments(line.slice(skip))
  return text.length === line.length - skip ? quoteMarks[skip] : { kind: 'quote', text }
}
// " ", ">" and "[": the first characters of a quote, a back link, and a
// typed line escaped so as not to read as one.
const startsStructure = (c) => c === 0x20 || c === 0x3e || c === 0x5b

const ownKept = Object.freeze({ kind: 'kept', own: true })
const otherKept = Object.freeze({ kind: 'kept', own: false })
const isOwnLine = (c) => c.kind === 'link' || c.kind === 'anchor' || (c.kind === 'kept' && c.own)

// Calls visit(start) for the start of each own line of the entry `id` in
// text[from, to), in order, headings left out; stops when visit answers
// true. `from` is a line's start or end. Own lines hold a back link or an
// anchor comment, so only the lines with "quenfel:" in them need a closer
// look (not the long stretches of the user's own text around them), and
// each part of the text is looked at once.
function forEachOwnLine(text, from, to, id, visit) {
  for (let floor = from, at = text.indexOf('quenfel:', from); at !== -1 && at < to; at = text.indexOf('quenfel:', floor)) {
    let start = at
    while (start > floor && !isLineEnd(text.charCodeAt(start - 1))) start--
    floor = lineEndAfter(text, at)
    if (text.startsWith('## ', start)) continue
    if (isOwnLine(classifyLine(text.slice(start, floor), id)) && visit(start) === true) return
  }
}

function holdsOwnLines(text, from, to, id) {
  let holds = false
  forEachOwnLine(text, from, to, id, () => (holds = true))
  return holds
}

// Where the last own line of the entry starts in text[from, to), or -1.
function lastOwnLine(text, from, to, id) {
  let last = -1
  forEachOwnLine(text, from, to, id, (start) => {
    last = start
  })
  return last
}

// One line of a section body, as the entry `id` sees it:
//   quote   a line of the excerpt ("> " or ">"); without `text` it is
//           the line after its first `skip` code units
//   link    the entry's own back link; `rest` is what the user wrote after it
//   anchor  the entry's own anchor comment that parses; `rest` as above
//   kept    any other line with an anchor comment: another entry's (moved
//           there by hand), a broken one, several on a line. `own` when every
//           comment on it names this entry.
//   note    everything else; `text` is absent when it is the line itself
function classifyLine(line, id) {
  // Structure starts with one of these or holds one of the application's
  // comments (escaped or not); most lines of a note do neither.
  if (line === '' || (!startsStructure(line.charCodeAt(0)) && !line.includes('quenfel:'))) return plainLine
  if (line.startsWith('>')) return quoteLine(line, line.startsWith('> ') ? 2 : 1)
  if (anchorLinePattern.test(line)) return classifyAnchorLine(line, id)
  const named = namedBackLinkPattern.exec(line)
  if (named && (id === undefined || named[1] === id)) return { kind: 'link', rest: line.slice(named[0].length) }
  if (!named && id === undefined && backLinkPattern.test(line)) return { kind: 'link', rest: '' }
  return { kind: 'note', text: unescapeNoteLine(line) }
}

function classifyAnchorLine(line, id) {
  let owners = 0
  let own = true
  for (const m of line.matchAll(anchorStartPattern)) {
    owners++
    if (id !== undefined && m[1] !== id) own = false
  }
  const comment = owners === 1 && own ? anchorCommentsIn(line)[0] : undefined
  const stored = comment ? storedAnchor(comment.json) : null
  if (!stored) return own ? ownKept : otherKept
  return { kind: 'anchor', stored, rest: line.slice(0, comment.index) + ' ' + line.slice(comment.end) }
}

// The lines of a section body as the entry `id` sees them, in pieces
// (linePieces): runs of lines that need no closer look, and each line that
// does with its class. Its own part is the first `ownCount` pieces, up to
// its last own line (its anchor comment, else its back link), or the whole
// body when it has none; the pieces after it are text after the entry.
function entryLines(body, id) {
  const pieces = linePieces(body, (line) => classifyLine(line, id))
  const last = pieces.findLastIndex((p) => isOwnLine(p.c))
  return { pieces, ownCount: last < 0 ? pieces.length : last + 1 }
}

// What a piece of the entry's own part adds to its excerpt or note.
function pieceText(body, piece) {
  const c = piece.c
  if (c.run) return runText(body, piece)
  if (c.kind === 'quote') return c.text ?? piece.line.slice(c.skip)
  return c.text ?? piece.line
}

// The text after the entry, which reading adds to the note as it stands:
// its lines without the kept ones, joined by "\n".
function textAfter(body, pieces) {
  return pieces.filter((p) => p.c.kind !== 'kept').map((p) => linesAsWritten(body, p)).join('\n')
}

// A section body as the entry reads it: the excerpt, the note (with the
// text after the entry's own lines, which is where a note typed below an
// entry in another editor lands) and the last own anchor comment that
// parses, or null.
function readEntry(sectionBody, id) {
  const body = withoutOuterBlankLines(sectionBody)
  const { pieces, ownCount } = entryLines(body, id)
  const excerpt = []
  const note = []
  let anchor = null
  for (let i = 0; i < ownCount; i++) {
    const piece = pieces[i]
    const c = piece.c
    if (c.kind === 'quote') excerpt.push(pieceText(body, piece))
    else if (c.kind === 'note') note.push(pieceText(body, piece))
    else if (c.kind === 'link' || c.kind === 'anchor') {
      if (c.kind === 'anchor') anchor = c.stored
      if (!isBlank(c.rest)) note.push(trimWhiteSpace(c.rest))
    }
  }
  return { excerpt: excerpt.join('\n'), note: noteOf(note.join('\n'), textAfter(body, pieces.slice(ownCount))), anchor }
}

// The note from its own lines inside the entry and the text after it (each
// with its lines joined by "\n"). The blank line the writer puts between the
// note and the back link is layout, not text: the text after the entry
// follows the note's own last line as it follows the entry.
function noteOf(own, after) {
  const last = trimNoteEnd(own).length
  const ownLines = last === 0 ? '' : own.slice(0, lineEndAfter(own, last))
  return tidyNote(ownLines && after ? ownLines + '\n' + after : ownLines || after)
}

// Blank lines around the note go (the rest of the heading line, separator
// lines), and the spaces and tabs at its end; the indentation of its first
// line stays.
function tidyNote(text) {
  return trimNoteEnd(text.slice(leadingBlankLinesLength(text)))
}

// Whole blank lines before and after the rest add nothing to what an entry
// reads (they are note lines, and a note loses them), however many there are.
function withoutOuterBlankLines(body) {
  const last = trimNoteEnd(body).length
  return body.slice(Math.min(leadingBlankLinesLength(body), last), lineEndAfter(body, last))
}

// `nth` picks among sections that share the id (a section copied by hand):
// 0 is the first of them.
function sectionWithId(text, id, nth) {
  return entrySections(text).filter((e) => e.id === id)[nth]?.section
}

// What an edit of the entry needs of its section:
//   entryEnd    offset in the text just after the entry's own part
//   after       the text from there up to the next heading, `afterIsBlank`
//               when it holds only white space (the section's own spacing)
//   afterText   the lines of that text that reading adds to the note
//   kept        the kept lines inside the entry's part, with `own` flags
//   keptAfter   the kept lines after it
function entryExtent(section, id) {
  const body = section.body
  const { pieces, ownCount } = entryLines(body, id)
  const isKept = (p) => p.c.kind === 'kept'
  const kept = pieces.slice(0, ownCount).filter(isKept).map((p) => ({ line: p.line, own: p.c.own }))
  const after = pieces.slice(ownCount)
  const ownEnd = pieces[ownCount - 1].next
  const rest = body.slice(ownEnd)
  return {
    entryEnd: section.start + section.header.length + ownEnd,
    after: rest,
    afterIsBlank: isBlankText(rest),
    afterText: textAfter(body, after),
    kept,
    keptAfter: after.filter(isKept).map((p) => p.line),
  }
}

// What to write in the entry's own note place so that the text after the
// entry can stay where it is: the typed note must end with that text's
// whole lines, and the entry must read back exactly as typed. Null when it
// does not; that text then goes, and the note takes its place as typed.
function noteBeforeAfterText(note, afterText) {
  const typed = tidyNote(withLineFeeds(note))
  const after = trimNoteEnd(afterText)
  const candidates = [typed, '']
  if (after && typed.endsWith('\n' + after)) candidates.unshift(typed.slice(0, typed.length - after.length - 1))
  return candidates.find((own) => noteOf(own, afterText) === typed) ?? null
}

export function upsertAnnotation(file, annotation, pdfPath, meta, labels = defaultSidecarLabels, nth = 0) {
  const layout = readLayout(file)
  return applyLayout(layout, upsertInto(layout.body, annotation, pdfPath, meta, labels, nth))
}

function upsertInto(text, annotation, pdfPath, meta, labels, nth) {
  if (isBlank(text)) return serializeSidecar({ meta, annotations: [annotation] }, pdfPath, labels)
  const old = sectionWithId(text, annotation.id, nth)
  if (!old) {
    const separator = text.endsWith('\n\n') ? '' : text.endsWith('\n') ? '\n' : '\n\n'
    return text + separator + serializeBlock(annotation, pdfPath, labels)
  }
  const extent = entryExtent(old, annotation.id)
  const own = extent.afterIsBlank ? null : noteBeforeAfterText(wellFormedAnnotation(annotation).note ?? '', extent.afterText)
  const kept = extent.kept.map((k) => k.line)
  const keptLines = own === null ? kept.concat(extent.keptAfter) : kept
  const written = own === null ? annotation : { ...annotation, note: own }
  const block = sectionText(written, pdfPath, labels, keptLines, old.header)
  if (own !== null) return text.slice(0, old.start) + block + text.slice(extent.entryEnd)
  // The next heading stays one blank line below, as in a file written whole.
  const next = text.slice(old.end)
  return text.slice(0, old.start) + block + (next ? '\n' : '') + next
}

// The entry's own lines go; other entries' anchor comments and the text
// after the entry stay.
export function deleteAnnotation(file, id, nth = 0) {
  const layout = readLayout(file)
  return applyLayout(layout, deleteFrom(layout.body, id, nth))
}

function deleteFrom(text, id, nth) {
  const old = sectionWithId(text, id, nth)
  if (!old) return text
  const { entryEnd, after, afterIsBlank, kept: keptLines } = entryExtent(old, id)
  const kept = keptLines.filter((k) => !k.own).map((k) => k.line + '\n').join('')
  const rest = afterIsBlank ? text.slice(old.end) : text.slice(entryEnd + leadingBlankLinesLength(after))
  return text.slice(0, old.start) + kept + rest
}

export function stripPrivate(annotation) {
  const { page, quads } = annotation.anchor
  return { ...annotation, excerpt: '', anchor: { page, quads, pre: '', post: '' } }
}
