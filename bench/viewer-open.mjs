// Opening documents in the real window: from the open call to the first page
// drawn by the viewer (its picture put in the page: "first-page"; the text
// layer follows and is printed among the stages), against PDF.js alone
// drawing page 1 of the same file from bytes already in memory, in the same
// window and run. A 14-page paper, a 352-page book and, with
// QUENFEL_BIG_FIXTURE=1, the 2,000-page fixture.
// Each open's stages are printed too, in ms from the open call.
//   QUENFEL_BIG_FIXTURE=1 node bench/viewer-open.mjs   (makes the fixture once)
import { launch } from '../tests/e2e/lib/harness.mjs'
import { benchDocuments, bigFixture, closeTabs, loaderOptions, median, programMissing, runInPage, workerScriptUrl } from './viewer-common.mjs'

if (programMissing()) process.exit(0)
const { paper, book } = await benchDocuments()
const big = await bigFixture()
const documents = [['paper (14 pages, 1 MB)', paper], ['book (352 pages, 2.6 MB)', book]]
if (big) documents.push(['big fixture (2,000 pages, 105 MB)', big])

const viewerOpen = (file) => `
  const before = new Set(window.__quenfel.store.tabs.map((t) => t.id))
  performance.clearMarks()
  const started = performance.now()
  const at = {}
  window.__quenfel.open(${JSON.stringify(file)})
  for (;;) {
    await new Promise((r) => setTimeout(r, 1))
    const id = window.__quenfel.store.tabs.map((t) => t.id).find((k) => !before.has(k))
    const ctrl = id && window.__quenfel.documentFor(id)?.controller
    const now = performance.now() - started
    if (ctrl && ctrl.slots[0] && ctrl.slots[0].canvas) at.drawn ??= now
    if (ctrl && ctrl.slots[0] && ctrl.slots[0].rendered) {
      for (const mark of performance.getEntriesByType('mark')) {
        if (mark.name.startsWith('quenfel:')) at[mark.name.slice(8)] = mark.startTime - started
      }
      at.text = now
      return { ms: at['first-page'], scale: ctrl.scale, at }
    }
    if (performance.now() - started > 120000) throw new Error('first page not drawn within 120 s')
  }`

// Reads the whole file through the shell first (not timed), then times
// PDF.js parsing it and drawing page 1 the way the viewer does.
const pdfjsFromMemory = (file, scale) => `
  const invoke = window.__QUENFEL_SHELL__.invoke
  const meta = await invoke('file_meta', { path: ${JSON.stringify(file)} })
  const data = new Uint8Array(meta.size)
  const step = 8 * 1048576
  for (let offset = 0; offset < meta.size; offset += step) {
    const length = Math.min(step, meta.size - offset)
    data.set(new Uint8Array(await invoke('read_chunk', { path: ${JSON.stringify(file)}, offset, length })), offset)
  }
  const pdfjs = globalThis.pdfjsLib
  // A worker of the document's own, started and ready before the clock
  // starts, as the viewer keeps one started ahead; then the loader's own
  // options, without the range transport.
  const webWorker = new Worker(${JSON.stringify(workerScriptUrl())}, { type: 'module' })
  // PDF.js's worker says "ready" once its script has loaded.
  await new Promise((resolve) => webWorker.addEventListener('message', resolve, { once: true }))
  const worker = new pdfjs.PDFWorker({ port: webWorker })
  const started = performance.now()
  const doc = await pdfjs.getDocument({
    data,
    worker,
    ${loaderOptions}
  }).promise
  const documentMs = performance.now() - started
  const page = await doc.getPage(1)
  const ratio = Math.min(2, window.devicePixelRatio || 1)
  const viewport = page.getViewport({ scale: ${scale} })
  const canvas = document.createElement('canvas')
  canvas.width = Math.floor(viewport.width * ratio)
  canvas.height = Math.floor(viewport.height * ratio)
  await page.render({
    canvasContext: canvas.getContext('2d', { alpha: false }),
    canvas,
    viewport,
    transform: ratio !== 1 ? [ratio, 0, 0, ratio, 0, 0] : null,
    annotationMode: pdfjs.AnnotationMode.ENABLE_FORMS,
  }).promise
  const ms = performance.now() - started
  await doc.destroy()
  webWorker.terminate()
  return { ms, documentMs }`

const rounds = Number(process.env.BENCH_ROUNDS ?? 5)
const settleMs = 2500

const inPage = (script) => runInPage(app, script)

const stages = (at) =>
  ['meta', 'first-read', 'document', 'first-page', 'drawn', 'text']
    .filter((k) => at[k] !== undefined)
    .map((k) => `${k} ${at[k].toFixed(0)}`)
    .join(', ')

const app = await launch({ name: 'bench-viewer-open' })
try {
  const summary = []
  for (const [label, file] of documents) {
    const results = []
    for (let round = 1; round <= rounds; round++) {
      // A reader at rest: the worker the viewer starts ahead for the next
      // document is up (it starts a while after each open).
      await new Promise((resolve) => setTimeout(resolve, settleMs))
      const viewer = await inPage(viewerOpen(file))
      const baseline = await inPage(pdfjsFromMemory(file, viewer.scale))
      results.push({ viewer: viewer.ms, baseline: baseline.ms })
      // Opening the same path again would only focus its tab.
      if ((await app.evaluate(closeTabs)) !== 'true') throw new Error('the tab did not close')
      console.log(`  ${label}, round ${round}: viewer ${viewer.ms.toFixed(0)} ms (${stages(viewer.at)}), ` +
        `PDF.js from memory ${baseline.ms.toFixed(0)} ms (document ${baseline.documentMs.toFixed(0)}), ratio ${(viewer.ms / baseline.ms).toFixed(2)}`)
    }
    const v = median(results.map((r) => r.viewer))
    const b = median(results.map((r) => r.baseline))
    summary.push(`viewer-open ${label}: median viewer ${v.toFixed(0)} ms, median PDF.js from memory ${b.toFixed(0)} ms, ` +
      `ratio ${(v / b).toFixed(2)} (target <= 1.2)`)
  }
  for (const line of summary) console.log(line)
} finally {
  await app.stop()
}
