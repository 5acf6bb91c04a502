// PDF.js's worker, bundled by Vite as an asset of its own.
import pdfWorkerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?worker&url'

export function createPdfWorker(options = {}) {
  const workerOptions = { type: 'module' }
  if (options.name) workerOptions.name = options.name
  return new Worker(pdfWorkerUrl, workerOptions)
}
