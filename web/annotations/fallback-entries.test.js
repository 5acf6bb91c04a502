import { describe, expect, it } from 'vitest'
import { mergeFallbackCopy, withFallbackEntries } from './fallback-entries.js'

const head = '# 《river.pdf》Annotations\n<!-- quenfel:meta v1 name=river.pdf -->\n\n'
const section = (id, note = '') => `## p.1 — Highlight <!-- quenfel:id ${id} -->\n> words ${id}\n${note}\n` +
  `[Jump to source](quenfel://open?file=%2Friver.pdf&page=1&annot=${id})\n` +
  `<!-- quenfel:anchor ${id} {"page":1,"quads":[],"pre":"","post":""} -->\n`

describe('withFallbackEntries', () => {
  it.each([
    ['no adjacent text: the copy as it is', '', head + section('aaaaaa'), head + section('aaaaaa')],
    ['every entry in both: the adjacent text as it is, its notes standing',
      head + section('aaaaaa', 'owner'), head + section('aaaaaa', 'mine'), head + section('aaaaaa', 'owner')],
    ['entries only the copy holds follow, in its order, one blank line apart',
      head + section('aaaaaa'), head + section('cccccc') + '\n' + section('aaaaaa') + '\n' + section('bbbbbb'),
      head + section('aaaaaa') + '\n' + section('cccccc') + '\n' + section('bbbbbb')],
    ['an adjacent text without a final line break',
      head + section('aaaaaa').trimEnd(), head + section('bbbbbb'), head + section('aaaaaa').trimEnd() + '\n\n' + section('bbbbbb')],
    ['a heading of the user\'s own in the copy stays there',
      head + section('aaaaaa'), head + section('aaaaaa') + '\n## My own heading\ntext\n', head + section('aaaaaa')],
  ])('%s', (_, adjacent, fallback, expected) => {
    expect(withFallbackEntries(adjacent, fallback)).toBe(expected)
  })
})

describe('mergeFallbackCopy', () => {
  const en = { annotations: 'Annotations', highlight: 'Highlight', jumpBack: 'Jump to source' }
  const merge = (base, adjacent, copy) => mergeFallbackCopy({ adjacent, copy, base, pdfPath: '/river.pdf', labels: en })
  const relabelled = (text) => text.replaceAll('— Highlight', '— 高亮')

  it.each([
    ['a heading rewritten in other labels on one side, the note edited on the other: both stand',
      head + section('aaaaaa', 'n'), relabelled(head + section('aaaaaa', 'n')), head + section('aaaaaa', 'mine'),
      relabelled(head) + relabelled(section('aaaaaa', 'mine')).replace('> words aaaaaa\nmine\n', '> words aaaaaa\n\nmine\n\n')],
    ['an edit on both sides whose text the copy already holds is not repeated',
      head + section('aaaaaa', 'n'), head + section('aaaaaa', 'theirs'), head + section('aaaaaa', 'theirs and mine'),
      head + section('aaaaaa', 'theirs and mine')],
    ['an emptied adjacent file deletes the entries the copy left unchanged, keeps its new ones',
      head + section('aaaaaa'), '', head + section('aaaaaa') + '\n' + section('bbbbbb'), head + section('bbbbbb')],
    ['a replaced section keeps one blank line before the next',
      head + section('aaaaaa') + '\n' + section('bbbbbb'), head + section('aaaaaa') + '\n' + section('bbbbbb') + '\n' + section('cccccc'),
      head + section('bbbbbb') + '\n' + section('aaaaaa', 'mine'),
      head + section('aaaaaa', 'mine') + '\n' + section('bbbbbb') + '\n' + section('cccccc')],
  ])('%s', (_, base, adjacent, copy, expected) => {
    expect(merge(base, adjacent, copy)).toBe(expected)
  })
})
