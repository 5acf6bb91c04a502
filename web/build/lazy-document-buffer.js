// PDF.js's worker keeps a document read in ranges in one buffer as long as
// the whole file, allocated zero-filled when the document is opened. The
// engine zero-fills such a buffer by writing every byte of it once memory has
// been used and given back before (any document after the first), which for
// a 100 MB file costs hundreds of milliseconds before the first range is even
// asked for, and makes the whole file's size resident at once. A resizable
// buffer of the same fixed length is reserved from fresh, already-zero pages
// instead: it costs nothing up front, and only the ranges actually read take
// memory. This plugin makes that one allocation so when Vite bundles the
// worker; the build fails if the worker no longer reads the way it expects.

const workerFile = /pdfjs-dist\/build\/pdf\.worker(\.min)?\.mjs$/

// The chunked stream's constructor, in the plain and the minified worker:
// what comes before the allocation, and the name of the length.
const allocations = [
  /(class ChunkedStream extends Stream \{[^]*?constructor\((\w+), \w+, \w+\) \{\s*super\()new Uint8Array\(\2\)/,
  /(_loadedChunks=new Set;constructor\((\w),\w,\w\)\{super\()new Uint8Array\(\2\)/,
]

const lazyBuffer = (_, head, length) =>
  `${head}new Uint8Array(new ArrayBuffer(${length},{maxByteLength:${length}}),0,${length})`

export function rewriteDocumentBuffer(code) {
  const allocation = allocations.find((pattern) => pattern.test(code))
  return allocation ? code.replace(allocation, lazyBuffer) : null
}

export function lazyDocumentBuffer() {
  return {
    name: 'quenfel-lazy-document-buffer',
    enforce: 'pre',
    transform(code, id) {
      // The "?worker&url" import is only a stub naming the worker's file.
      if (!workerFile.test(id)) return null
      const rewritten = rewriteDocumentBuffer(code)
      if (rewritten === null) {
        this.error(`PDF.js's worker (${id}) no longer allocates its chunked stream as expected`)
      }
      return { code: rewritten, map: null }
    },
  }
}
