// The one text normalisation of the reader, the per-page text index built on
// it, and the matcher that finds a highlight's anchor again in a page's text.
// Everything counts UTF-16 code units and compares exactly (case-sensitive).

// White space as the reader knows it: first without "\n" and "\r" (for a
// pattern tried on a whole text that must not reach past a line's end), then
// with them. U+200B (zero width space) and U+0085 are deliberately not white
// space here: extraction keeps them and stored anchors must keep matching the
// same way.
export const inLineWhiteSpaceChars =
  '\\u0009\\u000B\\u000C\\u0020\\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000\\uFEFF'
export const whiteSpaceChars = '\\u000A\\u000D' + inLineWhiteSpaceChars
const whiteSpaceAll = new RegExp(`[${whiteSpaceChars}]`, 'g')

// Stored context is cut to this many code units on either side.
const contextLength = 32

// True when cutting `text` at `at` would leave half a character on each
// side: half a surrogate pair cannot be encoded as UTF-8, and the native
// store refuses a sidecar text holding one.
export function splitsSurrogatePair(text, at) {
  const before = text.charCodeAt(at - 1)
  const after = text.charCodeAt(at)
  return before >= 0xd800 && before <= 0xdbff && after >= 0xdc00 && after <= 0xdfff
}

export function isWhiteSpace(ch) {
  return ch.length === 1 && isWhiteSpaceCode(ch.charCodeAt(0))
}

// The set above by code unit, for the loops that trim long texts.
function isWhiteSpaceCode(c) {
  if (c <= 0x20) return c === 0x20 || (c >= 0x09 && c <= 0x0d)
  if (c < 0xa0) return false
  return c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 ||
    c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff
}

export function removeWhiteSpace(s) {
  return s.replace(whiteSpaceAll, '')
}

// Trimming walks in from both ends: a pattern anchored at the end ("\\s+$")
// is tried at every white-space character and takes time in the square of
// a long run of white space that something follows.
export function trimWhiteSpace(s) {
  return trimEndWhiteSpace(s.slice(leadingWhiteSpaceLength(s)))
}

export function trimEndWhiteSpace(s) {
  let end = s.length
  while (end > 0 && isWhiteSpaceCode(s.charCodeAt(end - 1))) end--
  return s.slice(0, end)
}

export function leadingWhiteSpaceLength(s) {
  let start = 0
  while (start < s.length && isWhiteSpaceCode(s.charCodeAt(start))) start++
  return start
}

export function normalizeText(s) {
  return removeWhiteSpace(s.normalize('NFKC'))
}

// Items are normalised one by one so that every code unit of the page text
// can name the item (and so the box) it came from.
export function buildTextIndex(strings) {
  const parts = strings.map(normalizeText)
  let total = 0
  for (const part of parts) total += part.length
  const charToItem = new Int32Array(total)
  let at = 0
  parts.forEach((part, item) => {
    charToItem.fill(item, at, at + part.length)
    at += part.length
  })
  return { text: parts.join(''), charToItem }
}

export function commonPrefixLength(a, b) {
  const n = Math.min(a.length, b.length)
  let i = 0
  while (i < n && a[i] === b[i]) i++
  return i
}

export function commonSuffixLength(a, b) {
  const n = Math.min(a.length, b.length)
  let i = 0
  while (i < n && a[a.length - 1 - i] === b[b.length - 1 - i]) i++
  return i
}

// Scores every occurrence of the anchor's text by how much of the stored
// context agrees around it; the earliest of the best-scoring ones wins.
export function matchAnchor(anchor, index) {
  const needle = anchor.text ? normalizeText(anchor.text) : ''
  const pre = anchor.pre ? normalizeText(anchor.pre) : ''
  const post = anchor.post ? normalizeText(anchor.post) : ''
  if (!needle) {
    return { kind: anchor.quads && anchor.quads.length > 0 ? 'quads-only' : 'miss' }
  }

  const { text, charToItem } = index
  let best = -1
  let bestScore = -1
  for (let c = text.indexOf(needle); c !== -1; c = text.indexOf(needle, c + 1)) {
    let score = 0
    if (pre) score += commonSuffixLength(text.slice(Math.max(0, c - pre.length), c), pre)
    if (post) {
      const from = c + needle.length
      score += commonPrefixLength(text.slice(from, from + post.length), post)
    }
    if (score > bestScore) {
      best = c
      bestScore = score
    }
  }
  if (best === -1) return { kind: 'miss' }

  const endChar = best + needle.length
  return {
    kind: 'exact',
    startChar: best,
    endChar,
    itemRange: [charToItem[best], charToItem[Math.max(best, endChar - 1)]],
  }
}

export function makeAnchorContext(pre, text, post) {
  return {
    pre: pre.length > contextLength ? pre.slice(pre.length - contextLength) : pre,
    text,
    post: post.slice(0, contextLength),
  }
}
