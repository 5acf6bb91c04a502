import { describe, expect, it } from 'vitest'
import { isSaveKey } from './notes.js'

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
