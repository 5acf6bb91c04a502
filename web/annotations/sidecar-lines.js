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

import { inLineWhiteSpaceChars } from './text.js'
import { joinedLines, lineEndAfter, nextLineStart } from './text-lines.js'

// White space within a line: the comment patterns are tried on whole texts
// too, and a comment start never reads as data on the next line.
const S = `[${inLineWhiteSpaceChars}]`
const escapedStart = /^ +(?:## |>|\[[^\]]*\]\(quenfel:\/\/)/
// Tried at a line's start in a whole text: the link's text stays in its line.
const structuralStart = / *(?:## |>|\[[^\]\n\r]*\]\(quenfel:\/\/)/y
const dataComment = new RegExp(`<!--(-*)(${S}*quenfel:)`, 'g')
const escapedComment = new RegExp(`<!--(-+)(${S}*quenfel:)`, 'g')

export function escapeComments(text) {
  return text.replace(dataComment, '<!--$1-$2')
}

export function unescapeComments(line) {
  if (!line.includes('<!--')) return line
  return line.replace(escapedComment, (_, dashes, rest) => `<!--${dashes.slice(1)}${rest}`)
}

// A line that would read as structure after any spaces: a heading, a quote
// or a back link. Only a line whose first character after its spaces starts
// one of them is tried.
function readsAsStructure(text, from, to) {
  let at = from
  while (at < to && text.charCodeAt(at) === 0x20) at++
  const c = text.charCodeAt(at)
  if (at === to || (c !== 0x23 && c !== 0x3e && c !== 0x5b)) return false
  structuralStart.lastIndex = from
  return structuralStart.test(text)
}

// A note as the file holds it: its lines joined by "\n", each escaped.
export function escapedNote(note) {
  return escapeComments(joinedLines(note, 0, note.length, undefined, (text, from, to) => (readsAsStructure(text, from, to) ? ' ' : '')))
}

// An excerpt as the file's quote: its lines joined by "\n", each after "> ".
export function quotedExcerpt(excerpt) {
  return escapeComments(joinedLines(excerpt, 0, excerpt.length, undefined, () => '> '))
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

// Lines the reader takes in runs, since none needs a closer look: a note
// line that is its text as it stands, a note line escaped so as not to read
// as a heading or quote (its text is the line without its first space) and
// a line of the quote (its text is the line after "> " or ">").
export const noteRun = Object.freeze({ kind: 'note', run: 'as written' })
export const escapedRun = Object.freeze({ kind: 'note', run: 'escaped' })
export const quoteRun = Object.freeze({ kind: 'quote', run: 'quote' })

// The run kind of a line without "quenfel:" in it.
function runKind(text, start, end) {
  if (start === end) return noteRun
  const first = text.charCodeAt(start)
  if (first === 0x3e) return quoteRun
  if (first !== 0x20) return noteRun
  let at = start
  while (at < end && text.charCodeAt(at) === 0x20) at++
  return at < end && (text.charCodeAt(at) === 0x3e || text.startsWith('## ', at)) ? escapedRun : noteRun
}

// The lines of a text as pieces {start, end, next, c}, in order. Lines one
// after another of the same run kind are one piece, from the start of the
// first to the end of the last (`next` is after its line end). A line that
// holds "quenfel:", which every line of the application's data and every
// escaped comment holds, is a piece of its own with its `line` and the class
// classify(line) gives it. Each line is looked at by index and nothing is
// made of the lines of a run, so that a long run of blank lines, spaces or
// quote marks costs little per line.
export function linePieces(text, classify) {
  const pieces = []
  let mark = -2
  let run = null
  for (let start = 0; ;) {
    const end = lineEndAfter(text, start)
    const next = nextLineStart(text, end)
    if (mark !== -1 && mark < start) mark = text.indexOf('quenfel:', start)
    if (mark !== -1 && mark < end) {
      const line = text.slice(start, end)
      pieces.push({ start, end, next, line, c: classify(line) })
      run = null
    } else {
      const c = runKind(text, start, end)
      if (run !== null && run.c === c) {
        if (text.charCodeAt(run.end) === 13) run.cr = true
        run.end = end
        run.next = next
      } else {
        run = { start, end, next, c, cr: false }
        pieces.push(run)
      }
    }
    if (end === text.length) return pieces
    start = next
  }
}

const afterSpace = () => 1
const afterQuoteMark = (text, from) => (text.charCodeAt(from + 1) === 0x20 ? 2 : 1)

// The lines of a run, each as the entry reads it, joined by "\n".
export function runText(text, piece) {
  if (piece.c === escapedRun) return joinedLines(text, piece.start, piece.end, afterSpace)
  if (piece.c === quoteRun) return joinedLines(text, piece.start, piece.end, afterQuoteMark)
  return linesAsWritten(text, piece)
}

// The lines of a piece as they stand, joined by "\n".
export function linesAsWritten(text, piece) {
  return piece.cr ? joinedLines(text, piece.start, piece.end) : text.slice(piece.start, piece.end)
}
