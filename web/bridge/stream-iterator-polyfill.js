// Older WebKit cannot `for await` a ReadableStream, which PDF.js's text
// extraction does: give streams an async iterator when they lack one.
export function streamIteratorPolyfill(proto = globalThis.ReadableStream?.prototype) {
  if (!proto || proto[Symbol.asyncIterator]) return
  proto[Symbol.asyncIterator] = function () {
    const reader = this.getReader()
    return {
      next: () => reader.read(),
      return: (value) => {
        reader.releaseLock()
        return Promise.resolve({ done: true, value })
      },
      [Symbol.asyncIterator]() {
        return this
      },
    }
  }
}
