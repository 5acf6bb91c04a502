import { describe, it, expect } from 'vitest'
import { fc } from '../test-support/property-runs.js'
import { buildTextIndex, makeAnchorContext, matchAnchor, normalizeText } from './text.js'

// Any UTF-16 text, lone surrogates included.
const codeUnit = fc.integer({ min: 0, max: 0xffff }).map((c) => String.fromCharCode(c))
const anyText = fc.string({ unit: codeUnit, maxLength: 60 })

// Pieces of page text that normalise on their own, whatever stands beside
// them: plain and full-width letters, ligatures, precomposed and decomposed
// accents, CJK, astral characters and the white space that normalisation
// removes. A selection can start or end between any two of them.
const piece = fc.constantFrom(
  'a', 'b', 'c', 'x', 'A', 'Z', '0', '7', '.', ',', '-', '(', ')', '»',
  'ﬁ', 'ﬂ', 'Ａ', 'ｂ', '①', '㍻', 'é', 'e\u0301', 'ñ', '\u1100\u1161', '가', '漢', '字', 'の', 'ガ', 'ｶﾞ',
  '😀', '𝐀', '\u200b', '\u0085',
  ' ', '\u00a0', '\u3000', '\u2009', '\t', '\n', '\u2028', '\ufeff',
)
const item = fc.array(piece, { maxLength: 12 })
const page = fc.array(item, { minLength: 1, maxLength: 12 })

// A selection on a page: a run of pieces from one item to another, with a
// line break or nothing where it crosses from one item to the next, and its
// context cut from the page's index text as selection capture cuts it.
const selectionOn = (items) => {
  const flat = items.flatMap((pieces, itemNo) => pieces.map((p) => ({ p, itemNo })))
  return fc
    .tuple(fc.nat(flat.length), fc.nat(flat.length), fc.constantFrom('', '\n'))
    .map(([a, b, joint]) => {
      const [from, to] = a <= b ? [a, b] : [b, a]
      let text = ''
      for (let i = from; i < to; i++) {
        if (i > from && flat[i].itemNo !== flat[i - 1].itemNo) text += joint
        text += flat[i].p
      }
      const before = normalizeText(flat.slice(0, from).map((x) => x.p).join(''))
      const after = normalizeText(flat.slice(to).map((x) => x.p).join(''))
      return makeAnchorContext(before, text, after)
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

  it('find a passage taken from a page again on that page', () => {
    const pages = page.chain((items) => fc.tuple(fc.constant(items.map((pieces) => pieces.join(''))), selectionOn(items)))
    fc.assert(
      fc.property(pages, ([items, sel]) => {
        const index = buildTextIndex(items)
        const needle = normalizeText(sel.text)
        const m = matchAnchor({ page: 1, quads: [], ...sel }, index)
        if (!needle) {
          expect(m.kind).toBe('miss')
          return
        }
        expect(m.kind).toBe('exact')
        expect(index.text.slice(m.startChar, m.endChar)).toBe(needle)
        expect(m.itemRange).toEqual([index.charToItem[m.startChar], index.charToItem[m.endChar - 1]])
        // The stored context is never longer than its cut.
        expect(sel.pre.length).toBeLessThanOrEqual(32)
        expect(sel.post.length).toBeLessThanOrEqual(32)
      }),
    )
  })
})
