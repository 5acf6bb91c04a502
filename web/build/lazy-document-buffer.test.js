import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { describe, expect, it } from 'vitest'
import { rewriteDocumentBuffer } from './lazy-document-buffer.js'

const require = createRequire(import.meta.url)
const workerText = (name) => readFileSync(require.resolve(`pdfjs-dist/build/${name}`), 'utf8')

describe('the chunked stream buffer of the installed PDF.js worker', () => {
  it.each(['pdf.worker.mjs', 'pdf.worker.min.mjs'])('%s: exactly the one allocation becomes a fresh fixed-length buffer', (name) => {
    const code = workerText(name)
    const rewritten = rewriteDocumentBuffer(code)
    expect(rewritten).not.toBeNull()
    const added = rewritten.split('maxByteLength').length - code.split('maxByteLength').length
    expect(added).toBe(1)
  })

  it('the allocation it writes makes a zeroed view of the asked length over a resizable buffer', () => {
    const code = rewriteDocumentBuffer(
      'class ChunkedStream extends Stream {\n  constructor(length, chunkSize, manager) {\n    super(new Uint8Array(length), 0, length, null);',
    )
    const allocation = /super\((.*), 0, length, null\)/.exec(code)[1]
    const view = new Function('length', `return ${allocation}`)(3 * 65536 + 5)
    expect(view.length).toBe(3 * 65536 + 5)
    expect(view.buffer.resizable).toBe(true)
    expect(view.every((byte) => byte === 0)).toBe(true)
  })

  it('answers null for a worker that allocates differently, which fails the build', () => {
    expect(rewriteDocumentBuffer('class ChunkedStream { constructor(n) { this.bytes = new ArrayBuffer(n) } }')).toBeNull()
  })
})
