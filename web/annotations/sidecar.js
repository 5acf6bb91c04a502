// The sidecar Markdown file: one section per highlight, readable in any
// Markdown editor, with the application's own data kept in HTML comments
// that viewers hide. Everything here is a pure text function; the annotation
// manager does the reading and writing.
//
// Lengths and offsets are UTF-16 code units throughout, and lines are split
// at "\n" only.

export const defaultSidecarLabels = Object.freeze({
  annotations: '批注',
  highlight: '高亮',
  jumpBack: '跳回原文',
})

// The colour every entry has unless its anchor comment names another one;
// it is never written, so files of yellow highlights carry no colour at all.
const defaultColor = 'yellow'
const knownColors = ['yellow', 'green', 'blue', 'pink']

// White space as the annotation code understands it (the same set that
// text normalisation removes), spelled out as regular-expression classes so
// the patterns do not depend on the engine's idea of \s (which has changed
// with Unicode versions, U+180E for one).
const wsChars = '\\t\\n\\v\\f\\r \\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff'
export const whiteSpaceClass = `[${wsChars}]`
const S = whiteSpaceClass
const NS = `[^${wsChars}]`

const metaPattern = new RegExp(`<!--${S}*quenfel:meta${S}+v1([^>]*?)-->`)
const digestPattern = /pdf-sha256=([0-9a-f]+)/
const namePattern = new RegExp(`name=(${NS}+)`)
const titlePattern = new RegExp(`^#${S}*《(.*?)》`, 'm')
const anchorPattern = new RegExp(
  `<!--${S}*quenfel:anchor${S}+([A-Za-z0-9_-]+)${S}+(\\{.*?\\})${S}*-->`, 'g')
const idPattern = new RegExp(`<!--${S}*quenfel:id${S}+([A-Za-z0-9_-]+)${S}*-->`)
const headerPagePattern = /p\.(\d+)/
// A heading starts at the start of the text or right after "\n": the
// multi-line flag would also start one after "\r", U+2028 or U+2029, which
// a selected passage or a note may hold, and split its section there. The
// heading still ends before any line terminator, "\r" included.
const headingPattern = /(?<=^|\n)## .*/g
const backLinkPattern = /^\[[^\]]*\]\(quenfel:\/\//
const anchorLinePattern = new RegExp(`<!--${S}*quenfel:anchor`)
const blankPattern = new RegExp(`^${S}*$`)
const trimPattern = new RegExp(`^${S}+|${S}+$`, 'g')

const idAlphabet = 'abcdefghijklmnopqrstuvwxyz0123456789'

export function newAnnotId() {
  let id = ''
  for (let i = 0; i < 6; i++) id += idAlphabet[Math.floor(Math.random() * idAlphabet.length)]
  return id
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

// Escapes only what JSON requires, plus three characters that would break
// the comment on reading: ">" (a "}-->" inside a string would end the
// comment early) and the two Unicode line separators (the comment must stay
// on one line). All three still parse back to the same text.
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
    else if (c < 0x20 || c === 0x3e || c === 0x2028 || c === 0x2029) out += '\\u' + c.toString(16).padStart(4, '0')
    else out += s[i]
  }
  return out + '"'
}

export function serializeBlock(annotation, pdfPath, labels = defaultSidecarLabels) {
  const page = annotation.anchor.page
  const lines = [`## p.${page} — ${labels.highlight} <!-- quenfel:id ${annotation.id} -->`]
  if (annotation.excerpt) {
    for (const line of annotation.excerpt.split('\n')) lines.push(`> ${line}`)
  }
  lines.push(annotation.note ?? '')
  lines.push(`[${labels.jumpBack}](${buildDeepLink(pdfPath, page, annotation.id)})`)
  lines.push(anchorComment(annotation))
  return lines.join('\n') + '\n'
}

export function serializeSidecar(doc, pdfPath, labels = defaultSidecarLabels) {
  const lines = [`# 《${doc.meta.pdfName}》${labels.annotations}`, metaComment(doc.meta), '']
  for (const annotation of doc.annotations) lines.push(serializeBlock(annotation, pdfPath, labels))
  return lines.join('\n')
}

export function parseSidecar(text) {
  const meta = parseMeta(text)
  const anchors = parseAnchors(text)
  const annotations = []
  for (const section of splitSections(text)) {
    const idMatch = idPattern.exec(section.header)
    if (!idMatch) continue
    const id = idMatch[1]
    const { excerpt, note } = parseSectionBody(section.body)
    const stored = anchors.get(id)
    if (stored) {
      annotations.push({ id, anchor: stored.anchor, excerpt, note, color: stored.color, createdAt: '', orphan: false })
    } else {
      const pageMatch = headerPagePattern.exec(section.header)
      const anchor = { page: pageMatch ? parseInt(pageMatch[1], 10) : 0, quads: [], pre: '', post: '' }
      annotations.push({ id, anchor, excerpt, note, color: defaultColor, createdAt: '', orphan: true })
    }
  }
  return { meta, annotations }
}

function parseMeta(text) {
  const meta = { version: 1, pdfName: '' }
  const m = metaPattern.exec(text)
  if (m) {
    const attrs = m[1]
    const digest = digestPattern.exec(attrs)
    if (digest) meta.pdfSha256 = digest[1]
    const name = namePattern.exec(attrs)
    // decodeURIComponent throws on malformed escapes; the caller gets that error.
    if (name) meta.pdfName = decodeURIComponent(name[1])
  }
  if (!meta.pdfName) {
    const title = titlePattern.exec(text)
    if (title) meta.pdfName = title[1]
  }
  return meta
}

// Every anchor comment in the file, wherever it stands; a later comment for
// the same id wins, one that does not parse (or has no usable shape) is
// skipped so the entry falls back to an orphan instead of breaking readers.
function parseAnchors(text) {
  const anchors = new Map()
  for (const m of text.matchAll(anchorPattern)) {
    let parsed
    try {
      parsed = JSON.parse(m[2])
    } catch {
      continue
    }
    const stored = anchorFromJson(parsed)
    if (stored) anchors.set(m[1], stored)
  }
  return anchors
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
  const color = knownColors.includes(obj.color) ? obj.color : defaultColor
  return { anchor, color }
}

export function splitSections(text) {
  const matches = [...text.matchAll(headingPattern)]
  return matches.map((m, i) => {
    const start = m.index
    const end = i + 1 < matches.length ? matches[i + 1].index : text.length
    return { header: m[0], body: text.slice(start + m[0].length, end), start, end }
  })
}

export function parseSectionBody(body) {
  const excerpt = []
  const note = []
  for (const line of body.split('\n')) {
    if (line.startsWith('> ')) excerpt.push(line.slice(2))
    else if (line.startsWith('>')) excerpt.push(line.slice(1))
    else if (backLinkPattern.test(line) || anchorLinePattern.test(line)) continue
    else note.push(line)
  }
  return { excerpt: excerpt.join('\n'), note: note.join('\n').replace(trimPattern, '') }
}

function firstSectionWithId(text, id) {
  return splitSections(text).find((s) => idPattern.exec(s.header)?.[1] === id)
}

export function upsertAnnotation(text, annotation, pdfPath, meta, labels = defaultSidecarLabels) {
  if (blankPattern.test(text)) return serializeSidecar({ meta, annotations: [annotation] }, pdfPath, labels)
  const block = serializeBlock(annotation, pdfPath, labels)
  const old = firstSectionWithId(text, annotation.id)
  if (old) return text.slice(0, old.start) + block + text.slice(old.end)
  const separator = text.endsWith('\n\n') ? '' : text.endsWith('\n') ? '\n' : '\n\n'
  return text + separator + block
}

export function deleteAnnotation(text, id) {
  const old = firstSectionWithId(text, id)
  return old ? text.slice(0, old.start) + text.slice(old.end) : text
}

export function stripPrivate(annotation) {
  const { page, quads } = annotation.anchor
  return { ...annotation, excerpt: '', anchor: { page, quads, pre: '', post: '' } }
}
