import { describe, it, expect } from 'vitest'
import { execFileSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import {
  defaultSidecarLabels, newAnnotId, buildDeepLink, metaComment, anchorComment, serializeBlock,
  serializeSidecar, parseSidecar, splitSections, upsertAnnotation,
  deleteAnnotation, stripPrivate, whiteSpaceClass, idsInSidecar,
} from './sidecar.js'
import { isWhiteSpace } from './text.js'

const en = { annotations: 'Annotations', highlight: 'Highlight', jumpBack: 'Jump to source' }
const riversPath = '/Docs/Rivers of Asia.pdf'
const riversMeta = { version: 1, pdfName: 'Rivers of Asia.pdf' }

const mekong = {
  id: 'k3v9qa',
  anchor: {
    page: 3,
    quads: [{ x1: 72, y1: 640.5, x2: 301.25, y2: 652.1 }, { x1: 72, y1: 626.3, x2: 188.4, y2: 637.9 }],
    pre: 'ThegreatriversofAsiainclude',
    post: ',whichtogetherdrainmuchofthecont',
    text: 'the Mekong and\nthe Yangtze',
  },
  excerpt: 'the Mekong and\nthe Yangtze',
  note: 'Compare with the chapter on the Ganges.',
  color: 'yellow',
  createdAt: '2026-12-15T10:00:00.000Z',
}
const monsoon = {
  id: 'p0x7m2',
  anchor: {
    page: 5,
    quads: [{ x1: 96.5, y1: 410.25, x2: 187, y2: 421.75 }],
    pre: 'Everysummerthe',
    post: 'reachthelowervalleys.',
    text: 'monsoon floods',
  },
  excerpt: 'monsoon floods',
  note: '',
  color: 'yellow',
  createdAt: '2026-12-15T10:01:00.000Z',
}

// As the writer lays it out: the quote, the note and the back link are
// blocks of their own, one blank line apart.
const riversFile = [
  '# 《Rivers of Asia.pdf》Annotations',
  '<!-- quenfel:meta v1 name=Rivers%20of%20Asia.pdf -->',
  '',
  '## p.3 — Highlight <!-- quenfel:id k3v9qa -->',
  '> the Mekong and',
  '> the Yangtze',
  '',
  'Compare with the chapter on the Ganges.',
  '',
  '[Jump to source](quenfel://open?file=%2FDocs%2FRivers%20of%20Asia.pdf&page=3&annot=k3v9qa)',
  '<!-- quenfel:anchor k3v9qa {"page":3,"quads":[{"x1":72,"y1":640.5,"x2":301.25,"y2":652.1},{"x1":72,"y1":626.3,"x2":188.4,"y2":637.9}],"pre":"ThegreatriversofAsiainclude","post":",whichtogetherdrainmuchofthecont","text":"the Mekong and\\nthe Yangtze"} -->',
  '',
  '## p.5 — Highlight <!-- quenfel:id p0x7m2 -->',
  '> monsoon floods',
  '',
  '[Jump to source](quenfel://open?file=%2FDocs%2FRivers%20of%20Asia.pdf&page=5&annot=p0x7m2)',
  '<!-- quenfel:anchor p0x7m2 {"page":5,"quads":[{"x1":96.5,"y1":410.25,"x2":187,"y2":421.75}],"pre":"Everysummerthe","post":"reachthelowervalleys.","text":"monsoon floods"} -->',
  '',
].join('\n')
// As earlier versions wrote it: the note right under the quote.
const riversFileEarlier = riversFile.replace('the Yangtze\n\nCompare with the chapter on the Ganges.\n\n', 'the Yangtze\nCompare with the chapter on the Ganges.\n')

// What reading gives back for a written record: the file keeps no creation time.
const asRead = (a) => ({ ...a, createdAt: '', orphan: false })

function annot(id, page, extra = {}) {
  return {
    id,
    anchor: { page, quads: [{ x1: 1, y1: 2, x2: 3, y2: 4 }], pre: 'pre', post: 'post', text: `text ${id}` },
    excerpt: `text ${id}`,
    note: '',
    color: 'yellow',
    createdAt: '',
    ...extra,
  }
}

describe('writing the Rivers of Asia example', () => {
  it.each([
    ['as a whole file', () => serializeSidecar({ meta: riversMeta, annotations: [mekong, monsoon] }, riversPath, en)],
    ['by two inserts into an empty file', () => {
      const once = upsertAnnotation('', mekong, riversPath, riversMeta, en)
      return upsertAnnotation(once, monsoon, riversPath, riversMeta, en)
    }],
  ])('%s gives the file byte for byte', (_, write) => {
    expect(write()).toBe(riversFile)
  })

  it.each([['as written now', riversFile], ['as written earlier', riversFileEarlier]])('reads back both records %s, which write the file as now', (_, text) => {
    const doc = parseSidecar(text)
    expect(doc.meta).toEqual(riversMeta)
    expect(doc.annotations).toEqual([asRead(mekong), asRead(monsoon)])
    expect(serializeSidecar(doc, riversPath, en)).toBe(riversFile)
  })

  it('uses the Chinese words by default', () => {
    const text = upsertAnnotation('', monsoon, riversPath, riversMeta)
    expect(text.split('\n')[0]).toBe('# 《Rivers of Asia.pdf》批注')
    expect(text).toContain('## p.5 — 高亮 <!-- quenfel:id p0x7m2 -->\n')
    expect(text).toContain('\n[跳回原文](quenfel://open?')
    expect(defaultSidecarLabels).toEqual({ annotations: '批注', highlight: '高亮', jumpBack: '跳回原文' })
  })
})

describe('ids', () => {
  it('are six characters of lower-case letters and digits', () => {
    const ids = Array.from({ length: 200 }, newAnnotId)
    for (const id of ids) expect(id).toMatch(/^[a-z0-9]{6}$/)
    expect(new Set(ids).size).toBeGreaterThan(190)
  })
})

describe('deep links', () => {
  it.each([
    ['/Docs/Rivers of Asia.pdf'],
    ['/tmp/a#b?c&d=e+f%20g.pdf'],
    ['/home/ü/Bücher/日本語 ノート 😀.pdf'],
    ["/x/-_.!~*'().pdf"],
    ['/x/100% sure+.pdf'],
  ])('%s survives one decoding of the link', (path) => {
    const link = buildDeepLink(path, 7, 'ab12cd')
    expect(link).toMatch(/^quenfel:\/\/open\?file=[A-Za-z0-9%\-_.!~*'()]+&page=7&annot=ab12cd$/)
    const url = new URL(link)
    expect(url.protocol).toBe('quenfel:')
    expect(url.searchParams.get('file')).toBe(path)
    expect(url.searchParams.get('page')).toBe('7')
    expect(url.searchParams.get('annot')).toBe('ab12cd')
  })

  it('encodes with upper-case hex and keeps the unreserved marks', () => {
    expect(buildDeepLink("/a b+%/(x)'*", 1, 'id')).toBe(
      "quenfel://open?file=%2Fa%20b%2B%25%2F(x)'*&page=1&annot=id")
  })
})

describe('meta comment', () => {
  it.each([
    [{ version: 1, pdfName: 'a b.pdf' }, '<!-- quenfel:meta v1 name=a%20b.pdf -->'],
    [{ version: 1, pdfName: 'x.pdf', pdfSha256: 'abc123' }, '<!-- quenfel:meta v1 pdf-sha256=abc123 name=x.pdf -->'],
    [{ version: 1, pdfName: 'x.pdf', pdfSha256: '' }, '<!-- quenfel:meta v1 name=x.pdf -->'],
  ])('%j', (meta, line) => {
    expect(metaComment(meta)).toBe(line)
    expect(parseSidecar(`# 《t》\n${line}\n`).meta).toEqual(meta.pdfSha256 ? meta : { version: 1, pdfName: meta.pdfName })
  })

  // Found by the rewrite property: a title line holding the name's "\r\n"
  // made the file read as one with CRLF line ends.
  it.each([['\r\n'], ['\n'], ['\r'], ['\u2028'], ['\u2029'], ['\u0085']])('writes a name holding %j on one title line, the meta keeping it', (end) => {
    const meta = { version: 1, pdfName: `a${end}b.pdf` }
    const text = serializeSidecar({ meta, annotations: [annot('aa', 1)] }, '/p.pdf')
    expect(text.split('\n')[0]).toBe('# 《a b.pdf》批注')
    expect(parseSidecar(text).meta).toEqual(meta)
    const edited = upsertAnnotation(text, { ...parseSidecar(text).annotations[0], note: 'n' }, '/p.pdf', meta)
    expect(edited).toBe(text.replace('\n\n[跳回原文]', '\n\nn\n\n[跳回原文]'))
  })

  it('falls back to the title when the meta names no file', () => {
    expect(parseSidecar('# 《My book.pdf》批注\n<!-- quenfel:meta v1 -->\n').meta.pdfName).toBe('My book.pdf')
    expect(parseSidecar('#\u3000《无 meta.pdf》Notes 》x\n').meta.pdfName).toBe('无 meta.pdf')
  })

  // A hand-edited name must not make the file unreadable: it is only a record.
  it.each(['a%zz', '%C3', '100%.pdf'])('takes the name %s, not valid percent-encoding, as written', (name) => {
    const text = `# 《t》\n<!-- quenfel:meta v1 name=${name} -->\n\n## p.1 — 高亮 <!-- quenfel:id m1 -->\n`
    expect(parseSidecar(text).meta.pdfName).toBe(name)
    expect(parseSidecar(text).annotations.map((a) => a.id)).toEqual(['m1'])
  })
})

describe('anchor comment', () => {
  const base = { id: 'q1', excerpt: '', note: '', color: 'yellow', createdAt: '' }
  it.each([
    ['negative zero and integral numbers', { page: 2, quads: [{ x1: -0, y1: 1e21, x2: 0.1 + 0.2, y2: -3.5 }], pre: '', post: '' },
      '{"page":2,"quads":[{"x1":0,"y1":1000000000000000000000,"x2":0.30000000000000004,"y2":-3.5}],"pre":"","post":""}'],
    ['escapes only what JSON needs', { page: 1, quads: [], pre: 'a"b\\c', post: '\b\f\n\r\t\u0001\u001f', text: 'é中😀/\u007f' },
      '{"page":1,"quads":[],"pre":"a\\"b\\\\c","post":"\\b\\f\\n\\r\\t\\u0001\\u001f","text":"é中😀/\u007f"}'],
    ['writes ">" and the line separators escaped', { page: 1, quads: [], pre: '-->', post: '\u2028\u2029', text: 'a} -->b' },
      '{"page":1,"quads":[],"pre":"--\\u003e","post":"\\u2028\\u2029","text":"a} --\\u003eb"}'],
  ])('%s', (_, anchor, json) => {
    expect(anchorComment({ ...base, anchor })).toBe(`<!-- quenfel:anchor q1 ${json} -->`)
    const text = upsertAnnotation('', { ...base, anchor }, '/p.pdf', { version: 1, pdfName: 'p.pdf' })
    const [read] = parseSidecar(text).annotations
    expect(read.orphan).toBe(false)
    expect(read.anchor).toEqual({ ...anchor, quads: anchor.quads.map((q) => ({ ...q, x1: q.x1 === 0 ? 0 : q.x1 })) })
  })

  it('keeps a selection holding "}" then "-->" anchored', () => {
    const a = annot('brace', 1, { excerpt: 'x }  --> y', anchor: { page: 1, quads: [], pre: '', post: '', text: 'x }  --> y' } })
    const [read] = parseSidecar(upsertAnnotation('', a, '/p.pdf', riversMeta)).annotations
    expect(read).toEqual(asRead(a))
  })
})

describe('colour', () => {
  it.each(['green', 'blue', 'pink'])('%s is written as the last key and read back', (color) => {
    const a = { ...monsoon, color }
    expect(anchorComment(a)).toBe(
      `<!-- quenfel:anchor p0x7m2 {"page":5,"quads":[{"x1":96.5,"y1":410.25,"x2":187,"y2":421.75}],"pre":"Everysummerthe","post":"reachthelowervalleys.","text":"monsoon floods","color":"${color}"} -->`)
    const [read] = parseSidecar(upsertAnnotation(riversFile, a, riversPath, riversMeta, en)).annotations.slice(1)
    expect(read).toEqual(asRead(a))
  })

  it('follows the context in private form', () => {
    expect(anchorComment(stripPrivate({ ...monsoon, color: 'pink' }))).toBe(
      '<!-- quenfel:anchor p0x7m2 {"page":5,"quads":[{"x1":96.5,"y1":410.25,"x2":187,"y2":421.75}],"pre":"","post":"","color":"pink"} -->')
  })

  it.each([
    ['no colour key', '"text":"t"}'],
    ['an unknown colour', '"text":"t","color":"mauve"}'],
    ['a colour that is not a string', '"text":"t","color":3}'],
  ])('%s reads back yellow', (_, tail) => {
    const text = `## p.1 — 高亮 <!-- quenfel:id c1 -->\n<!-- quenfel:anchor c1 {"page":1,"quads":[],"pre":"","post":"",${tail} -->\n`
    expect(parseSidecar(text).annotations[0].color).toBe('yellow')
  })

  it('is yellow for an orphan', () => {
    expect(parseSidecar('## p.4 — x <!-- quenfel:id o1 -->\nnote\n').annotations[0].color).toBe('yellow')
  })
})

describe('reading sections', () => {
  it('reads an empty text as no entries', () => {
    expect(parseSidecar('')).toEqual({ meta: { version: 1, pdfName: '' }, annotations: [] })
  })

  it('splits at "## " headings only, text before the first belonging to none', () => {
    const text = '# title\nintro\n## one\nbody1\n### deeper\n##two\n## two\nbody2'
    expect(splitSections(text)).toEqual([
      { header: '## one', body: '\nbody1\n### deeper\n##two\n', start: 14, end: 44 },
      { header: '## two', body: '\nbody2', start: 44, end: 56 },
    ])
  })

  it.each([
    ['quote lines with and without the space', '\n> a\n>b\n> \nnote', { excerpt: 'a\nb\n', note: 'note' }],
    ['back links and anchor lines dropped', '\n[x](quenfel://open?file=a&annot=bb)\n<!-- quenfel:anchor bb {"page":1,"quads":[]} -->\nkeep [y](https://e)', { excerpt: '', note: 'keep [y](https://e)' }],
    ['a back link not at the line start stays', '\nsee [x](quenfel://open)', { excerpt: '', note: 'see [x](quenfel://open)' }],
    ['outer blank lines trimmed, inner ones and indentation kept', '\n\n  \n first\n\n\nsecond \t\n\n', { excerpt: '', note: ' first\n\n\nsecond' }],
    ['only spaces and tabs trimmed at the end', '\nfirst\u3000\u2028\u2029 \t\n \n', { excerpt: '', note: 'first\u3000\u2028\u2029' }],
    ['a line of other white space is no blank line', '\n\u3000\nfirst\n\u00a0\n', { excerpt: '', note: '\u3000\nfirst\n\u00a0' }],
    ['zero width space is not white space', '\n\u200bnote\u200b\n', { excerpt: '', note: '\u200bnote\u200b' }],
  ])('body: %s', (_, body, expected) => {
    const [entry] = parseSidecar(`# 《t》\n## p.1 — x <!-- quenfel:id bb -->${body}`).annotations
    expect({ excerpt: entry.excerpt, note: entry.note }).toEqual(expected)
  })

  // A lone "\r" ends a line for a Markdown viewer, so it is written as a
  // line break; the Unicode separators are not line ends there and stay.
  it.each([['\r', '\n'], ['\u2028', '\u2028'], ['\u2029', '\u2029']])('starts no section after %j inside a line', (breakChar, readAs) => {
    const passage = `first${breakChar}## second`
    const text = upsertAnnotation('', annot('ls', 4, { excerpt: passage, note: `a${breakChar}## b` }), '/p.pdf', riversMeta)
    expect(splitSections(text).map((s) => s.header)).toEqual(['## p.4 — 高亮 <!-- quenfel:id ls -->'])
    expect(parseSidecar(text).annotations[0]).toMatchObject({
      excerpt: `first${readAs}## second`, note: `a${readAs}## b`, orphan: false,
    })
  })

  it('ends an entry at a user heading', () => {
    const text = upsertAnnotation('', annot('aa', 1, { note: 'my note' }), '/p.pdf', riversMeta) +
      '## My own heading\nnot part of the note\n'
    const doc = parseSidecar(text)
    expect(doc.annotations.map((a) => [a.id, a.note])).toEqual([['aa', 'my note']])
    const replaced = upsertAnnotation(text, annot('aa', 1, { note: 'edited' }), '/p.pdf', riversMeta)
    expect(replaced.endsWith('<!-- quenfel:anchor aa {"page":1,"quads":[{"x1":1,"y1":2,"x2":3,"y2":4}],"pre":"pre","post":"post","text":"text aa"} -->\n\n## My own heading\nnot part of the note\n')).toBe(true)
    expect(deleteAnnotation(text, 'aa')).toBe(text.slice(0, text.indexOf('## p.1')) + '## My own heading\nnot part of the note\n')
  })

  it('reads both sections of a repeated id, each with its own anchor; edits act on the one named', () => {
    const first = annot('dup', 1, { note: 'first' })
    const second = annot('dup', 2, { note: 'second', anchor: { page: 2, quads: [], pre: '', post: '', text: 'two' } })
    const text = serializeSidecar({ meta: riversMeta, annotations: [first, second] }, '/p.pdf')
    const read = parseSidecar(text).annotations
    expect(read.map((a) => [a.note, a.anchor])).toEqual([['first', first.anchor], ['second', second.anchor]])
    const notes = (t) => parseSidecar(t).annotations.map((a) => a.note)
    expect(notes(upsertAnnotation(text, { ...read[1], note: 'edited' }, '/p.pdf', riversMeta, defaultSidecarLabels, 1))).toEqual(['first', 'edited'])
    expect(notes(upsertAnnotation(text, { ...read[0], note: 'edited' }, '/p.pdf', riversMeta))).toEqual(['edited', 'second'])
    expect(notes(deleteAnnotation(text, 'dup', 1))).toEqual(['first'])
    expect(notes(deleteAnnotation(text, 'dup'))).toEqual(['second'])
  })

  it.each([
    ['missing', '', ''],
    ['broken', '<!-- quenfel:anchor lost {"page":9,"quads":[} -->\n', '<!-- quenfel:anchor lost {"page":9,"quads":[} -->\n'],
    ['of another shape', '<!-- quenfel:anchor lost {"page":"9","quads":[]} -->\n', '<!-- quenfel:anchor lost {"page":"9","quads":[]} -->\n'],
    ['with a bad quad', '<!-- quenfel:anchor lost {"page":9,"quads":[{"x1":1}],"pre":"","post":""} -->\n', '<!-- quenfel:anchor lost {"page":9,"quads":[{"x1":1}],"pre":"","post":""} -->\n'],
  ])('an entry whose anchor comment is %s reads as an orphan and stays one, its comment as it was', (_, comment, after) => {
    const text = `# 《p.pdf》批注\n\n## p.12 — 高亮 <!-- quenfel:id lost -->\n> quoted\nthe note\n${comment}`
    const [orphan] = parseSidecar(text).annotations
    expect(orphan).toEqual({
      id: 'lost', anchor: { page: 12, quads: [], pre: '', post: '' }, excerpt: 'quoted', note: 'the note',
      color: 'yellow', createdAt: '', orphan: true,
    })
    const rewritten = upsertAnnotation(text, { ...orphan, note: 'edited' }, '/p.pdf', riversMeta)
    expect(rewritten).toBe('# 《p.pdf》批注\n\n## p.12 — 高亮 <!-- quenfel:id lost -->\n> quoted\n\nedited\n\n' +
      `[跳回原文](quenfel://open?file=%2Fp.pdf&page=12&annot=lost)\n${after}`)
    expect(parseSidecar(rewritten).annotations).toEqual([{ ...orphan, note: 'edited' }])
  })

  it('gives page 0 to an orphan whose heading names no page', () => {
    expect(parseSidecar('## Highlight <!-- quenfel:id x -->\n').annotations[0].anchor.page).toBe(0)
  })

  it('counts an anchor comment wherever it stands, the last one winning', () => {
    const text = '<!-- quenfel:anchor far {"page":1,"quads":[],"pre":"","post":"","text":"a"} -->\n' +
      '## p.1 <!-- quenfel:id far -->\n' +
      '<!-- quenfel:anchor far {"page":1,"quads":[],"pre":"","post":"","text":"b"} -->\n'
    expect(parseSidecar(text).annotations[0].anchor.text).toBe('b')
  })

  it('reads "\\r\\n" line ends', () => {
    const text = '# 《w.pdf》批注\r\n<!-- quenfel:meta v1 name=w.pdf -->\r\n\r\n' +
      '## p.2 — 高亮 <!-- quenfel:id crlf -->\r\n> one\r\n> two\r\nnote a\r\nnote b\r\n' +
      '[跳回原文](quenfel://open?file=w&page=2&annot=crlf)\r\n' +
      '<!-- quenfel:anchor crlf {"page":2,"quads":[],"pre":"","post":"","text":"one two"} -->\r\n'
    expect(splitSections(text)[0].header).toBe('## p.2 — 高亮 <!-- quenfel:id crlf -->')
    const [a] = parseSidecar(text).annotations
    expect(parseSidecar(text).meta.pdfName).toBe('w.pdf')
    expect(a).toMatchObject({ id: 'crlf', excerpt: 'one\ntwo', note: 'note a\nnote b', orphan: false })
  })
})

describe('inserting, replacing and deleting', () => {
  const meta = { version: 1, pdfName: 'p.pdf' }
  const block = (a) => serializeBlock(a, '/p.pdf')

  it.each([
    ['an empty text', ''],
    ['a white-space text', ' \n\t\u3000\n'],
  ])('inserting into %s writes title, meta, empty line and the section', (_, text) => {
    const a = annot('n1', 1)
    expect(upsertAnnotation(text, a, '/p.pdf', meta)).toBe(`# 《p.pdf》批注\n<!-- quenfel:meta v1 name=p.pdf -->\n\n${block(a)}`)
  })

  it.each([
    ['ends with an anchor comment and one "\\n"', 'x\n<!-- quenfel:anchor a {} -->\n', '\n'],
    ['ends with "\\n\\n"', 'x\n\n', ''],
    ['has no final line break', 'x', '\n\n'],
  ])('appending to a text that %s', (_, text, separator) => {
    const a = annot('n2', 2)
    expect(upsertAnnotation(text, a, '/p.pdf', meta)).toBe(text + separator + block(a))
  })

  it('replacing the first of two sections leaves one blank line before the second', () => {
    const [a, b] = [annot('one', 1), annot('two', 2)]
    const text = serializeSidecar({ meta, annotations: [a, b] }, '/p.pdf')
    const edited = { ...a, note: 'new' }
    expect(upsertAnnotation(text, edited, '/p.pdf', meta)).toBe(
      `# 《p.pdf》批注\n<!-- quenfel:meta v1 name=p.pdf -->\n\n${block(edited)}\n${block(b)}`)
  })

  it('replacing the last section also replaces everything after it', () => {
    const [a, b] = [annot('one', 1), annot('two', 2)]
    const text = serializeSidecar({ meta, annotations: [a, b] }, '/p.pdf') + '\ntrailing words\n'
    expect(upsertAnnotation(text, b, '/p.pdf', meta).endsWith(`\n${block(b)}`)).toBe(true)
  })

  it('deleting keeps title and meta, and an unknown id changes nothing', () => {
    const a = annot('one', 1)
    const text = upsertAnnotation('', a, '/p.pdf', meta)
    expect(deleteAnnotation(text, 'one')).toBe('# 《p.pdf》批注\n<!-- quenfel:meta v1 name=p.pdf -->\n\n')
    expect(deleteAnnotation(text, 'nope')).toBe(text)
    expect(parseSidecar(deleteAnnotation(text, 'one')).annotations).toEqual([])
  })
})

// A file as the reader writes it, line by line, and the operations the
// manager applies to one (the entry as read, changed, written back).
const head = '# 《p.pdf》批注\n<!-- quenfel:meta v1 name=p.pdf -->\n\n'
const heading = (id, page = 1) => `## p.${page} — 高亮 <!-- quenfel:id ${id} -->`
const link = (id, page = 1) => `[跳回原文](quenfel://open?file=%2Fp.pdf&page=${page}&annot=${id})`
const anchor = (id, page = 1, extra = '') => `<!-- quenfel:anchor ${id} {"page":${page},"quads":[],"pre":"","post":"","text":"t"${extra}} -->`
const file = (...lines) => head + lines.join('\n') + '\n'
const entry = (text, id, nth = 0) => parseSidecar(text).annotations.filter((a) => a.id === id)[nth]
const edit = (id, note) => (text) => upsertAnnotation(text, { ...entry(text, id), note }, '/p.pdf', { version: 1, pdfName: 'p.pdf' })
const recolour = (id) => (text) => upsertAnnotation(text, { ...entry(text, id), color: 'pink' }, '/p.pdf', { version: 1, pdfName: 'p.pdf' })
const remove = (id) => (text) => deleteAnnotation(text, id)
const pink = ',"color":"pink"'

// Text a user wrote into the file survives every rewrite of one entry:
// before → operation → after, with the operation applied as the manager does
// it (the entry as read, changed, written back).
describe('user text in the file', () => {

  it.each([
    ['a pasted link to another highlight stays a note line',
      file(heading('aa'), '> a', 'see [there](quenfel://open?file=%2Fp.pdf&page=2&annot=bb)', '[x](quenfel://open?file=a)', link('aa'), anchor('aa')),
      recolour('aa'),
      file(heading('aa'), '> a', '', 'see [there](quenfel://open?file=%2Fp.pdf&page=2&annot=bb)', ' [x](quenfel://open?file=a)', '', link('aa'), anchor('aa', 1, pink))],
    ['a link line of its own to another highlight stays',
      file(heading('aa'), '[there](quenfel://open?file=%2Fp.pdf&page=2&annot=bb)', link('aa'), anchor('aa')),
      edit('aa', '[there](quenfel://open?file=%2Fp.pdf&page=2&annot=bb)\nand more'),
      file(heading('aa'), ' [there](quenfel://open?file=%2Fp.pdf&page=2&annot=bb)', 'and more', '', link('aa'), anchor('aa'))],
    ['words beside the back link become note text',
      file(heading('aa'), 'note', `${link('aa')} — my words`, anchor('aa')),
      recolour('aa'),
      file(heading('aa'), 'note', '— my words', '', link('aa'), anchor('aa', 1, pink))],
    ['words beside the anchor comment become note text',
      file(heading('aa'), 'note', link('aa'), `${anchor('aa')} after it`),
      recolour('aa'),
      file(heading('aa'), 'note', 'after it', '', link('aa'), anchor('aa', 1, pink))],
    ['another entry\'s anchor comment moved into the section survives a rewrite',
      file(heading('aa'), 'note', anchor('bb', 2), link('aa'), anchor('aa'), '', heading('bb', 2), link('bb', 2)),
      edit('aa', 'edited'),
      file(heading('aa'), 'edited', '', link('aa'), anchor('aa'), anchor('bb', 2), '', heading('bb', 2), link('bb', 2))],
    ['another entry\'s anchor comment moved into the section survives its deletion',
      file(heading('aa'), 'note', anchor('bb', 2), link('aa'), anchor('aa'), '', heading('bb', 2), link('bb', 2)),
      remove('aa'),
      file(anchor('bb', 2), heading('bb', 2), link('bb', 2))],
    ['the indentation of note lines stays',
      file(heading('aa'), '    indented code', '  - item', link('aa'), anchor('aa')),
      recolour('aa'),
      file(heading('aa'), '    indented code', '  - item', '', link('aa'), anchor('aa', 1, pink))],
    ['a closing paragraph after the last entry survives its deletion',
      file(heading('aa'), 'one', link('aa'), anchor('aa'), '', heading('bb', 2), 'two', link('bb', 2), anchor('bb', 2), '', 'Closing words.', 'Second line.'),
      remove('bb'),
      file(heading('aa'), 'one', link('aa'), anchor('aa'), '', 'Closing words.', 'Second line.')],
    ['a closing paragraph stays in place when the note before it is edited',
      file(heading('bb', 2), 'two', link('bb', 2), anchor('bb', 2), '', 'Closing words.'),
      edit('bb', 'edited\n\nClosing words.'),
      file(heading('bb', 2), 'edited', '', link('bb', 2), anchor('bb', 2), '', 'Closing words.')],
    ['a closing paragraph the user edited in the note moves into the note',
      file(heading('bb', 2), 'two', link('bb', 2), anchor('bb', 2), '', 'Closing words.'),
      edit('bb', 'two\n\nClosing, reworded.'),
      file(heading('bb', 2), 'two', '', 'Closing, reworded.', '', link('bb', 2), anchor('bb', 2))],
    ['text between entries stays when the entry before it is deleted',
      file(heading('aa'), 'one', link('aa'), anchor('aa'), '', 'Between.', '', heading('bb', 2), link('bb', 2), anchor('bb', 2)),
      remove('aa'),
      file('Between.', '', heading('bb', 2), link('bb', 2), anchor('bb', 2))],
  ])('%s', (_, before, operation, after) => {
    expect(operation(before)).toBe(after)
  })

  it('reads the text after an entry as part of its note', () => {
    const text = file(heading('bb', 2), 'two', link('bb', 2), anchor('bb', 2), '', 'Closing words.')
    expect(entry(text, 'bb').note).toBe('two\n\nClosing words.')
  })
})

// Lines added under an entry in another editor read as the end of its
// note. An edit reads back exactly as typed: those lines stay where they
// are only when the typed note ends with them, whole lines; otherwise the
// typed note replaces them. Before → typed note → after.
describe('a note edited with lines added under the entry', () => {
  const under = (...lines) => file(heading('aa'), '> t', 'old', link('aa'), anchor('aa'), ...lines)
  const rewritten = (note, ...lines) => file(heading('aa'), '> t', '', ...(note ? [note, ''] : []), link('aa'), anchor('aa'), ...lines)
  it.each([
    ['a word that ends with the line under it', under('x'), 'fix', rewritten('fix')],
    ['a word that ends with the letters of the line under it', under('ok'), 'book', rewritten('book')],
    ['the last line typed ends with the line under it', under('ok'), 'old\nbook', rewritten('old\nbook')],
    ['the note ending with the line under it', under('x'), 'fix\nx', rewritten('fix', 'x')],
    ['the note ending with the lines under it, blank line between', under('', 'one', 'two'), 'new\n\none\ntwo', rewritten('new', '', 'one', 'two')],
    ['a blank line fewer before the lines under it', under('', 'one'), 'new\none', rewritten('new\none')],
    ['only the lines under it left', under('', 'one'), 'one', rewritten('', '', 'one')],
    ['the lines under it edited', under('one', 'two'), 'old\none\ntwo!', rewritten('old\none\ntwo!')],
    ['the note emptied', under('x'), '', rewritten('')],
    ['another entry\'s anchor comment under it stays', under(anchor('bb', 2), 'x'), 'fix', rewritten('fix', anchor('bb', 2))],
  ])('%s', (_, before, note, after) => {
    const written = edit('aa', note)(before)
    expect(written).toBe(after)
    expect(entry(written, 'aa').note).toBe(note)
  })
})

// A note is written so that it reads back as typed and the section keeps
// its own heading, back link and anchor comment: a typed line that would
// read as one of them is escaped, and shows in a Markdown viewer as typed.
describe('typed notes', () => {
  const written = (note, extra = {}) => serializeBlock(annot('aa', 1, { note, ...extra }), '/p.pdf').split('\n').slice(3, -4)
  it.each([
    ['a heading', '## Summary', [' ## Summary']],
    ['a heading without a space', '##Summary', ['##Summary']],
    ['a quote', '> a quote', [' > a quote']],
    ['a quote without a space', '>a quote', [' >a quote']],
    ['an indented quote', '  > indented', ['   > indented']],
    ['a quote among other lines', 'first\n> second', ['first', ' > second']],
    ['a back link of this entry', link('aa'), [` ${link('aa')}`]],
    ['a link to another highlight', '[there](quenfel://open?file=%2Fq.pdf&page=2&annot=bb)', [' [there](quenfel://open?file=%2Fq.pdf&page=2&annot=bb)']],
    ['an anchor comment', anchor('aa', 9), [anchor('aa', 9).replace('<!--', '<!---')]],
    ['an id and a meta comment inside a line', 'see <!--quenfel:id zz --> and <!-- quenfel:meta v1 name=x.pdf -->',
      ['see <!---quenfel:id zz --> and <!--- quenfel:meta v1 name=x.pdf -->']],
    ['comments already escaped once', '<!--- quenfel:anchor aa {} -->', ['<!---- quenfel:anchor aa {} -->']],
    ['lines already escaped once', ' ## a\n  > b', ['  ## a', '   > b']],
    ['ordinary Markdown', '# Title\n- item\n    code\n\tcode\n<!-- my remark -->\n[a](https://e.org)\n---',
      ['# Title', '- item', '    code', '\tcode', '<!-- my remark -->', '[a](https://e.org)', '---']],
  ])('%s', (_, note, lines) => {
    expect(written(note)).toEqual(lines)
    const text = upsertAnnotation(file(heading('bb', 2), link('bb', 2), anchor('bb', 2)), annot('aa', 1, { note }), '/p.pdf', riversMeta)
    expect(parseSidecar(text).annotations.map((a) => [a.id, a.note])).toEqual([['bb', ''], ['aa', note]])
    expect(splitSections(text).map((s) => s.header)).toEqual([heading('bb', 2), heading('aa')])
    expect(text.match(/^\[跳回原文\]/gm)).toHaveLength(2)
    expect(text.match(/<!--\s*quenfel:anchor/g)).toHaveLength(2)
  })

  it('writes a quote note of a private entry right under the heading', () => {
    expect(serializeBlock(stripPrivate(annot('aa', 1, { note: '> a quote' })), '/p.pdf').split('\n')[1]).toBe(' > a quote')
  })

  it.each([
    ['a heading', '## not a heading'],
    ['a comment', 'a <!-- quenfel:anchor zz {"page":1,"quads":[]} --> b'],
  ])('writes an excerpt holding %s so that it reads back', (_, passage) => {
    const a = annot('aa', 1, { excerpt: `one\n${passage}`, anchor: { page: 1, quads: [], pre: '', post: '', text: passage } })
    const text = upsertAnnotation('', a, '/p.pdf', riversMeta)
    expect(parseSidecar(text).annotations).toEqual([asRead(a)])
    expect(text.match(/<!--\s*quenfel:anchor/g)).toHaveLength(1)
  })

  // The note that broke: written from the editor, recoloured, edited,
  // deleted. (A rewritten section runs up to the next heading, as always.)
  it.each([
    ['a colour change', recolour('aa'),
      file(heading('aa'), '> t', '', ' ## Summary', ' > a quote', 'words', '', link('aa'), anchor('aa', 1, pink), '', heading('bb', 2), link('bb', 2), anchor('bb', 2))],
    ['a note edit', edit('aa', '## Summary\n> a quote\nwords\n\n## Next'),
      file(heading('aa'), '> t', '', ' ## Summary', ' > a quote', 'words', '', ' ## Next', '', link('aa'), anchor('aa'), '', heading('bb', 2), link('bb', 2), anchor('bb', 2))],
    ['a deletion', remove('aa'), file(heading('bb', 2), link('bb', 2), anchor('bb', 2))],
  ])('a note of "## Summary" and "> a quote" lines survives %s', (_, operation, after) => {
    const typed = { ...annot('aa', 1, { excerpt: 't' }), anchor: { page: 1, quads: [], pre: '', post: '', text: 't' } }
    let text = upsertAnnotation('', { ...typed, note: '## Summary\n> a quote\nwords' }, '/p.pdf', { version: 1, pdfName: 'p.pdf' })
    text = upsertAnnotation(text, { ...typed, id: 'bb', anchor: { ...typed.anchor, page: 2 }, excerpt: '' }, '/p.pdf', riversMeta)
    expect(text).toBe(file(heading('aa'), '> t', '', ' ## Summary', ' > a quote', 'words', '', link('aa'), anchor('aa'), '', heading('bb', 2), link('bb', 2), anchor('bb', 2)))
    expect(operation(text)).toBe(after)
  })
})

// A file where a "## " line inside a note cut the entry off from its own
// back link and anchor comment (written before note lines were escaped, or
// by hand): those lines still belong to the entry, and a rewrite or deletion
// leaves one copy or none.
describe('an entry cut off by a heading in its note', () => {
  const cut = [heading('aa'), '> t', '## Summary', 'words', link('aa'), anchor('aa')]
  const bb = [heading('bb', 2), '', link('bb', 2), anchor('bb', 2)]
  it.each([
    ['a colour change', recolour('aa'), file(heading('aa'), '> t', '', ' ## Summary', 'words', '', link('aa'), anchor('aa', 1, pink), '', ...bb)],
    ['a note edit', edit('aa', 'new words'), file(heading('aa'), '> t', '', 'new words', '', link('aa'), anchor('aa'), '', ...bb)],
    ['a deletion', remove('aa'), file(...bb)],
    ['a rewrite of the entry after it', recolour('bb'), file(...cut, '', heading('bb', 2), link('bb', 2), anchor('bb', 2, pink))],
  ])('%s', (_, operation, after) => {
    const before = file(...cut, '', ...bb)
    expect(parseSidecar(before).annotations.map((a) => [a.id, a.note, a.orphan])).toEqual([['aa', '## Summary\nwords', false], ['bb', '', false]])
    expect(operation(before)).toBe(after)
  })

  it('keeps a heading of the user\'s own after the entry\'s own lines out of it', () => {
    const before = file(...cut, '', '## My own heading', 'thoughts', '', ...bb)
    expect(remove('aa')(before)).toBe(file('## My own heading', 'thoughts', '', ...bb))
  })
})

// The heading is the user's to retitle: a rewrite changes nothing it shows
// (page and id stay, the colour lives in the anchor comment), so it keeps
// the line byte for byte, in whatever language it was written.
describe('the heading of a rewritten entry', () => {
  const retitled = '## p.1 — Definition of entropy <!-- quenfel:id aa --> (important!)'
  it.each([
    ['a retitled heading, note edited', retitled, edit('aa', 'new words')],
    ['a retitled heading, colour changed', retitled, recolour('aa')],
    ['a heading in another language, note edited', '## p.1 — Highlight <!-- quenfel:id aa -->', edit('aa', 'new words')],
    ['a heading of the user\'s own words only', '## Entropy <!-- quenfel:id aa -->', edit('aa', 'new words')],
    ['a heading with white space at its end', '## p.1 — 高亮 <!-- quenfel:id aa -->  \t', recolour('aa')],
  ])('%s', (_, line, operation) => {
    const before = file(line, '> t', 'old words', link('aa'), anchor('aa'), '', heading('bb', 2), link('bb', 2), anchor('bb', 2))
    const after = operation(before)
    expect(after.split('\n')[3]).toBe(line)
    expect(after.split('\n').slice(4)).not.toEqual(before.split('\n').slice(4))
    expect(parseSidecar(after).annotations.map((a) => a.id)).toEqual(['aa', 'bb'])
  })

  it('of an orphan stays too, its broken comment with it', () => {
    const before = file('## p.4 — my title <!-- quenfel:id aa -->', 'old', link('aa', 4), '<!-- quenfel:anchor aa {broken} -->')
    expect(edit('aa', 'new')(before)).toBe(
      file('## p.4 — my title <!-- quenfel:id aa -->', 'new', '', link('aa', 4), '<!-- quenfel:anchor aa {broken} -->'))
  })
})

// A byte-order mark at the start stays and hides nothing; a file whose
// lines end in "\r\n" is rewritten with "\r\n" throughout, and nothing read
// from one ends in "\r".
describe('byte-order mark and line ends', () => {
  const bom = '\ufeff'
  const crlf = (text) => text.replaceAll('\n', '\r\n')
  const add = (text) => upsertAnnotation(text, { ...annot('cc', 3), anchor: { page: 3, quads: [], pre: '', post: '', text: 't' }, excerpt: 't' },
    '/p.pdf', { version: 1, pdfName: 'p.pdf' })
  const aa = [heading('aa'), '> t', 'note', link('aa'), anchor('aa')]
  const cc = [heading('cc', 3), '> t', '', link('cc', 3), anchor('cc', 3)]

  it.each([
    ['a mark before the title, note edited', bom + file(...aa), edit('aa', 'edited'), bom + file(heading('aa'), '> t', '', 'edited', '', link('aa'), anchor('aa'))],
    ['a mark right before the first heading, note edited', `${bom}${aa.join('\n')}\n`, edit('aa', 'edited'),
      `${bom}${[heading('aa'), '> t', '', 'edited', '', link('aa'), anchor('aa')].join('\n')}\n`],
    ['a mark right before the first heading, deleted', `${bom}${aa.join('\n')}\n`, remove('aa'), bom],
    ['a mark alone, highlight added', bom, add, bom + file(...cc)],
    ['a CRLF file, note edited', crlf(file(...aa)), edit('aa', 'one\ntwo'), crlf(file(heading('aa'), '> t', '', 'one', 'two', '', link('aa'), anchor('aa')))],
    ['a CRLF file, highlight added', crlf(file(...aa)), add, crlf(file(...aa, '', ...cc))],
    ['a CRLF file, deleted', crlf(file(...aa, '', ...cc)), remove('aa'), crlf(file(...cc))],
    ['a CRLF file with lines another tool ended in "\\n", recoloured', crlf(file(...aa)) + 'added\nby hand\n', recolour('aa'),
      crlf(file(heading('aa'), '> t', '', 'note', '', link('aa'), anchor('aa', 1, pink), 'added', 'by hand'))],
    ['a CRLF file with a mark, highlight added', bom + crlf(file(...aa)), add, bom + crlf(file(...aa, '', ...cc))],
    ['a CRLF file holding a lone "\\r", recoloured', crlf(file(...aa)).replace('note', 'no\rte'), recolour('aa'),
      crlf(file(heading('aa'), '> t', '', 'no', 'te', '', link('aa'), anchor('aa', 1, pink)))],
  ])('%s', (_, before, operation, after) => {
    const read = parseSidecar(before).annotations
    expect(read.map((a) => a.id)).toEqual([...before.matchAll(/quenfel:id (\w+)/g)].map((m) => m[1]))
    for (const a of read) expect(a.orphan).toBe(false)
    expect(operation(before)).toBe(after)
  })

  it.each([
    ['a CRLF file', crlf(file(heading('aa'), '> one', '> two', 'note a', 'note b', '', link('aa'), anchor('aa')))],
    ['a file ending its first line in "\\n" and the others in "\\r\\n"', head + crlf(file(heading('aa'), '> one', '> two', 'note a', 'note b', '', link('aa'), anchor('aa'))).slice(head.length + 2)],
    ['a CRLF file with a mark', bom + crlf(file(heading('aa'), '> one', '> two', 'note a', 'note b', '', link('aa'), anchor('aa')))],
  ])('reads %s with no "\\r" at the end of an excerpt or note line', (_, text) => {
    expect(parseSidecar(text).annotations).toMatchObject([{ id: 'aa', excerpt: 'one\ntwo', note: 'note a\nnote b', orphan: false }])
  })
})

// Lines end at "\n", "\r\n" and "\r" alone, as the writer and Markdown end
// them; U+2028, U+2029 and U+0085 are characters like any other.
describe('line separators inside a line', () => {
  const separators = [['U+2028', '\u2028'], ['U+2029', '\u2029'], ['U+0085', '\u0085']]
  it.each(separators)('%s in a retitled heading keeps the entry and its heading', (_, sep) => {
    const retitled = `## p.1 —${sep}Rivers${sep} <!-- quenfel:id aa -->${sep}end`
    const before = file(retitled, '> t', 'old', link('aa'), anchor('aa'))
    expect(splitSections(before).map((section) => section.header)).toEqual([retitled])
    expect(parseSidecar(before).annotations.map((a) => [a.id, a.note, a.orphan])).toEqual([['aa', 'old', false]])
    expect(edit('aa', 'new')(before)).toBe(file(retitled, '> t', '', 'new', '', link('aa'), anchor('aa')))
  })

  it.each(separators)('%s in a title, a hand-edited anchor comment and a quote line stays', (_, sep) => {
    const text = `# 《a${sep}b.pdf》批注\n\n${heading('aa')}\n> one${sep}two\nmy${sep}note\n${link('aa')}\n` +
      `<!-- quenfel:anchor aa {"page":1,"quads":[],"pre":"","post":"","text":"one${sep}two"} -->\n`
    const doc = parseSidecar(text)
    expect(doc.meta.pdfName).toBe(`a${sep}b.pdf`)
    expect(doc.annotations).toMatchObject([{ excerpt: `one${sep}two`, note: `my${sep}note`, anchor: { text: `one${sep}two` }, orphan: false }])
  })

  it('reads a file whose lines end in a lone "\\r"', () => {
    const text = file(heading('aa'), '> one', '> two', 'note', link('aa'), anchor('aa'), '', heading('bb', 2), link('bb', 2), anchor('bb', 2)).replaceAll('\n', '\r')
    expect(parseSidecar(text).annotations.map((a) => [a.id, a.excerpt, a.note, a.orphan])).toEqual([
      ['aa', 'one\ntwo', 'note', false], ['bb', '', '', false],
    ])
    expect(parseSidecar(text).meta.pdfName).toBe('p.pdf')
  })
})

// Text from a PDF or a paste may hold half a surrogate pair, which UTF-8
// cannot store: it is written as U+FFFD, in every part of the entry.
describe('lone surrogates', () => {
  it.each([
    ['a high half', '\ud83d'], ['a low half', '\ude00'], ['two low halves', '\ude00\ude00'], ['a pair split by text', '\ud83dx\ude00'],
  ])('%s in excerpt, note and anchor becomes U+FFFD', (_, half) => {
    const a = annot('aa', 1, {
      excerpt: `ex${half}`, note: `no${half}te`, anchor: { page: 1, quads: [], pre: `${half}pre`, post: `post${half}`, text: `ex${half}` },
    })
    const replaced = (s) => s.toWellFormed()
    for (const text of [upsertAnnotation('', a, '/p.pdf', riversMeta), serializeBlock(a, '/p.pdf')]) {
      expect(text.isWellFormed()).toBe(true)
      expect(parseSidecar(text).annotations[0]).toMatchObject({
        excerpt: replaced(a.excerpt), note: replaced(a.note),
        anchor: { pre: replaced(a.anchor.pre), post: replaced(a.anchor.post), text: replaced(a.anchor.text) },
      })
    }
    const edited = upsertAnnotation(upsertAnnotation('', annot('aa', 1), '/p.pdf', riversMeta), { ...a, note: `edit${half}` }, '/p.pdf', riversMeta)
    expect(edited.isWellFormed()).toBe(true)
    expect(parseSidecar(edited).annotations[0].note).toBe(replaced(`edit${half}`))
  })

  it('leaves whole pairs as they are', () => {
    const a = annot('aa', 1, { excerpt: '😀', note: '𝔸', anchor: { page: 1, quads: [], pre: '😀', post: '', text: '😀' } })
    expect(parseSidecar(upsertAnnotation('', a, '/p.pdf', riversMeta)).annotations[0]).toMatchObject({ excerpt: '😀', note: '𝔸' })
  })
})

describe('ids already in the file', () => {
  it('are never given to a new highlight', () => {
    const text = '## p.1 <!-- quenfel:id aaaaaa -->\n<!-- quenfel:anchor bbbbbb {} -->\n'
    expect(idsInSidecar(text)).toEqual(new Set(['aaaaaa', 'bbbbbb']))
    const all = new Set()
    for (const a of 'abcdefghijklmnopqrstuvwxyz0123456789') all.add(a.repeat(6))
    const random = Math.random
    const draws = [0, 0, 0, 0, 0, 0, 0.03, 0.03, 0.03, 0.03, 0.03, 0.03, 0.06, 0.06, 0.06, 0.06, 0.06, 0.06]
    Math.random = () => draws.shift()
    try {
      expect(newAnnotId(new Set(['aaaaaa', 'bbbbbb']))).toBe('cccccc')
    } finally {
      Math.random = random
    }
  })
})

describe('private form', () => {
  it('drops excerpt, context and text and keeps the rest', () => {
    const a = { ...mekong, color: 'green' }
    const p = stripPrivate(a)
    expect(p).toEqual({ ...a, excerpt: '', anchor: { page: 3, quads: mekong.anchor.quads, pre: '', post: '' } })
    expect(a.anchor.text).toBe('the Mekong and\nthe Yangtze')
  })

  it('writes heading, note, back link and an anchor without text', () => {
    const p = stripPrivate(mekong)
    expect(serializeBlock(p, riversPath, en).split('\n')).toEqual([
      '## p.3 — Highlight <!-- quenfel:id k3v9qa -->',
      'Compare with the chapter on the Ganges.',
      '',
      '[Jump to source](quenfel://open?file=%2FDocs%2FRivers%20of%20Asia.pdf&page=3&annot=k3v9qa)',
      '<!-- quenfel:anchor k3v9qa {"page":3,"quads":[{"x1":72,"y1":640.5,"x2":301.25,"y2":652.1},{"x1":72,"y1":626.3,"x2":188.4,"y2":637.9}],"pre":"","post":""} -->',
      '',
    ])
    expect(parseSidecar(serializeSidecar({ meta: riversMeta, annotations: [p] }, riversPath)).annotations).toEqual([asRead(p)])
  })
})

describe('the white-space class', () => {
  it('is exactly the set text normalisation removes', () => {
    const listed = [0x9, 0xa, 0xb, 0xc, 0xd, 0x20, 0xa0, 0x1680, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000, 0xfeff]
    for (let c = 0x2000; c <= 0x200a; c++) listed.push(c)
    const re = new RegExp(`^${whiteSpaceClass}$`)
    const found = []
    for (let c = 0; c < 0x10000; c++) if (re.test(String.fromCharCode(c))) found.push(c)
    expect(found.sort((a, b) => a - b)).toEqual(listed.sort((a, b) => a - b))
    const disagree = []
    for (let c = 0; c < 0x10000; c++) if (re.test(String.fromCharCode(c)) !== isWhiteSpace(String.fromCharCode(c))) disagree.push(c)
    expect(disagree).toEqual([])
  })
})

// A seeded generator, so a failure can be replayed.
function prng(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed)
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

const whiteSpace = ['\t', '\n', '\v', '\f', '\r', ' ', '\u00a0', '\u1680', '\u2028', '\u2029', '\u202f', '\u205f', '\u3000', '\ufeff']
for (let c = 0x2000; c <= 0x200a; c++) whiteSpace.push(String.fromCharCode(c))
const pieces = [
  ...whiteSpace, '-->', '}', '{', '"', '\\', '<!--', '>', '#', '## ', '[', ']', '(', ')', 'quenfel://', '%', '&',
  'a', 'Z', '7', 'word', 'é', '中文', 'ノート', '😀', '𝔸', '\u0000', '\u001f', '\u007f', '\u200b', '\u0085', '`', '*', '_',
]

function randomText(rand, maxPieces) {
  let s = ''
  const n = Math.floor(rand() * maxPieces)
  for (let i = 0; i < n; i++) s += pieces[Math.floor(rand() * pieces.length)]
  return s
}

const trim = (s) => s.replace(new RegExp(`^${whiteSpaceClass}+|${whiteSpaceClass}+$`, 'g'), '')
// Any text, headings, quotes, back links and comments included. A note as
// the editor gives it has no "\r", and it is kept without outer white space;
// an excerpt reads back with "\n" for each of its line ends.
const noteFits = (s) => s === trim(s) && !s.includes('\r')
const asReadText = (a) => ({ ...asRead(a), excerpt: a.excerpt.replace(/\r\n|\r/g, '\n') })

function draw(rand, maxPieces, fits) {
  for (;;) {
    const s = randomText(rand, maxPieces)
    if (fits(s)) return s
  }
}

function randomAnnotation(rand, id) {
  const num = () => Math.round((rand() * 2000 - 500) * 100) / 100
  const text = randomText(rand, 12)
  const a = {
    id,
    anchor: {
      page: 1 + Math.floor(rand() * 900),
      quads: Array.from({ length: Math.floor(rand() * 4) }, () => ({ x1: num(), y1: num(), x2: num(), y2: num() })),
      pre: randomText(rand, 6),
      post: randomText(rand, 6),
      text,
    },
    excerpt: rand() < 0.8 ? text : '',
    note: rand() < 0.3 ? '' : draw(rand, 12, noteFits),
    color: ['yellow', 'green', 'blue', 'pink'][Math.floor(rand() * 4)],
    createdAt: '',
  }
  return rand() < 0.2 ? stripPrivate(a) : a
}

describe('random annotations', () => {
  it('read back as written, whole or inserted one by one', () => {
    const rand = prng(20261215)
    const idChars = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-'
    for (let round = 0; round < 300; round++) {
      const count = 1 + Math.floor(rand() * 4)
      const annotations = Array.from({ length: count }, (_, i) =>
        randomAnnotation(rand, `${i}${Array.from({ length: 1 + Math.floor(rand() * 8) }, () => idChars[Math.floor(rand() * idChars.length)]).join('')}`))
      const meta = { version: 1, pdfName: `${draw(rand, 4, (s) => !/[\n\r\u2028\u2029》]/.test(s))}.pdf` }
      const labels = rand() < 0.5 ? en : defaultSidecarLabels
      const path = `/dir/${randomText(rand, 5)}.pdf`

      const whole = serializeSidecar({ meta, annotations }, path, labels)
      const doc = parseSidecar(whole)
      expect(doc.meta).toEqual(meta)
      expect(doc.annotations).toEqual(annotations.map(asReadText))

      let text = ''
      for (const a of annotations) text = upsertAnnotation(text, a, path, meta, labels)
      expect(text).toBe(whole)

      const victim = annotations[Math.floor(rand() * count)]
      const edited = { ...victim, note: draw(rand, 8, noteFits) }
      expect(parseSidecar(upsertAnnotation(text, edited, path, meta, labels)).annotations)
        .toEqual(annotations.map((a) => asReadText(a === victim ? edited : a)))
      expect(parseSidecar(deleteAnnotation(text, victim.id)).annotations)
        .toEqual(annotations.filter((a) => a !== victim).map(asReadText))
    }
  })
})

describe.skipIf(!existsSync('/usr/bin/cmark'))('as CommonMark', () => {
  const html = (md) => execFileSync('/usr/bin/cmark', [], { input: md }).toString()
  const href = (link) => `href="${link.replaceAll('&', '&amp;')}"`

  it.each([
    ['the Rivers of Asia example', riversFile, riversPath, [mekong, monsoon]],
    ['entries with notes of several lines and a private one', serializeSidecar({
      meta: { version: 1, pdfName: 'Notes & more.pdf' },
      annotations: [
        annot('m1', 1, { note: 'line one\n\n- a list item\n- another' }),
        stripPrivate(annot('m2', 2, { note: 'a *private* note' })),
        annot('m3', 3, { excerpt: 'quoted\n\nafter a gap', note: '' }),
      ],
    }, '/home/u/Notes & more.pdf'), '/home/u/Notes & more.pdf', [annot('m1', 1), annot('m2', 2), annot('m3', 3)]],
  ])('%s renders every back link as a link', (_, md, path, annotations) => {
    const out = html(md)
    for (const a of annotations) {
      expect(out).toContain(`<a ${href(buildDeepLink(path, a.anchor.page, a.id))}>`)
    }
    expect(out.match(/<a href="quenfel:\/\//g)).toHaveLength(annotations.length)
    expect(out).toMatch(/<h1>/)
    expect(out.match(/<h2>/g)).toHaveLength(annotations.length)
  })

  // Each typed note is shown the way its Markdown shows on its own; the
  // entry's heading, back link and hidden anchor comment stay what they are.
  const shown = (md) => execFileSync('/usr/bin/cmark', ['--unsafe'], { input: md }).toString()
  it.each([
    ['a heading', '## Summary\nwords', '<h2>Summary</h2>\n<p>words'],
    ['a quote, apart from the excerpt', '> a quote', '</blockquote>\n<blockquote>\n<p>a quote'],
    ['a heading and a quote', '## Summary\n> a quote', '<h2>Summary</h2>\n<blockquote>\n<p>a quote'],
    ['a list', '- one\n- two', '<ul>\n<li>one</li>\n<li>two'],
    ['a link to another highlight', '[there](quenfel://open?file=x&page=2&annot=zz)', '<a href="quenfel://open?file=x&amp;page=2&amp;annot=zz">there</a>'],
    ['a copied back link', link('aa'), `<a ${href(buildDeepLink('/p.pdf', 1, 'aa'))}>跳回原文</a>`],
    ['an anchor comment, hidden as typed', anchor('zz', 4), '<!--- quenfel:anchor zz '],
  ])('%s shows as typed', (_, note, fragment) => {
    const text = serializeSidecar({ meta: riversMeta, annotations: [annot('aa', 1, { note }), annot('bb', 2, { note: 'next' })] }, '/p.pdf')
    const out = shown(text)
    expect(out).toContain(fragment)
    expect(out.match(/<h2>p\.\d — 高亮 <!-- quenfel:id [a-z]+ --><\/h2>/g)).toHaveLength(2)
    expect(out.match(/<!-- quenfel:anchor [a-z]+ \{/g)).toHaveLength(2)
    expect(out.replace(/<!--[^]*?-->/g, '')).not.toContain('quenfel:anchor')
    for (const id of ['aa', 'bb']) expect(out).toContain(`<a ${href(buildDeepLink('/p.pdf', id === 'aa' ? 1 : 2, id))}>`)
    expect(parseSidecar(text).annotations.map((a) => a.note)).toEqual([note, 'next'])
  })
})
