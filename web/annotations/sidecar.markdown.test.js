// The notes file read by a CommonMark parser as any Markdown viewer reads
// it: each entry's quote, note and back link are blocks of their own, also
// after an edit, and the next heading keeps its blank line above it.
import { describe, expect, it } from 'vitest'
import MarkdownIt from 'markdown-it'
import { parseSidecar, serializeSidecar, upsertAnnotation } from './sidecar.js'

const md = new MarkdownIt('commonmark')
const meta = { version: 1, pdfName: 'river.pdf' }
const entry = (id, page, excerpt, note) => ({
  id, excerpt, note, color: 'yellow', createdAt: '',
  anchor: { page, quads: [{ x1: 1, y1: 2, x2: 3, y2: 4 }], pre: '', post: '', text: excerpt },
})

// The top-level blocks of the text, each as {type, text}: a heading, a
// quote (its inner text), a paragraph, a comment.
function blocks(text) {
  const out = []
  const tokens = md.parse(text, {})
  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i]
    if (t.level !== 0) continue
    if (t.type === 'heading_open') out.push({ type: 'heading', text: tokens[i + 1].content })
    else if (t.type === 'paragraph_open') out.push({ type: 'paragraph', text: tokens[i + 1].content })
    else if (t.type === 'html_block') out.push({ type: 'comment', text: t.content.trim() })
    else if (t.type === 'blockquote_open') {
      const inner = []
      for (i++; tokens[i].type !== 'blockquote_close' || tokens[i].level !== 0; i++) if (tokens[i].type === 'inline') inner.push(tokens[i].content)
      out.push({ type: 'quote', text: inner.join('\n') })
    }
  }
  return out
}

// An entry's blocks as a viewer shows them: heading, quote, note paragraphs,
// the back link alone in its paragraph, the hidden anchor comment.
const shown = (excerpt, noteParagraphs, jumpBack = '跳回原文') => [
  { type: 'heading', text: expect.stringMatching(/^p\.\d+ — 高亮 <!-- quenfel:id \w+ -->$/) },
  ...(excerpt ? [{ type: 'quote', text: excerpt }] : []),
  ...noteParagraphs.map((text) => ({ type: 'paragraph', text })),
  { type: 'paragraph', text: expect.stringMatching(new RegExp(`^\\[${jumpBack}\\]\\(quenfel://[^\\s]*\\)$`)) },
  { type: 'comment', text: expect.stringMatching(/^<!-- quenfel:anchor /) },
]
const head = [{ type: 'heading', text: '《river.pdf》批注' }, { type: 'comment', text: '<!-- quenfel:meta v1 name=river.pdf -->' }]

describe('the notes file as CommonMark', () => {
  it.each([
    ['a one-line note', 'the Mekong', 'Compare with the Ganges.', ['Compare with the Ganges.']],
    ['a note of two paragraphs', 'monsoon\nfloods', 'First thought.\n\nSecond thought.', ['First thought.', 'Second thought.']],
    ['no note', 'delta', '', []],
    ['a note of one lazy line', 'silt', 'silt settles', ['silt settles']],
  ])('%s: the note stands outside the quote and apart from the back link', (_, excerpt, note, paragraphs) => {
    const text = serializeSidecar({ meta, annotations: [entry('aaaaaa', 1, excerpt, note), entry('bbbbbb', 2, 'next', 'n')] }, '/r/river.pdf')
    expect(blocks(text)).toEqual([...head, ...shown(excerpt, paragraphs), ...shown('next', ['n'])])
  })

  it.each([
    ['the first of two entries', 'aaaaaa'],
    ['the last entry', 'bbbbbb'],
  ])('a note edit of %s keeps the layout, a blank line before the next heading', (_, id) => {
    let text = serializeSidecar({ meta, annotations: [entry('aaaaaa', 1, 'one', 'old'), entry('bbbbbb', 2, 'two', '')] }, '/r/river.pdf')
    const read = parseSidecar(text).annotations.find((a) => a.id === id)
    text = upsertAnnotation(text, { ...read, note: 'edited\nover two lines' }, '/r/river.pdf', meta)
    const notes = { aaaaaa: ['old'], bbbbbb: [] }
    notes[id] = ['edited\nover two lines']
    expect(blocks(text)).toEqual([...head, ...shown('one', notes.aaaaaa), ...shown('two', notes.bbbbbb)])
    expect(text).toMatch(/-->\n\n## p\.2/)
  })
})
