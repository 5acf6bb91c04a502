// Lines of a text found and rebuilt by index. A notes file may hold millions
// of lines in one entry; walking it line by line with a string (or a match)
// for each would make each of them cost far more than its few characters.
// Here a line is a pair of offsets, and a text made of edited lines is
// copied code unit by code unit into one buffer.
//
// A line ends at "\n", "\r\n" or "\r" and nowhere else. U+2028, U+2029 and
// U+0085 are ordinary characters inside a line, though JavaScript's "." and
// the multi-line "^" and "$" take the first two for line ends; nothing that
// reads the file's lines may rely on those.

export const isLineEnd = (c) => c === 10 || c === 13

// The offset where the line holding `at` ends (its line end, or the text's
// length).
export function lineEndAfter(text, at) {
  while (at < text.length && !isLineEnd(text.charCodeAt(at))) at++
  return at
}

// The offset after the line end that starts at `end`.
export function nextLineStart(text, end) {
  if (end === text.length) return end
  return text.charCodeAt(end) === 13 && text.charCodeAt(end + 1) === 10 ? end + 2 : end + 1
}

// Calls visit(start, end) for each line from `from` on that starts with
// `prefix` (the first also after a byte-order mark when `afterMark`), in
// order; `end` is where its line end starts. Stops when visit answers true.
// Only the places that hold the prefix are looked at.
export function forEachLineStartingWith(text, prefix, visit, afterMark = false, from = 0) {
  for (let at = text.indexOf(prefix, from); at !== -1; at = text.indexOf(prefix, at + 1)) {
    const lineStart = at === 0 || isLineEnd(text.charCodeAt(at - 1)) || (afterMark && at === 1 && text.charCodeAt(0) === 0xfeff)
    if (!lineStart) continue
    const end = lineEndAfter(text, at + prefix.length)
    if (visit(at, end) === true) return
    at = end
  }
}

const noCut = () => 0
const noPrefix = () => ''

// The lines of text[start, end) (`end` a line's end) joined by "\n", each
// edited at its start (at `from`, its end at `to`): cut(text, from, to) code
// units dropped, prefix(text, from, to) put before it.
export function joinedLines(text, start = 0, end = text.length, cut = noCut, prefix = noPrefix) {
  const out = new CodeUnits(end - start)
  for (let from = start; ;) {
    const to = lineEndAfter(text, from)
    out.add(prefix(text, from, to))
    out.copy(text, from + cut(text, from, to), to)
    if (to >= end) return out.text()
    out.push(10)
    from = nextLineStart(text, to)
  }
}

// Line breaks in any of the forms CommonMark knows made "\n": a lone "\r"
// ends a line for a Markdown viewer too.
export function withLineFeeds(text) {
  return text.includes('\r') ? joinedLines(text) : text
}

// A text being built, code unit by code unit, in a buffer that grows.
class CodeUnits {
  constructor(capacity) {
    this.units = new Uint16Array(Math.max(capacity, 16))
    this.length = 0
  }

  room(count) {
    if (this.length + count <= this.units.length) return
    const grown = new Uint16Array(Math.max(this.units.length * 2, this.length + count))
    grown.set(this.units.subarray(0, this.length))
    this.units = grown
  }

  push(code) {
    this.room(1)
    this.units[this.length++] = code
  }

  add(s) {
    this.copy(s, 0, s.length)
  }

  copy(text, from, to) {
    if (to <= from) return
    this.room(to - from)
    const units = this.units
    let n = this.length
    for (let i = from; i < to; i++) units[n++] = text.charCodeAt(i)
    this.length = n
  }

  // In pieces: a call takes only so many arguments.
  text() {
    const pieces = []
    for (let i = 0; i < this.length; i += 8192) {
      pieces.push(String.fromCharCode.apply(null, this.units.subarray(i, Math.min(this.length, i + 8192))))
    }
    return pieces.join('')
  }
}
