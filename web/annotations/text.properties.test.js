import { describe, it, expect } from 'vitest'
import { fc } from '../test-support/property-runs.js'
import { buildTextIndex, makeAnchorContext, matchAnchor, normalizeText } from './text.js'

// Any UTF-16 text, lone surrogates included.
const codeUnit = fc.integer({ min: 0, max: 0xffff }).map((c) => String.fromCharCode(c))
const anyText = fc.string({ unit: codeUnit, maxLength: 60 })

// Page text as a PDF holds it: items made of words from a small vocabulary,
// so that a passage often occurs more than once on its page with different
// text around it, and white space between words or none. The words cover
// plain and full-width letters, ligatures, precomposed and decomposed
// accents, CJK, kana written with a separate voiced mark, astral characters
// and signs that compatibility normalisation rewrites; each begins with a
// character that combines with nothing before it, so a user's selection can
// begin or end between any two words.
const word = fc.constantFrom(
  'ab', 'ba', 'abc', 'x', 'A', 'Z0', '7', '.', '(a)', '»', 'ﬁn', 'ﬂ', 'Ａｂ', '①', '㍻', 'é', 'e\u0301',
  'ñ', '가', '漢字', 'の', 'ｶﾞ', 'ガ', '😀', '𝐀', 'a\u200b', '\u0085',
)
const space = fc.constantFrom('', ' ', '\u00a0', '\u3000', '\u2009', '\t', '\n', '\u2028', '\ufeff')
const item = fc.array(fc.tuple(word, space), { minLength: 1, maxLength: 8 })
const page = fc.array(item, { minLength: 1, maxLength: 12 })

// A user's selection on a page, from the first character of one word to the
// last of another (possibly in another item), with a line break or nothing
// where it crosses from one item to the next, as the web view reports it.
// Besides: the page's items, the selection's place in the page's normalised
// text and the items it starts and ends in.
const selectionOn = (items) => {
  const words = items.flatMap((pairs, itemNo) => pairs.map(([w, gap]) => ({ w, gap, itemNo })))
  return fc
    .tuple(fc.nat(words.length - 1), fc.nat(words.length - 1), fc.constantFrom('', '\n'))
    .map(([a, b, joint]) => {
      const [first, last] = a <= b ? [a, b] : [b, a]
      let text = ''
      for (let i = first; i <= last; i++) {
        if (i > first) text += words[i].itemNo !== words[i - 1].itemNo ? joint : words[i - 1].gap
        text += words[i].w
      }
      // Within an item, the words up to the selection; before it, whole items.
      const before = items.slice(0, words[first].itemNo).map((pairs) => pairs.map(([w, gap]) => w + gap).join(''))
      const start = before.concat(words.slice(0, first).filter((x) => x.itemNo === words[first].itemNo).map((x) => x.w + x.gap))
        .map(normalizeText).join('').length
      return { strings: items.map((pairs) => pairs.map(([w, gap]) => w + gap).join('')), text, start, itemRange: [words[first].itemNo, words[last].itemNo] }
    })
}

describe('text normalisation and anchor matching', () => {
  it('never throw on any text', () => {
    fc.assert(
      fc.property(anyText, fc.array(anyText, { maxLength: 6 }), anyText, anyText, (text, items, pre, post) => {
        const normal = normalizeText(text)
        expect(typeof normal).toBe('string')
        const index = buildTextIndex(items)
        expect(index.charToItem.length).toBe(index.text.length)
        const m = matchAnchor({ page: 1, quads: [], pre, post, text }, index)
        expect(['exact', 'quads-only', 'miss']).toContain(m.kind)
      }),
    )
  })

  // Found again where it was taken from; where the same passage with the same
  // 32 code units on either side occurs earlier, nothing can tell the two
  // apart and the earlier is as good.
  it('find a passage taken from a page again at its place on that page', () => {
    fc.assert(
      fc.property(page.chain(selectionOn), ({ strings, text, start, itemRange }) => {
        const index = buildTextIndex(strings)
        const needle = normalizeText(text)
        const end = start + needle.length
        expect(index.text.slice(start, end)).toBe(needle)
        const pre = index.text.slice(Math.max(0, start - 32), start)
        const post = index.text.slice(end, end + 32)
        const sel = makeAnchorContext(index.text.slice(0, start), text, index.text.slice(end))
        expect([sel.pre, sel.post]).toEqual([pre, post])

        const m = matchAnchor({ page: 1, quads: [], ...sel }, index)
        let place = index.text.indexOf(needle)
        while (index.text.slice(Math.max(0, place - 32), place) !== pre || index.text.slice(place + needle.length, place + needle.length + 32) !== post) {
          place = index.text.indexOf(needle, place + 1)
        }
        expect(m).toMatchObject({ kind: 'exact', startChar: place, endChar: place + needle.length })
        if (place === start) expect(m.itemRange).toEqual(itemRange)
      }),
    )
  })
})
