// Opening a large document in the real window: from the open call to the
// first page drawn by the viewer, against PDF.js alone drawing page 1 of the
// same file from bytes already in memory, in the same window and run.
//   QUENFEL_BIG_FIXTURE=1 node bench/viewer-open.mjs   (makes the fixture once)
import { launch } from '../tests/e2e/lib/harness.mjs'
import { bigFixture, programMissing, workerScriptUrl } from './viewer-common.mjs'

const fixture = await bigFixture()
if (!fixture || programMissing()) process.exit(0)

const viewerOpen = (file) => `
  const before = new Set(window.__quenfel.controllers.keys())
  const started = performance.now()
  const at = {}
  window.__quenfel.open(${JSON.stringify(file)})
  for (;;) {
    await new Promise((r) => setTimeout(r, 2))
    const id = [...window.__quenfel.controllers.keys()].find((k) => !before.has(k))
    const ctrl = id && window.__quenfel.controllers.get(id)
    const now = performance.now() - started
    if (ctrl) at.loaded ??= now
    if (ctrl && ctrl.slots[0] && ctrl.slots[0].canvas) at.canvas ??= now
    if (ctrl && ctrl.slots[0] && ctrl.slots[0].rendered) {
      return { ms: now, scale: ctrl.scale, at }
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
  const started = performance.now()
  // The loader's own options, without the range transport; a worker of the
  // document's own, as the loader gives it.
  const webWorker = new Worker(${JSON.stringify(workerScriptUrl())}, { type: 'module' })
  const doc = await pdfjs.getDocument({
    data,
    worker: new pdfjs.PDFWorker({ port: webWorker }),
    cMapUrl: '/pdfjs/cmaps/',
    cMapPacked: true,
    standardFontDataUrl: '/pdfjs/standard_fonts/',
    wasmUrl: '/pdfjs/wasm/',
  }).promise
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
  return { ms }`

// Through the tab bar, as a user closes a tab.
// A bridge call answers within 20 s, so longer page work runs in the
// background and is polled for.
async function inPage(script, timeoutMs = 180000) {
  await app.evaluate(`
    window.__bench = null
    ;(async () => { ${script} })().then(
      (value) => { window.__bench = { value } },
      (error) => { window.__bench = { error: String(error) } })
    return true`)
  const answer = JSON.parse(await app.waitFor('return window.__bench && JSON.stringify(window.__bench)', timeoutMs, 200))
  if (answer.error) throw new Error(answer.error)
  return answer.value
}

const closeTabs = `
  for (const button of document.querySelectorAll('.tab-close')) button.click()
  for (let i = 0; i < 100 && window.__quenfel.controllers.size; i++) await new Promise((r) => setTimeout(r, 50))
  return window.__quenfel.controllers.size === 0`

const app = await launch({ name: 'bench-viewer-open' })
try {
  const rounds = []
  for (let round = 1; round <= 3; round++) {
    const viewer = await inPage(viewerOpen(fixture))
    const baseline = await inPage(pdfjsFromMemory(fixture, viewer.scale))
    rounds.push({ viewer: viewer.ms, baseline: baseline.ms })
    // Opening the same path again would only focus its tab.
    if ((await app.evaluate(closeTabs)) !== 'true') throw new Error('the tab did not close')
    console.log(`round ${round}: viewer open -> first page ${viewer.ms.toFixed(0)} ms ` +
      `(document loaded ${viewer.at.loaded?.toFixed(0)} ms, canvas painted ${viewer.at.canvas?.toFixed(0)} ms), ` +
      `PDF.js from memory ${baseline.ms.toFixed(0)} ms, ratio ${(viewer.ms / baseline.ms).toFixed(2)}`)
  }
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)]
  const v = median(rounds.map((r) => r.viewer))
  const b = median(rounds.map((r) => r.baseline))
  console.log(`viewer-open: median viewer ${v.toFixed(0)} ms, median PDF.js from memory ${b.toFixed(0)} ms, ratio ${(v / b).toFixed(2)} (target <= 1.2)`)
} finally {
  await app.stop()
}
