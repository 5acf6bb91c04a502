import { describe, expect, it } from 'vitest'
import { followManagerChanges, isSaveKey, notesKeptElsewhere } from './notes.js'

describe('followManagerChanges', () => {
  it('runs the installed handler first, then the follower, once per announcement, and passes its answer on', () => {
    const calls = []
    const repainted = Promise.resolve('painted')
    const manager = { onChange: (list) => { calls.push(['repaint', list]); return repainted } }
    followManagerChanges(manager, () => calls.push(['copy']))
    expect(manager.onChange(['x'])).toBe(repainted)
    manager.onChange(['y'])
    expect(calls).toEqual([['repaint', ['x']], ['copy'], ['repaint', ['y']], ['copy']])
  })

  it('still follows when the handler throws', () => {
    const calls = []
    const manager = { onChange: () => { throw new Error('page text unreadable') } }
    followManagerChanges(manager, () => calls.push('copy'))
    expect(() => manager.onChange([])).toThrow('page text unreadable')
    expect(calls).toEqual(['copy'])
  })

  it('letting go restores the handler, or silences the follower when someone chained onto it', () => {
    const repaint = () => {}
    const manager = { onChange: repaint }
    const stop = followManagerChanges(manager, () => {})
    stop()
    expect(manager.onChange).toBe(repaint)

    const calls = []
    const stopAgain = followManagerChanges(manager, () => calls.push('copy'))
    const ours = manager.onChange
    manager.onChange = (list) => ours(list)
    stopAgain()
    manager.onChange([])
    expect(calls).toEqual([])
  })
})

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
