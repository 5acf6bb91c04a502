import { describe, expect, it } from 'vitest'
import { isSaveKey, notesElsewhereNotice, notesKeptElsewhere } from './notes.js'

describe('isSaveKey', () => {
  it.each([
    [{ key: 'Enter', metaKey: true }, true],
    [{ key: 'Enter', ctrlKey: true }, true],
    [{ key: 'Enter' }, false],
    [{ key: 'Enter', shiftKey: true }, false],
    [{ key: 'Enter', metaKey: true, isComposing: true }, false],
    [{ key: 's', metaKey: true }, false],
  ])('%j', (event, expected) => {
    expect(isSaveKey(event)).toBe(expected)
  })
})

describe('notesKeptElsewhere', () => {
  it.each([
    ['/books/a.pdf', '/books/a.annotations.md', ''],
    ['/books/a.pdf', '/home/u/.local/share/app.quenfel/annotations/0123456789abcdef.md',
      '/home/u/.local/share/app.quenfel/annotations/0123456789abcdef.md'],
    ['/books/a.pdf', '', ''],
    ['a.pdf', 'a.annotations.md', ''],
    ['/books//a.pdf', '/books/a.annotations.md', ''],
    ['/books/./a.pdf', '/books/a.annotations.md', ''],
    ['/books/a.pdf', '/books//./a.annotations.md', ''],
    ['./a.pdf', 'a.annotations.md', ''],
    ['/books/../a.pdf', '/a.annotations.md', '/a.annotations.md'],
    ['/books/a.pdf', '/books/sub/a.annotations.md', '/books/sub/a.annotations.md'],
  ])('%s with its notes at %s', (pdf, location, expected) => {
    expect(notesKeptElsewhere(pdf, location)).toBe(expected)
  })
})

describe('notesElsewhereNotice', () => {
  const store = '/home/u/.local/share/app.quenfel/annotations/0123456789abcdef.md'
  it.each([
    ['beside the PDF', '/books/a.annotations.md', null],
    ['in the fallback store', store, { key: 'sb.annotElsewhere', file: store }],
    ['where a link beside the PDF leads', '/home/u/.bashrc.d/notes.md', { key: 'sb.annotLinked', file: '/home/u/.bashrc.d/notes.md' }],
    ['beside a PDF named with a doubled slash', '/books/a.annotations.md', null, '/books//a.pdf'],
    ['in the store because the folder was replaced', store, { key: 'sb.annotFolderChanged', file: store }, '/books/a.pdf',
      'pdf-folder-changed'],
  ])('%s', (_, location, expected, pdf = '/books/a.pdf', reason = '') => {
    expect(notesElsewhereNotice(pdf, location, reason)).toEqual(expected)
  })
})
