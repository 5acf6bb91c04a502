// How typed text and the file's own line layout meet in a sidecar.
//
// A note is Markdown the user typed, an excerpt is text from the PDF; both
// go into the file line by line, among lines the reader takes as structure:
// "## " starts a section, ">" quotes the excerpt, "[…](quenfel://…" is the
// back link and "<!-- quenfel:…" comments hold the application's data
// wherever they stand. A typed line that would read as one of them is
// escaped on writing and unescaped on reading, so it reads back as typed:
//
//   a line starting with "## ", ">" or "[…](quenfel://" after any spaces
//   gets one more leading space. CommonMark takes up to three spaces of
//   indentation as none, so the line still shows as the heading, quote or
//   link the user wrote, yet no longer starts at the first column.
//   "<!--" followed by optional dashes, white space and "quenfel:" gets one
//   more dash: still a comment the viewer hides, no longer one the reader
//   parses.
//
// Both escapes also apply to lines already in their escaped form, so
// unescaping (one space or one dash less) gives back exactly what was
// written, whatever the user typed.
//
// The file itself may start with a byte-order mark and may use "\r\n" line
// ends (an editor on Windows). The format works on the text without either;
// a rewrite puts both back, so the mark stays and every line end of a CRLF
// file is "\r\n" again.

import { whiteSpaceChars } from './text.js'

const S = `[${whiteSpaceChars}]`
const structuralStart = /^ *(?:## |>|\[[^\]]*\]\(quenfel:\/\/)/
const escapedStart = /^ +(?:## |>|\[[^\]]*\]\(quenfel:\/\/)/
const dataComment = new RegExp(`<!--(-*)(${S}*quenfel:)`, 'g')
const escapedComment = new RegExp(`<!--(-+)(${S}*quenfel:)`, 'g')

// Line breaks in a note or excerpt, in any of the forms CommonMark knows: a
// lone "\r" ends a line for a Markdown viewer too, so it is written as one.
const contentBreak = /\r\n|\r|\n/

export function contentLines(text) {
  return text.split(contentBreak)
}

export function escapeComments(line) {
  return line.replace(dataComment, '<!--$1-$2')
}

export function unescapeComments(line) {
  if (!line.includes('<!--')) return line
  return line.replace(escapedComment, (_, dashes, rest) => `<!--${dashes.slice(1)}${rest}`)
}

export function escapeNoteLine(line) {
  return escapeComments(structuralStart.test(line) ? ' ' + line : line)
}

export function unescapeNoteLine(line) {
  return unescapeComments(escapedStart.test(line) ? line.slice(1) : line)
}

// Blank as Markdown has it: nothing but spaces and tabs. A note loses the
// blank lines around it and the spaces and tabs at its end; every other
// character (U+2028, U+2029, U+3000 among them) is part of its text.
const isBlankCode = (c) => c === 0x20 || c === 0x09
const isBreakCode = (c) => c === 10 || c === 13

export function isBlankText(text) {
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    if (!isBlankCode(c) && !isBreakCode(c)) return false
  }
  return true
}

// The text without its blank lines and its spaces and tabs at the end.
export function trimNoteEnd(text) {
  let end = text.length
  while (end > 0 && (isBlankCode(text.charCodeAt(end - 1)) || isBreakCode(text.charCodeAt(end - 1)))) end--
  return text.slice(0, end)
}

// Length of the whole blank lines at the start of the text.
export function leadingBlankLinesLength(text) {
  let lines = 0
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    if (isBreakCode(c)) lines = i + 1
    else if (!isBlankCode(c)) break
  }
  return lines
}

const byteOrderMark = '\ufeff'

// `body`: the text without its byte-order mark, its "\r\n" line ends made
// "\n". A file counts as CRLF when its first line ends so; its lines that
// end in a lone "\n" (added by another tool) then get "\r\n" too on a rewrite.
export function readLayout(text) {
  const bom = text.startsWith(byteOrderMark)
  let body = bom ? text.slice(1) : text
  const firstBreak = body.indexOf('\n')
  const crlf = firstBreak > 0 && body[firstBreak - 1] === '\r'
  if (crlf) body = body.replaceAll('\r\n', '\n')
  return { bom, crlf, body }
}

export function applyLayout(layout, body) {
  const text = layout.crlf ? body.replaceAll('\n', '\r\n') : body
  return layout.bom ? byteOrderMark + text : text
}

// The lines of a text as the writer and Markdown see them: a line ends at
// "\n", "\r\n" or "\r" and nowhere else. U+2028, U+2029 and U+0085 are
// ordinary characters inside a line, though JavaScript's "." and the
// multi-line "^" and "$" take the first two for line ends; nothing that
// reads the file's lines may rely on those.
export function linesOf(text) {
  if (!text.includes('\r')) return text.split('\n')
  return text.replaceAll('\r\n', '\n').replaceAll('\r', '\n').split('\n')
}

// The offset just after the line end of the first `count` lines of the
// text (its length when it has no more lines).
export function offsetAfterLines(text, count) {
  let offset = 0
  let seen = 0
  if (count > 0) {
    forEachLine(text, (start, end, next) => {
      offset = next
      return ++seen === count
    })
  }
  return offset
}

// Calls visit(start, end, next) for each line, in order, without cutting
// the text; `end` is where its line end starts. Stops when visit answers true.
export function forEachLine(text, visit) {
  for (let start = 0; ;) {
    let end = start
    while (end < text.length && !isLineEnd(text.charCodeAt(end))) end++
    const next = end === text.length ? end : text.charCodeAt(end) === 13 && text.charCodeAt(end + 1) === 10 ? end + 2 : end + 1
    if (visit(start, end, next) === true || end === text.length) return
    start = next
  }
}

const isLineEnd = (c) => c === 10 || c === 13
