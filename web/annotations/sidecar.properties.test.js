import { describe, it, expect } from 'vitest'
import { fc } from '../test-support/property-runs.js'
import {
  defaultSidecarLabels, deleteAnnotation, idsInSidecar, parseSidecar, serializeSidecar, splitSections, stripPrivate,
  upsertAnnotation,
} from './sidecar.js'
import { splitsSurrogatePair, trimWhiteSpace } from './text.js'

const en = { annotations: 'Annotations', highlight: 'Highlight', jumpBack: 'Jump to source' }
const labels = fc.constantFrom(defaultSidecarLabels, en)
const pdfPath = fc.string({ unit: 'binary', minLength: 1, maxLength: 40 })

// Texts as the page gets them: well-formed Unicode, any line breaks.
const anyText = (maxLength) => fc.string({ unit: 'binary', maxLength })

// What a person types or selects: printable text of any script, in lines
// that may start the way Markdown lines start, or the way the file's own
// lines do (a heading, a back link or a comment copied out of a sidecar).
const printable = fc.string({ unit: 'binary', maxLength: 16 })
  .map((s) => s.replace(/[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g, ''))
const lineStart = fc.constantFrom(
  '', '', '', '## ', '##', '# ', '### ', '> ', '>', '>>', '- ', '* ', '1. ', '---', '===', '```', '\\', '\t', ' ', '  ', '   ', '    ',
  '[', '[a](https://example.org)', '[Jump to source](quenfel://open?file=%2Fa.pdf&page=1&annot=', '[跳回原文](quenfel://',
  '<!-- ', '<!-- quenfel:anchor ', '<!--quenfel:id ', '<!--- quenfel:meta v1 ', ' <!-- quenfel:anchor x {"page":1,"quads":[]} -->',
  '## p.1 — 高亮 <!-- quenfel:id ', '# 《', '}', '-->')
const typedLine = fc.tuple(lineStart, printable, fc.constantFrom('', '', ' -->', '  ', '\u3000')).map((parts) => parts.join(''))
const typedLines = (lineBreak) => fc.array(fc.tuple(typedLine, lineBreak), { maxLength: 5 })
  .map((lines) => lines.map(([line, end], i) => (i ? end : '') + line).join(''))
// The note editor gives "\n"; a selection may hold any line end.
const typedNote = typedLines(fc.constant('\n'))
const selectedText = typedLines(fc.constantFrom('\n', '\r\n', '\r', '\u2028', '\u2029'))

// A note keeps no blank lines before it and no spaces, tabs or blank lines
// after it (a Markdown viewer shows none of them; a blank line holds only
// spaces and tabs); the indentation of its first line and any other white
// space at its end (U+2028, U+3000) stay. Every line break reads back as "\n".
const lineBreaks = (text) => text.replace(/\r\n|\r/g, '\n')
const isBlankLine = (line) => [...line].every((c) => c === ' ' || c === '\t')
const asStoredNote = (note) => {
  const lines = lineBreaks(note).split('\n')
  while (lines.length && isBlankLine(lines[0])) lines.shift()
  let text = lines.join('\n')
  while (text && ' \t\n'.includes(text.at(-1))) text = text.slice(0, -1)
  return text
}

const coordinate = fc.double({ min: -20000, max: 20000, noNaN: true }).map((v) => Math.round(v * 100) / 100 || 0)
const quad = fc.record({ x1: coordinate, y1: coordinate, x2: coordinate, y2: coordinate })

const annotationWith = (note) =>
  fc.tuple(fc.integer({ min: 1, max: 5000 }), fc.array(quad, { maxLength: 3 }), anyText(32), anyText(32), selectedText, note,
    fc.constantFrom('yellow', 'green', 'blue', 'pink'), fc.boolean())
    .map(([page, quads, pre, post, text, noteText, color, isPrivate]) => (id) => {
      const a = { id, anchor: { page, quads, pre, post, text }, excerpt: text, note: noteText, color, createdAt: '2026-12-15T10:00:00.000Z' }
      return isPrivate ? stripPrivate(a) : a
    })

const ids = (min, max) => fc.uniqueArray(fc.stringMatching(/^[a-z0-9]{6}$/), { minLength: min, maxLength: max })
const docWith = (note, min = 0) =>
  fc.tuple(ids(min, 6), fc.array(annotationWith(note), { minLength: 6, maxLength: 6 }), anyText(20))
    .map(([idList, makers, pdfName]) => ({ meta: { version: 1, pdfName }, annotations: idList.map((id, i) => makers[i](id)) }))

// What reading gives back for an entry the reader wrote.
const asRead = (a) => ({ ...a, excerpt: lineBreaks(a.excerpt), note: asStoredNote(a.note), createdAt: '', orphan: false })

// The ids that own each kind of structure line, in file order: section
// headings, back links (a line starting with one) and anchor comments
// (wherever they stand).
function structure(text) {
  const ids = (pattern) => [...text.matchAll(pattern)].map((m) => m[1])
  return {
    headings: splitSections(text).map((s) => /<!--\s*quenfel:id\s+([A-Za-z0-9_-]+)/.exec(s.header)?.[1] ?? null),
    links: ids(/^\[[^\]\n]*\]\(quenfel:\/\/[^\n]*[?&]annot=([A-Za-z0-9_-]+)\)/gm),
    anchors: ids(/<!--\s*quenfel:anchor\s+([A-Za-z0-9_-]+)/g),
  }
}
const oneEach = (idList) => ({ headings: idList, links: idList, anchors: idList })

// Sidecar-looking text: the format's own pieces in any order, and noise.
const sidecarish = fc
  .array(fc.oneof(
    fc.constantFrom('## p.3 — Highlight ', '<!-- quenfel:id abc123 -->', '<!-- quenfel:anchor abc123 ', '{"page":2,"quads":[]}',
      '{"page":"x","quads":[{}]}', ' -->', '<!-- quenfel:meta v1 name=', 'a%20b.pdf', '%E0%A4', ' pdf-sha256=ab', '# 《', '》',
      '<!-- quenfel:meta v1 name=100%.pdf -->',
      '\n', '\r\n', '\u2028', '> ', '[Jump](quenfel://open?file=x)', '}', '{'),
    fc.string({ maxLength: 10 })), { maxLength: 30 })
  .map((parts) => parts.join(''))

describe('sidecar format', () => {
  it('reads back what it writes', () => {
    fc.assert(
      fc.property(docWith(typedNote), pdfPath, labels, (doc, path, words) => {
        const text = serializeSidecar(doc, path, words)
        const parsed = parseSidecar(text)
        expect(parsed.meta).toEqual(doc.meta)
        expect(parsed.annotations).toEqual(doc.annotations.map(asRead))
        expect(structure(text)).toEqual(oneEach(doc.annotations.map((a) => a.id)))
      }),
    )
  })

  it('reads back what it writes after every insert', () => {
    fc.assert(
      fc.property(docWith(typedNote), pdfPath, labels, (doc, path, words) => {
        let text = ''
        for (const a of doc.annotations) text = upsertAnnotation(text, a, path, doc.meta, words)
        expect(parseSidecar(text).annotations).toEqual(doc.annotations.map(asRead))
        expect(structure(text)).toEqual(oneEach(doc.annotations.map((a) => a.id)))
      }),
    )
  })

  // A broken escape in a hand-edited meta line does not make the file unreadable.
  it('reads any text without failing', () => {
    fc.assert(fc.property(sidecarish, (text) => void parseSidecar(text)))
  })

  it('rewrites or deletes one entry and leaves every other section as it was', () => {
    const ownSection = fc.constantFrom('## My own heading\nsome thoughts\n\n', '## \n', '## p.9 — not an entry\n> quoted\n')
    const file = fc.tuple(docWith(typedNote, 1), pdfPath, labels, fc.array(fc.tuple(fc.nat(6), ownSection), { maxLength: 3 }))
      .map(([doc, path, words, own]) => {
        let text = serializeSidecar(doc, path, words)
        for (const [at, section] of own) {
          const sections = splitSections(text)
          const cut = at < sections.length ? sections[at].start : text.length
          text = text.slice(0, cut) + section + text.slice(cut)
        }
        return { doc, path, words, text }
      })
    fc.assert(
      fc.property(file, fc.nat(), typedNote, fc.boolean(), ({ doc, path, words, text }, pick, note, remove) => {
        const target = doc.annotations[pick % doc.annotations.length]
        const after = remove ? deleteAnnotation(text, target.id) : upsertAnnotation(text, { ...target, note }, path, doc.meta, words)
        const others = (t) => splitSections(t).filter((s) => !s.header.includes(`quenfel:id ${target.id} `)).map((s) => s.header + s.body)
        expect(others(after)).toEqual(others(text))
        expect(after.slice(0, splitSections(after)[0]?.start)).toBe(text.slice(0, splitSections(text)[0].start))
        const entry = parseSidecar(after).annotations.find((a) => a.id === target.id)
        expect(entry).toEqual(remove ? undefined : asRead({ ...target, note }))
        const left = doc.annotations.filter((a) => !remove || a !== target).map((a) => a.id)
        const { links, anchors } = structure(after)
        expect({ links, anchors }).toEqual({ links: left, anchors: left })
      }),
    )
  })

  // Text a user writes after the last entry, or as links and indented lines
  // in a note, is theirs to keep through a rewrite made the way the
  // annotation manager makes it (from the entry as read from the file).
  it('keeps the user text around a rewritten entry', () => {
    const userLine = fc.constantFrom('  indented line', '[a link](https://example.org)', '[pasted](quenfel://open?file=%2Fa.pdf&page=2)')
    fc.assert(
      fc.property(docWith(typedNote, 1), pdfPath, fc.array(userLine, { minLength: 1, maxLength: 3 }), fc.boolean(), (doc, path, lines, remove) => {
        const closing = `\nA closing paragraph of my own.\n`
        const last = doc.annotations[doc.annotations.length - 1]
        const noted = { ...last, note: ['Note', ...lines].join('\n') }
        let text = serializeSidecar({ ...doc, annotations: [...doc.annotations.slice(0, -1), noted] }, path) + closing
        const read = parseSidecar(text).annotations.find((a) => a.id === last.id)
        text = remove ? deleteAnnotation(text, last.id) : upsertAnnotation(text, { ...read, color: 'pink' }, path, doc.meta)
        expect(text).toContain(closing.trim())
        const entry = parseSidecar(text).annotations.find((a) => a.id === last.id)
        if (!remove) expect(entry.note.startsWith(noted.note)).toBe(true)
      }),
    )
  })

  // Headings the user retitled, a byte-order mark, CRLF line ends: a
  // rewrite of an entry as read keeps every line, the mark and the line ends;
  // a colour change rewrites its anchor comment alone.
  it('rewrites an entry as read keeping every line that has text, its retitled heading too; a colour change touches only its anchor comment', () => {
    const title = printable.map((t) => t.replace(/<!--|\n/g, ''))
    const layout = fc.record({ bom: fc.boolean(), crlf: fc.boolean(), titles: fc.array(fc.tuple(title, title), { minLength: 6, maxLength: 6 }) })
    fc.assert(
      fc.property(docWith(typedNote, 1), pdfPath, labels, layout, fc.nat(), ({ meta, annotations }, path, words, { bom, crlf, titles }, pick) => {
        // The notes as a file holds them once read (a note's outer white
        // space goes at the first rewrite).
        const stored = annotations.map((a) => ({ ...a, note: asStoredNote(a.note) }))
        let text = serializeSidecar({ meta, annotations: stored }, path, words)
        annotations.forEach((a, i) => {
          const [before, after] = titles[i]
          text = text.replace(/^## .*<!-- quenfel:id (\S+) -->$/m, (_, id) => `##\u0000${before}<!-- quenfel:id ${id} -->${after}`)
        })
        text = (bom ? '\ufeff' : '') + text.replaceAll('\u0000', ' ')
        if (crlf) text = text.replaceAll('\n', '\r\n')
        const target = parseSidecar(text).annotations[pick % annotations.length]
        // A rewritten section runs up to the next heading, so the empty line
        // after it goes; every line with something on it stays.
        const filled = (t) => t.split('\n').filter((line) => line !== '' && line !== '\r')
        const rewritten = upsertAnnotation(text, target, path, meta, words)
        expect(filled(rewritten)).toEqual(filled(text))
        expect(rewritten.startsWith(text.slice(0, 1))).toBe(true)
        expect(rewritten.replaceAll('\r\n', '').includes('\n')).toBe(!crlf)
        const color = target.color === 'pink' ? 'blue' : 'pink'
        const recoloured = filled(upsertAnnotation(text, { ...target, color }, path, meta, words))
        const changed = recoloured.filter((line, i) => line !== filled(text)[i])
        expect(changed).toEqual([expect.stringMatching(new RegExp(`^<!-- quenfel:anchor ${target.id} \\{.*"color":"${color}"\\} -->\r?$`))])
      }),
    )
  })
})

// U+2028, U+2029 and U+0085 end no line in Markdown nor in the writer: in a
// heading, a note or an excerpt they are characters like any other.
describe('line separators', () => {
  const separator = fc.constantFrom('\u2028', '\u2029', '\u0085')
  const withSeparators = (text) => fc.tuple(text, fc.array(fc.tuple(fc.nat(), separator), { minLength: 1, maxLength: 4 }))
    .map(([t, seps]) => seps.reduce((s, [at, sep]) => {
      let cut = at % (s.length + 1)
      if (splitsSurrogatePair(s, cut)) cut--
      return s.slice(0, cut) + sep + s.slice(cut)
    }, t))
  const separated = annotationWith(withSeparators(typedNote)).chain((make) => withSeparators(selectedText).map((text) => (id) => {
    const a = make(id)
    return a.excerpt ? { ...a, excerpt: text, anchor: { ...a.anchor, text } } : a
  }))
  const titled = fc.tuple(ids(1, 6), fc.array(separated, { minLength: 6, maxLength: 6 }),
    fc.array(fc.tuple(withSeparators(printable), withSeparators(printable)), { minLength: 6, maxLength: 6 }))

  it('are kept in headings, notes and excerpts, and hide no entry', () => {
    fc.assert(
      fc.property(titled, pdfPath, fc.nat(), ([idList, makers, titles], path, pick) => {
        const meta = { version: 1, pdfName: 'p.pdf' }
        const annotations = idList.map((id, i) => makers[i](id))
        let text = serializeSidecar({ meta, annotations }, path)
        // Retitled as a user may: words with separators before the id
        // comment and after it.
        const headings = []
        annotations.forEach((a, i) => {
          const [before, after] = titles[i].map((t) => t.replace(/[\n\r]|<!--/g, ''))
          const line = `## ${before} <!-- quenfel:id ${a.id} -->${after}`
          headings.push(line)
          text = text.replace(`## p.${a.anchor.page} — 高亮 <!-- quenfel:id ${a.id} -->`, line)
        })
        expect(splitSections(text).map((section) => section.header)).toEqual(headings)
        const read = parseSidecar(text).annotations
        expect(read).toEqual(annotations.map(asRead))
        const target = read[pick % read.length]
        const rewritten = upsertAnnotation(text, { ...target, color: 'pink' }, path, meta)
        expect(splitSections(rewritten).map((section) => section.header)).toEqual(headings)
        expect(parseSidecar(rewritten).annotations).toEqual(read.map((a) => (a === target ? { ...a, color: 'pink' } : a)))
      }),
    )
  })
})

// Reading is linear in the size of the text, whatever the text: a file of
// comment starts that never end (or other pieces of the format, repeated)
// reads within ten times the time an ordinary notes file of the same size
// takes, both measured in this run, each the median of several readings.
describe('reading time', () => {
  const size = 300_000
  // Comment starts that never end, each followed by a little text that
  // does not end it either, repeated to the size; or any pieces of the
  // format repeated.
  const neverEnding = fc.constantFrom(
    '<!-- quenfel:anchor a {', '<!-- quenfel:anchor a {}', '<!-- quenfel:anchor a {"text":"', '<!--quenfel:anchor\u2028a\u2028{',
    '<!-- quenfel:meta v1', '<!-- quenfel:meta v1 name=', '<!-- quenfel:id a', '<!--', '# 《', '[a](quenfel://open?file=a&annot=a')
  const filler = fc.constantFrom('', ' ', 'x', '{', '}', '--', '\u3000', '\u2028', '\u2029', '\u0085', '《', '<')
  const piece = fc.constantFrom(
    '<!-- quenfel:anchor a {', '<!-- quenfel:meta v1', '## p.1 — 高亮 <!-- quenfel:id a -->', '# 《', '》', '> ', '}', '{',
    '-->', ' ', '\u2028', '\n', '\r', '\r\n', 'x')
  const fill = (unit) => unit.repeat(Math.ceil(size / unit.length)).slice(0, size)
  const starts = fc.tuple(neverEnding, fc.array(filler, { maxLength: 3 })).map(([start, rest]) => fill(start + rest.join('')))
  const repeated = fc.array(piece, { minLength: 1, maxLength: 4 }).map((parts) => fill(parts.join('')))
  // One long run of white space that something follows.
  const longRun = fc.tuple(fc.constantFrom(' ', '\u3000', '\n', '\r\n'), fc.constantFrom('x', '}', '-->'))
    .map(([space, end]) => space.repeat(size).slice(0, size - end.length) + end)
  const crafted = fc.oneof({ arbitrary: starts, weight: 3 }, repeated, longRun)

  // Entries with a short excerpt and a few lines of note, as people write.
  const ordinary = (() => {
    const entries = []
    let text = ''
    for (let i = 0; text.length < size; i++) {
      const id = `e${String(i).padStart(5, '0')}`
      entries.push({
        id, excerpt: `passage ${i}\nof the rivers`, note: i % 3 ? `On ${i}:\n- one\n- two\n\nSee p. ${i + 1}.` : '', color: 'yellow', createdAt: '',
        anchor: { page: 1 + (i % 300), quads: [{ x1: 72, y1: 640.5, x2: 301.25, y2: 652.1 }], pre: 'before', post: 'after', text: `passage ${i} of the rivers` },
      })
      if (i % 50 === 0) text = serializeSidecar({ meta: { version: 1, pdfName: 'r.pdf' }, annotations: entries }, '/r.pdf')
    }
    return text.slice(0, size)
  })()

  const newEntry = {
    id: 'zzzzzz', excerpt: 'new', note: '', color: 'yellow', createdAt: '',
    anchor: { page: 1, quads: [], pre: '', post: '', text: 'new' },
  }
  // What the manager does with a file it reads: takes its entries and its
  // ids, and adds to it.
  const read = (text) => {
    trimWhiteSpace(text)
    parseSidecar(text)
    idsInSidecar(text)
    upsertAnnotation(text, newEntry, '/r.pdf', { version: 1, pdfName: 'r.pdf' })
  }
  const median = (values) => values.sort((a, b) => a - b)[values.length >> 1]
  const timeOf = (text) => {
    const start = performance.now()
    read(text)
    return performance.now() - start
  }

  it('stays within ten times that of an ordinary file of the same size', () => {
    read(ordinary)
    fc.assert(
      fc.property(crafted, (text) => {
        read(text)
        const craftedTimes = []
        const ordinaryTimes = []
        for (let i = 0; i < 5; i++) {
          craftedTimes.push(timeOf(text))
          ordinaryTimes.push(timeOf(ordinary))
        }
        expect(median(craftedTimes)).toBeLessThan(10 * Math.max(median(ordinaryTimes), 1))
      }),
      { numRuns: 10 },
    )
  }, 120_000)
})
