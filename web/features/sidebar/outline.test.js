import { describe, expect, it } from 'vitest'
import { plainSession } from '../../test-support/plain-session.js'
import { loadOutlineTree, toggleMark, visibleRows } from './outline.js'

// A document whose page references are objects; `pageOf` maps them to
// 0-based indexes the way PDF.js's getPageIndex does.
function fakeDoc({ outline, failOutline = false } = {}) {
  const refs = [{ num: 10 }, { num: 20 }, { num: 30 }]
  const calls = []
  return {
    refs,
    calls,
    async getOutline() {
      if (failOutline) throw new Error('broken outline')
      return outline
    },
    async getDestination(name) {
      calls.push(`dest ${name}`)
      return null
    },
    async getPageIndex(ref) {
      calls.push(`index ${ref?.num}`)
      const i = refs.indexOf(ref)
      if (i < 0) throw new Error('Invalid pageIndex request.')
      return i
    },
  }
}

const item = (title, dest, items = []) => ({ title, dest, items })

describe('loadOutlineTree', () => {
  it('resolves explicit and named destinations, in order, and leaves the rest without a page', async () => {
    const d = fakeDoc()
    const [r1, r2, r3] = d.refs
    const named = { second: [r2, { name: 'XYZ' }, 0, 0, null], empty: [], unset: [null, { name: 'Fit' }] }
    d.getDestination = async (name) => {
      d.calls.push(`dest ${name}`)
      return named[name] ?? null
    }
    d.getOutline = async () => [
        item('One', [r1, { name: 'XYZ' }]),
        item('Two', 'second'),
        item('Gone', 'missing'),
        item('Empty', 'empty'),
        item('Unset', 'unset'),
        item('Foreign', [{ num: 99 }]),
        item('Link', null),
        item(undefined, [r3]),
      ]
    const tree = await loadOutlineTree(plainSession(d))
    expect(tree.map((n) => [n.title, n.page])).toEqual([
      ['One', 1],
      ['Two', 2],
      ['Gone', null],
      ['Empty', null],
      ['Unset', null],
      ['Foreign', null],
      ['Link', null],
      ['', 3],
    ])
    expect(d.calls).toEqual([
      'index 10', 'dest second', 'index 20', 'dest missing', 'dest empty', 'dest unset', 'index 99', 'index 30',
    ])
  })

  it('opens only the top level and counts depth', async () => {
    const d = fakeDoc()
    const [r1, r2, r3] = d.refs
    d.getOutline = async () => [
      item('Chapter 1', [r1], [item('Section 1.1', [r1], [item('Part 1.1.1', [r2])]), item('Section 1.2', [r2])]),
      item('Chapter 2', [r3]),
    ]
    const tree = await loadOutlineTree(plainSession(d))
    const flat = []
    const walk = (nodes) => nodes.forEach((n) => { flat.push([n.title, n.depth, n.open, n.page]); walk(n.children) })
    walk(tree)
    expect(flat).toEqual([
      ['Chapter 1', 0, true, 1],
      ['Section 1.1', 1, false, 1],
      ['Part 1.1.1', 2, false, 2],
      ['Section 1.2', 1, false, 2],
      ['Chapter 2', 0, true, 3],
    ])
    expect(tree[1].children).toEqual([])
  })

  it.each([
    ['no outline', { outline: null }],
    ['an empty outline', { outline: [] }],
    ['an outline that cannot be read', { failOutline: true }],
  ])('%s gives an empty tree', async (_, options) => {
    expect(await loadOutlineTree(plainSession(fakeDoc(options)))).toEqual([])
  })
})

describe('visibleRows', () => {
  const node = (title, open, children = []) => ({ title, open, children, depth: 0, page: null })
  const tree = () => [
    node('A', true, [node('A1', false, [node('A1a', false)]), node('A2', false)]),
    node('B', true),
  ]
  const titles = (t) => visibleRows(t).map((n) => n.title)

  it('lists open nodes children in pre-order', () => {
    expect(titles(tree())).toEqual(['A', 'A1', 'A2', 'B'])
  })

  it('opening a child shows its own children; closing a top node hides its whole subtree', () => {
    const t = tree()
    t[0].children[0].open = true
    expect(titles(t)).toEqual(['A', 'A1', 'A1a', 'A2', 'B'])
    t[0].open = false
    expect(titles(t)).toEqual(['A', 'B'])
  })

  it('marks the toggle by state, and leaves leaves blank', () => {
    const [a, b] = tree()
    expect([toggleMark(a), toggleMark(a.children[0]), toggleMark(b)]).toEqual(['▾', '▸', ''])
  })
})
