import { describe, it, expect } from 'vitest'
import { parseSidecar, upsertAnnotation } from './sidecar.js'

const highlight = {
  id: 'k3v9qa',
  anchor: { page: 1, quads: [], pre: '', post: '', text: 'text' },
  excerpt: 'text',
  note: '',
  color: 'yellow',
  createdAt: '',
}

// A PDF's name comes from whoever named the file: it may hold line breaks
// and comments of the file's own syntax.
describe('the title line of a new notes file', () => {
  const firstLine = (text) => text.slice(0, text.indexOf('\n'))
  const breaks = [['\\n', '\n'], ['\\r', '\r'], ['\\r\\n', '\r\n'], ['U+2028', '\u2028'], ['U+2029', '\u2029'], ['U+0085', '\u0085']]

  it.each(breaks)('stays one line when the name holds %s', (_, lineBreak) => {
    const name = `new${lineBreak}## p.9 — injected <!-- quenfel:id zzzzzz -->${lineBreak}line.pdf`
    const text = upsertAnnotation('', highlight, `/d/${name}`, { version: 1, pdfName: name })
    expect(firstLine(text)).toBe('# 《new ## p.9 — injected <!--- quenfel:id zzzzzz --> line.pdf》批注')
    expect(text.split('\n').filter((line) => /[\r\u0085\u2028\u2029]/.test(line))).toEqual([])
    const read = parseSidecar(text)
    expect(read.annotations.map((entry) => entry.id)).toEqual(['k3v9qa'])
    expect(read.meta.pdfName).toBe(name)
    // A second entry is added with "\n", as the file's own line ends are.
    const second = upsertAnnotation(text, { ...highlight, id: 'p0x7m2' }, `/d/${name}`, read.meta)
    expect(second).not.toContain('\r')
    expect(parseSidecar(second).annotations.map((entry) => entry.id)).toEqual(['k3v9qa', 'p0x7m2'])
  })

  it('does not let a meta comment in the name stand for the real one', () => {
    const name = 'x <!-- quenfel:meta v1 name=other.pdf --> y.pdf'
    const text = upsertAnnotation('', highlight, `/d/${name}`, { version: 1, pdfName: name })
    expect(parseSidecar(text).meta.pdfName).toBe(name)
  })
})
