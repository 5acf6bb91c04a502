import { describe, it, expect } from 'vitest'
import { fc } from '../test-support/property-runs.js'
import {
  defaultSidecarLabels, deleteAnnotation, parseSidecar, serializeSidecar, splitSections, stripPrivate, upsertAnnotation,
} from './sidecar.js'

const en = { annotations: 'Annotations', highlight: 'Highlight', jumpBack: 'Jump to source' }
const labels = fc.constantFrom(defaultSidecarLabels, en)
const pdfPath = fc.string({ unit: 'binary', minLength: 1, maxLength: 40 })

// Texts as the page gets them: well-formed Unicode, any line breaks.
const anyText = (maxLength) => fc.string({ unit: 'binary', maxLength })
const lineBreakish = fc.constantFrom('\n', '\r', '\r\n', '\u2028', '\u2029')
const selectedText = fc
  .array(fc.oneof(anyText(12), lineBreakish, fc.constantFrom('## ', '> ', '# 《', '-->', '}', '[a](quenfel://x)')), { maxLength: 8 })
  .map((parts) => parts.join(''))

// A note as the format keeps it: its lines are neither quotes, headings,
// back links nor anchor comments, and it has no white space at either end.
const keptLine = (l) => !l.startsWith('>') && !l.startsWith('## ') && !/^\[[^\]]*\]\(quenfel:\/\//.test(l) && !/<!--/.test(l)
const noteLine = fc.string({
  unit: fc.constantFrom('a', 'b', 'Z', '1', ' ', '#', '-', '*', '`', '<', '>', '[', ']', '(', ')', 'é', '漢', '😀'),
  maxLength: 20,
})
const keptNote = fc
  .array(noteLine, { maxLength: 4 })
  .map((lines) => lines.join('\n').trim())
  .filter((note) => note.split('\n').every(keptLine))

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
const asRead = (a) => ({ ...a, createdAt: '', orphan: false })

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
      fc.property(docWith(keptNote), pdfPath, labels, (doc, path, words) => {
        const parsed = parseSidecar(serializeSidecar(doc, path, words))
        expect(parsed.meta).toEqual(doc.meta)
        expect(parsed.annotations).toEqual(doc.annotations.map(asRead))
      }),
    )
  })

  it('reads back what it writes after every insert', () => {
    fc.assert(
      fc.property(docWith(keptNote), pdfPath, labels, (doc, path, words) => {
        let text = ''
        for (const a of doc.annotations) text = upsertAnnotation(text, a, path, doc.meta, words)
        expect(parseSidecar(text).annotations).toEqual(doc.annotations.map(asRead))
      }),
    )
  })

  // A broken escape in a hand-edited meta line does not make the file unreadable.
  it('reads any text without failing', () => {
    fc.assert(fc.property(sidecarish, (text) => void parseSidecar(text)))
  })

  it('rewrites or deletes one entry and leaves every other section as it was', () => {
    const ownSection = fc.constantFrom('## My own heading\nsome thoughts\n\n', '## \n', '## p.9 — not an entry\n> quoted\n')
    const file = fc.tuple(docWith(keptNote, 1), pdfPath, labels, fc.array(fc.tuple(fc.nat(6), ownSection), { maxLength: 3 }))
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
      fc.property(file, fc.nat(), keptNote, fc.boolean(), ({ doc, path, words, text }, pick, note, remove) => {
        const target = doc.annotations[pick % doc.annotations.length]
        const after = remove ? deleteAnnotation(text, target.id) : upsertAnnotation(text, { ...target, note }, path, doc.meta, words)
        const others = (t) => splitSections(t).filter((s) => !s.header.includes(`quenfel:id ${target.id} `)).map((s) => s.header + s.body)
        expect(others(after)).toEqual(others(text))
        expect(after.slice(0, splitSections(after)[0]?.start)).toBe(text.slice(0, splitSections(text)[0].start))
        const entry = parseSidecar(after).annotations.find((a) => a.id === target.id)
        expect(entry).toEqual(remove ? undefined : asRead({ ...target, note }))
      }),
    )
  })

  // Text a user writes after the last entry, or as links and indented lines
  // in a note, is theirs to keep through a rewrite made the way the
  // annotation manager makes it (from the entry as read from the file).
  it('keeps the user text around a rewritten entry', () => {
    const userLine = fc.constantFrom('  indented line', '[a link](https://example.org)', '[pasted](quenfel://open?file=%2Fa.pdf&page=2)')
    fc.assert(
      fc.property(docWith(keptNote, 1), pdfPath, fc.array(userLine, { minLength: 1, maxLength: 3 }), fc.boolean(), (doc, path, lines, remove) => {
        const closing = `\nA closing paragraph of my own.\n`
        const last = doc.annotations[doc.annotations.length - 1]
        const noted = { ...last, note: ['Note', ...lines].join('\n') }
        let text = serializeSidecar({ ...doc, annotations: [...doc.annotations.slice(0, -1), noted] }, path) + closing
        const read = parseSidecar(text).annotations.find((a) => a.id === last.id)
        text = remove ? deleteAnnotation(text, last.id) : upsertAnnotation(text, { ...read, color: 'pink' }, path, doc.meta)
        expect(text).toContain(closing.trim())
        if (!remove) for (const line of lines) expect(text).toContain(`\n${line}\n`)
      }),
    )
  })
})
