// Memory of a restored session: ten documents in ten tabs (eight copies of
// the 352-page book under different names and two generated scans above the
// size up to which a file is fetched whole while idle), the last one shown,
// the reader at rest; against the same ten documents opened by PDF.js alone
// (one worker each, bytes from memory, page 1 of the last one drawn). Each
// side runs in a fresh window of its own, one after the other, so neither
// inherits the other's freed memory.
//   node bench/viewer-tabs.mjs
import { copyFileSync, mkdtempSync, rmSync, statSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { launch } from '../tests/e2e/lib/harness.mjs'
import { writeLargePdf } from '../scripts/fixtures/lib/large-pdf.mjs'
import { benchDocuments, loaderOptions, programMissing, runInPage, webProcessBytesRead, webProcessRss, workerScriptUrl } from './viewer-common.mjs'

if (programMissing()) process.exit(0)
const { book } = await benchDocuments()

const restMs = 5000
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const mib = (bytes) => `${(bytes / 1048576).toFixed(0)} MiB`

const dir = mkdtempSync(path.join(os.tmpdir(), 'quenfel-bench-tabs-'))
try {
  const files = []
  for (let i = 1; i <= 8; i++) {
    const copy = path.join(dir, `book-${i}.pdf`)
    copyFileSync(book, copy)
    files.push(copy)
  }
  for (let i = 1; i <= 2; i++) {
    const scan = path.join(dir, `scan-${i}.pdf`)
    writeLargePdf(scan, { pages: 150, label: `scan ${i}, ` })
    files.push(scan)
  }
  const total = files.reduce((sum, file) => sum + statSync(file).size, 0)
  console.log(`  ten documents, ${mib(total)} in all (scans of ${mib(statSync(files[9]).size)} each)`)

  const reader = await measure('bench-viewer-tabs', async (app) => {
    for (const file of files) {
      await app.evaluate(`void window.__quenfel.open(${JSON.stringify(file)}); return true`)
      await app.waitFor(`
        const q = window.__quenfel
        const tab = q.store.tabs.find((t) => t.path === ${JSON.stringify(file)})
        return Boolean(tab && tab.sidecarLocation && q.documentFor(tab.id)?.controller?.slots[0]?.rendered)`, 120000, 100)
    }
    // At rest: no page being drawn, no read under way or waiting to be sent
    // but those held for tabs in the background.
    await app.waitFor(`
      const q = window.__quenfel
      const active = q.activeDocument().session
      return q.store.tabs.every((t) => !q.documentFor(t.id)?.controller?.slots.some((s) => s.rendering)) &&
        !(active.transport?.readsPending() ?? false)`, 120000, 200)
  })

  const baseline = await measure('bench-viewer-tabs-pdfjs', async (app) => {
    await runInPage(app, `
      const shell = window.__QUENFEL_SHELL__
      const pdfjs = globalThis.pdfjsLib
      window.__benchDocs = []
      const files = ${JSON.stringify(files)}
      for (const file of files) {
        const meta = await shell.invoke('file_meta', { path: file })
        const data = new Uint8Array(meta.size)
        const step = 4 * 1048576
        for (let offset = 0; offset < meta.size; offset += step) {
          const length = Math.min(step, meta.size - offset)
          const bytes = shell.readChunk
            ? await shell.readChunk(file, offset, length)
            : new Uint8Array(await shell.invoke('read_chunk', { path: file, offset, length }))
          data.set(bytes, offset)
        }
        const webWorker = new Worker(${JSON.stringify(workerScriptUrl())}, { type: 'module' })
        const worker = new pdfjs.PDFWorker({ port: webWorker })
        const doc = await pdfjs.getDocument({ data, worker, ${loaderOptions} }).promise
        window.__benchDocs.push({ doc, webWorker })
      }
      const { doc } = window.__benchDocs.at(-1)
      const page = await doc.getPage(1)
      const ratio = Math.min(2, window.devicePixelRatio || 1)
      const viewport = page.getViewport({ scale: 1.5 })
      const canvas = document.createElement('canvas')
      canvas.width = Math.floor(viewport.width * ratio)
      canvas.height = Math.floor(viewport.height * ratio)
      document.body.append(canvas)
      await page.render({ canvasContext: canvas.getContext('2d', { alpha: false }), canvas, viewport,
        transform: ratio !== 1 ? [ratio, 0, 0, ratio, 0, 0] : null }).promise
      return true`, 600000)
  })

  console.log(`  reader: web process ${mib(reader.rss)} at rest, ${mib(reader.read)} read from files`)
  console.log(`  PDF.js alone: web process ${mib(baseline.rss)} at rest, ${mib(baseline.read)} read from files`)
  console.log(`viewer-tabs: ten documents in ten tabs, web process at rest: reader ${mib(reader.rss)}, ` +
    `PDF.js alone ${mib(baseline.rss)}, ratio ${(reader.rss / baseline.rss).toFixed(2)} (target <= 1.3)`)
} finally {
  rmSync(dir, { recursive: true, force: true })
}

// Launches a fresh window, runs `open` in it, lets it come to rest and
// answers its web process's resident memory and the bytes it read.
async function measure(name, open) {
  const app = await launch({ name })
  try {
    const before = webProcessBytesRead(app.pgid)
    await open(app)
    await sleep(restMs)
    return { rss: webProcessRss(app.pgid) * 1024, read: webProcessBytesRead(app.pgid) - before }
  } finally {
    await app.stop()
  }
}
