import { describe, it, expect } from 'vitest'
import { fc } from '../test-support/property-runs.js'
import { buildDeepLink } from '../annotations/sidecar.js'
import { parseDeepLink } from './deep-link.js'

// Paths as the native side hands them over: any well-formed Unicode text.
const path = fc.string({ unit: 'binary', minLength: 1, maxLength: 80 })
const page = fc.integer({ min: 1, max: 100000 })
const id = fc.stringMatching(/^[A-Za-z0-9_-]{1,12}$/)

describe('deep links', () => {
  it('read back the path, page and highlight they were built from', () => {
    fc.assert(
      fc.property(path, page, id, (p, n, annot) => {
        expect(parseDeepLink(buildDeepLink(p, n, annot))).toEqual({ file: p, target: { page: n, annot } })
      }),
    )
  })

  // A link written by hand names the path with only the characters that
  // would end the value escaped; its file value is decoded exactly once, so
  // a "+" stays "+".
  it('decode a hand-written file value exactly once', () => {
    const escapeOnly = (s) => s.replace(/[%&#]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase())
    fc.assert(
      fc.property(fc.stringMatching(/^[^\s%&#]{1,40}$/), (p) => {
        expect(parseDeepLink(`quenfel://open?file=${escapeOnly(p)}&page=1`)?.file).toBe(p)
      }),
    )
  })
})
