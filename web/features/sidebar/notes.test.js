import { describe, expect, it } from 'vitest'
import { isSaveKey, notesKeptElsewhere } from './notes.js'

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
  ])('%s with its notes at %s', (pdf, location, expected) => {
    expect(notesKeptElsewhere(pdf, location)).toBe(expected)
  })
})
