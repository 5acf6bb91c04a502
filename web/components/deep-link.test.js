import { describe, expect, it } from 'vitest'
import { BadDeepLink, parseDeepLink } from './deep-link.js'
import { buildDeepLink } from '../annotations/sidecar.js'

// How links are written: the path percent-encoded once.
const linkTo = (path, rest = '') => `quenfel://open?file=${encodeURIComponent(path)}${rest}`

describe('parseDeepLink', () => {
  it.each([
    ['a plain path with page', linkTo('/a/b.pdf', '&page=3'), { file: '/a/b.pdf', target: { page: 3 } }],
    ['page defaults to 1', linkTo('/a/b.pdf'), { file: '/a/b.pdf', target: { page: 1 } }],
    ['a highlight id', linkTo('/a/b.pdf', '&page=2&annot=h-1'), { file: '/a/b.pdf', target: { page: 2, annot: 'h-1' } }],
    ['"%41" in the path stays "%41"', linkTo('/x/100%41.pdf', '&page=1'), { file: '/x/100%41.pdf', target: { page: 1 } }],
    ['"+" in the path survives encoding', linkTo('/x/a+b.pdf'), { file: '/x/a+b.pdf', target: { page: 1 } }],
    ['a raw "+" stays "+"', 'quenfel://open?file=/x/a+b.pdf', { file: '/x/a+b.pdf', target: { page: 1 } }],
    ['a raw path is decoded once', 'quenfel://open?file=/x/100%2541 b.pdf&page=2', { file: '/x/100%41 b.pdf', target: { page: 2 } }],
    ['the first of a repeated parameter', linkTo('/a.pdf', '&page=2&page=5&file=%2Fb.pdf'), { file: '/a.pdf', target: { page: 2 } }],
    ['"#" in the path is not a fragment', linkTo('/x/#1 notes.pdf', '&page=4'), { file: '/x/#1 notes.pdf', target: { page: 4 } }],
    ['non-ASCII path', linkTo('/文档/論文 ß.pdf', '&page=9'), { file: '/文档/論文 ß.pdf', target: { page: 9 } }],
    ['leading integer of page', linkTo('/a.pdf', '&page=12abc'), { file: '/a.pdf', target: { page: 12 } }],
    ['a page that is not a number', linkTo('/a.pdf', '&page=abc'), { file: '/a.pdf', target: { page: null } }],
    ['the host part is not looked at', 'quenfel://anything?file=%2Fa.pdf', { file: '/a.pdf', target: { page: 1 } }],
  ])('%s', (_name, text, expected) => {
    expect(parseDeepLink(text)).toEqual(expected)
  })

  it.each([
    ['not a URL', 'not a link'],
    ['another scheme', 'https://example.com/?file=/a.pdf'],
    ['no file', 'quenfel://open?page=2'],
    ['an empty file', 'quenfel://open?file=&page=2'],
  ])('ignores %s', (_name, text) => {
    expect(parseDeepLink(text)).toBeNull()
  })

  it.each([
    '/Docs/Rivers of Asia.pdf', '/tmp/a#b?c&d=e+f%20g.pdf', '/home/ü/Bücher/日本語 ノート 😀.pdf',
    "/x/-_.!~*'().pdf", '/x/100% sure+.pdf', '/x/a=b&page=9.pdf',
  ])('opens %s from the link the reader writes', (path) => {
    expect(parseDeepLink(buildDeepLink(path, 7, 'ab12cd'))).toEqual({ file: path, target: { page: 7, annot: 'ab12cd' } })
  })

  it.each([
    ['an escape without two hex digits', 'quenfel://open?file=/x/100%.pdf'],
    ['a bad hex escape', 'quenfel://open?file=%2Fx%2Fa%zz.pdf'],
    ['escapes that are not UTF-8', 'quenfel://open?file=%2Fx%2F%C3.pdf'],
  ])('refuses %s instead of guessing a path', (_name, text) => {
    expect(() => parseDeepLink(text)).toThrow(BadDeepLink)
  })
})
