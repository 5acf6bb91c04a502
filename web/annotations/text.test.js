import { describe, expect, test } from 'vitest'
import {
  buildTextIndex,
  commonPrefixLength,
  commonSuffixLength,
  isWhiteSpace,
  makeAnchorContext,
  matchAnchor,
  normalizeText,
  trimWhiteSpace,
} from './text.js'

const whiteSpace = [
  0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0xa0, 0x1680,
  0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a,
  0x2028, 0x2029, 0x202f, 0x205f, 0x3000, 0xfeff,
]
const notWhiteSpace = [0x200b, 0x0085, 0x200c, 0x200d, 0x180e, 0x08, 0x0e, 0x1f, 0x61]

describe('white-space set', () => {
  test.each(whiteSpace.map((c) => [c.toString(16)]))('U+%s is white space and is removed', (hex) => {
    const ch = String.fromCharCode(parseInt(hex, 16))
    expect(isWhiteSpace(ch)).toBe(true)
    expect(normalizeText(`a${ch}b`)).toBe('ab')
  })

  test.each(notWhiteSpace.map((c) => [c.toString(16)]))('U+%s is not white space', (hex) => {
    const ch = String.fromCharCode(parseInt(hex, 16))
    expect(isWhiteSpace(ch)).toBe(false)
    expect(normalizeText(`a${ch}b`)).toBe(`a${ch}b`.normalize('NFKC'))
  })

  test('trimming only strips the set at both ends', () => {
    expect(trimWhiteSpace('\u3000 a b\u00a0\n')).toBe('a b')
    expect(trimWhiteSpace('\u200bx\u200b')).toBe('\u200bx\u200b')
  })
})

describe('normalizeText', () => {
  test.each([
    ['full-width letters', 'ＡＢＣ１２３', 'ABC123'],
    ['ligature', 'e\ufb01ne', 'efine'],
    ['no-break space vanishes', 'a\u00a0b', 'ab'],
    ['ideographic space vanishes', '日本\u3000語', '日本語'],
    ['composes decomposed accents', 'e\u0301', '\u00e9'],
    ['keeps case, punctuation and hyphens', 'Foo-Bar, baz!', 'Foo-Bar,baz!'],
    ['line breaks and tabs', 'one\r\ntwo\tthree', 'onetwothree'],
    ['circled digit', '\u2460', '1'],
    ['empty', '', ''],
  ])('%s', (_, input, output) => {
    expect(normalizeText(input)).toBe(output)
  })
})

describe('buildTextIndex', () => {
  test('maps every code unit to its item and skips items that normalise to nothing', () => {
    const index = buildTextIndex(['ab', ' ', '', 'c d', '\ufb01'])
    expect(index.text).toBe('abcdfi')
    expect(index.charToItem).toBeInstanceOf(Int32Array)
    expect(Array.from(index.charToItem)).toEqual([0, 0, 3, 3, 4, 4])
  })

  test('does not compose across item boundaries', () => {
    const index = buildTextIndex(['e', '\u0301'])
    expect(index.text).toBe('e\u0301')
    expect(Array.from(index.charToItem)).toEqual([0, 1])
  })

  test('counts code units, not characters', () => {
    const index = buildTextIndex(['\u{1f600}x'])
    expect(index.text.length).toBe(3)
    expect(Array.from(index.charToItem)).toEqual([0, 0, 0])
  })
})

describe('common prefix and suffix', () => {
  test.each([
    ['abc', 'abd', 2, 0],
    ['', 'abc', 0, 0],
    ['xbc', 'abc', 0, 2],
    ['same', 'same', 4, 4],
    ['short', 'shorter', 5, 0],
    ['ter', 'shorter', 0, 3],
  ])('%j vs %j', (a, b, prefix, suffix) => {
    expect(commonPrefixLength(a, b)).toBe(prefix)
    expect(commonSuffixLength(a, b)).toBe(suffix)
  })
})

describe('matchAnchor', () => {
  // Offsets count in the normalised page text, where white space is gone.
  const idx = (...items) => buildTextIndex(items)

  test.each([
    ['empty text with quads', { text: '', quads: [{ x1: 0, y1: 0, x2: 1, y2: 1 }] }, 'quads-only'],
    ['white-space text with quads', { text: ' \n\u3000', quads: [{ x1: 0, y1: 0, x2: 1, y2: 1 }] }, 'quads-only'],
    ['empty text without quads', { text: '', quads: [] }, 'miss'],
    ['missing text and quads', {}, 'miss'],
    ['text not on the page', { text: 'zebra', quads: [] }, 'miss'],
    ['different letter case', { text: 'HELLO', quads: [] }, 'miss'],
  ])('%s -> %s', (_, anchor, kind) => {
    expect(matchAnchor(anchor, idx('hello world'))).toEqual({ kind })
  })

  test('overlapping occurrences all count and the first wins a tie', () => {
    expect(matchAnchor({ text: 'aa' }, idx('aaaa'))).toEqual({
      kind: 'exact', startChar: 0, endChar: 2, itemRange: [0, 0],
    })
  })

  test.each([
    ['second agrees with more pre', { text: 'cat', pre: 'the black ', post: '' }, 'the white cat, the black cat', 20],
    ['second agrees with more post', { text: 'cat', pre: '', post: ' sat down' }, 'cat ran; cat sat down', 7],
    ['an overlapping later occurrence wins on context', { text: 'aa', pre: 'a', post: 'b' }, 'aaab', 1],
    ['tie goes to the first', { text: 'cat', pre: 'a ', post: ' b' }, 'a cat b a cat b', 1],
    ['pre window clipped at the page start', { text: 'start', pre: 'long context before', post: '' }, 'start start', 0],
    ['post window clipped at the page end', { text: 'end', pre: '', post: ' and more' }, 'end.end', 0],
  ])('%s', (_, anchor, pageText, start) => {
    const m = matchAnchor(anchor, idx(pageText))
    expect(m.kind).toBe('exact')
    expect(m.startChar).toBe(start)
    expect(m.endChar).toBe(start + normalizeText(anchor.text).length)
  })

  test('a needle spanning three items names the first and the third', () => {
    const m = matchAnchor({ text: 'lo wor' }, idx('hel', 'lo ', 'w', 'orld'))
    expect(m).toEqual({ kind: 'exact', startChar: 3, endChar: 8, itemRange: [1, 3] })
  })

  test('spacing, line breaks and full-width forms differ but still match', () => {
    const index = idx('The quick', ' brown ', 'fox')
    expect(matchAnchor({ text: 'quick\nbrown  fox' }, index).kind).toBe('exact')
    expect(matchAnchor({ text: 'ｑｕｉｃｋ' }, index).kind).toBe('exact')
  })

  test('context is normalised before it is compared', () => {
    const m = matchAnchor({ text: 'x', pre: 'Ｂ ', post: '' }, idx('Ax Bx'))
    expect(m.startChar).toBe(3)
  })
})

describe('makeAnchorContext', () => {
  const units = (n, ch = 'a') => Array.from({ length: n }, (_, i) => String.fromCharCode(ch.charCodeAt(0) + (i % 26))).join('')

  test.each([
    ['40-unit pre keeps its last 32', units(40), units(40).slice(8), '', ''],
    ['10-unit pre kept whole', units(10), units(10), '', ''],
    ['40-unit post keeps its first 32', '', '', units(40), units(40).slice(0, 32)],
    ['exactly 32 on each side', units(32), units(32), units(32), units(32)],
  ])('%s', (_, pre, expectedPre, post, expectedPost) => {
    const text = '  the text itself \n'
    expect(makeAnchorContext(pre, text, post)).toEqual({ pre: expectedPre, text, post: expectedPost })
  })
})
