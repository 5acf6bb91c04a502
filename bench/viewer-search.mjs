// The first search of a document in the real window, through the find box:
// a word that stands on every page of the 352-page book (so every page is
// read), from Enter to the final count, against PDF.js's own text extraction
// of every page, one after another, of the same bytes already in memory, in
// the same window and run. Each round opens the book afresh, so every search
// is a first one.
//   node bench/viewer-search.mjs
import { launch } from '../tests/e2e/lib/harness.mjs'
import { bookPages, bookSearchWord } from '../scripts/fixtures/bench.mjs'
import { benchDocuments, closeTabs, loaderOptions, median, programMissing, runInPage, workerScriptUrl } from './viewer-common.mjs'

if (programMissing()) process.exit(0)
const { book } = await benchDocuments()

const firstSearch = (file, word) => `
  const before = new Set(window.__quenfel.store.tabs.map((t) => t.id))
  window.__quenfel.open(${JSON.stringify(file)})
  const frame = () => new Promise((r) => setTimeout(r, 5))
  let ctrl = null
  while (!ctrl?.slots[0]?.rendered) {
    await frame()
    const id = window.__quenfel.store.tabs.map((t) => t.id).find((k) => !before.has(k))
    ctrl = id && window.__quenfel.documentFor(id)?.controller
  }
  // A reader looks at the first page for a moment before searching.
  await new Promise((r) => setTimeout(r, 1000))
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, bubbles: true, cancelable: true }))
  while (!document.querySelector('.searchbar input')) await frame()
  const field = document.querySelector('.searchbar input')
  field.value = ${JSON.stringify(word)}
  field.dispatchEvent(new Event('input'))
  const started = performance.now()
  field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))
  const done = ${JSON.stringify(`${bookPages} results`)}
  for (;;) {
    await new Promise((r) => setTimeout(r, 1))
    const status = document.querySelector('.search-status')?.textContent
    if (status === done) break
    if (performance.now() - started > 120000) throw new Error('search did not finish: ' + status)
  }
  const ms = performance.now() - started
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))
  return { ms }`

// Every page's text content, one page after another, as PDF.js's own find
// controller reads them.
const pdfjsExtraction = (file) => `
  const invoke = window.__QUENFEL_SHELL__.invoke
  const meta = await invoke('file_meta', { path: ${JSON.stringify(file)} })
  const data = new Uint8Array(await invoke('read_chunk', { path: ${JSON.stringify(file)}, offset: 0, length: meta.size }))
  const pdfjs = globalThis.pdfjsLib
  // A worker of the document's own, as the viewer gives every document.
  const webWorker = new Worker(${JSON.stringify(workerScriptUrl())}, { type: 'module' })
  const doc = await pdfjs.getDocument({
    data,
    worker: new pdfjs.PDFWorker({ port: webWorker }),
    ${loaderOptions}
  }).promise
  // The viewer's worker has read the first page's text before the search;
  // this one reads it once too, not to be timed with code run for the first time.
  await (await doc.getPage(1)).getTextContent()
  const started = performance.now()
  for (let p = 1; p <= doc.numPages; p++) await (await doc.getPage(p)).getTextContent()
  const ms = performance.now() - started
  await doc.destroy()
  webWorker.terminate()
  return { ms }`

const app = await launch({ name: 'bench-viewer-search' })
try {
  const rounds = []
  for (let round = 1; round <= 3; round++) {
    const search = await runInPage(app, firstSearch(book, bookSearchWord))
    if ((await runInPage(app, closeTabs)) !== true) throw new Error('the tab did not close')
    const baseline = await runInPage(app, pdfjsExtraction(book))
    rounds.push({ search: search.ms, baseline: baseline.ms })
    console.log(`  round ${round}: first search of "${bookSearchWord}" ${search.ms.toFixed(0)} ms, ` +
      `PDF.js text of every page ${baseline.ms.toFixed(0)} ms, ratio ${(search.ms / baseline.ms).toFixed(2)}`)
  }
  const s = median(rounds.map((r) => r.search))
  const b = median(rounds.map((r) => r.baseline))
  console.log(`viewer-search book (352 pages): median first search ${s.toFixed(0)} ms, ` +
    `median PDF.js extraction ${b.toFixed(0)} ms, ratio ${(s / b).toFixed(2)} (target <= 1.0)`)
} finally {
  await app.stop()
}
