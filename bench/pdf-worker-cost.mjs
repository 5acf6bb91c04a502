// What a PDF.js worker of each document's own costs against one worker shared
// by every document, in the real window: the time to open a small document
// and draw its first page, and the web process's resident memory per open
// document, each way in a launch of its own. "started ahead" is how the
// loader does it: the worker a document gets has been started before the
// open, as a spare.
//   node bench/pdf-worker-cost.mjs
import { launch } from '../tests/e2e/lib/harness.mjs'
import { fixture } from '../tests/e2e/lib/fixtures.mjs'
import { programMissing, webProcessRss, workerScriptUrl } from './viewer-common.mjs'

if (programMissing()) process.exit(0)

const documents = 8
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)]

// Opens the file `documents` times and keeps every copy open; answers the
// time each open took, from taking its worker to its first page drawn.
// mode: "shared", "own" (the worker created at the open) or "ahead".
const openAll = (file, mode) => `
  const invoke = window.__QUENFEL_SHELL__.invoke
  const meta = await invoke('file_meta', { path: ${JSON.stringify(file)} })
  const bytes = new Uint8Array(await invoke('read_chunk', { path: ${JSON.stringify(file)}, offset: 0, length: meta.size }))
  const pdfjs = globalThis.pdfjsLib
  const newWorker = () => new pdfjs.PDFWorker({ port: new Worker(${JSON.stringify(workerScriptUrl())}, { type: 'module' }) })
  const sharedWorker = ${JSON.stringify(mode)} === 'shared' ? newWorker() : null
  // A worker has started once it has said so (PDF.js's worker announces
  // itself with a first message).
  const startedWorker = async () => {
    const port = new Worker(${JSON.stringify(workerScriptUrl())}, { type: 'module' })
    await new Promise((resolve) => port.addEventListener('message', resolve, { once: true }))
    return new pdfjs.PDFWorker({ port })
  }
  const open = async () => {
    const ahead = ${JSON.stringify(mode)} === 'ahead' ? await startedWorker() : null
    const started = performance.now()
    const doc = await pdfjs.getDocument({ data: bytes.slice(), worker: sharedWorker ?? ahead ?? newWorker() }).promise
    const page = await doc.getPage(1)
    const viewport = page.getViewport({ scale: 1.5 })
    const canvas = document.createElement('canvas')
    canvas.width = viewport.width
    canvas.height = viewport.height
    await page.render({ canvasContext: canvas.getContext('2d', { alpha: false }), canvas, viewport }).promise
    canvas.width = canvas.height = 0
    return { doc, ms: performance.now() - started }
  }
  // The shared worker is warm by the time the user opens a second document.
  if (sharedWorker) await (await open()).doc.destroy()
  window.__benchDocs = []
  const times = []
  for (let i = 0; i < ${documents}; i++) {
    const { doc, ms } = await open()
    window.__benchDocs.push(doc)
    times.push(ms)
  }
  return JSON.stringify(times)`

async function measure(mode) {
  const app = await launch({ name: `bench-pdf-worker-${mode}` })
  try {
    await sleep(1500)
    const before = webProcessRss(app.pgid)
    const times = JSON.parse(await app.evaluate(openAll(fixture('text.pdf'), mode), { timeoutMs: 120000 }))
    await sleep(1500)
    const after = webProcessRss(app.pgid)
    return { times, perDocumentKiB: (after - before) / documents }
  } finally {
    await app.stop()
  }
}

const shared = await measure('shared')
const own = await measure('own')
const ahead = await measure('ahead')
const fmt = ({ times, perDocumentKiB }) =>
  `first open ${times[0].toFixed(0)} ms, median open ${median(times).toFixed(0)} ms, ` +
  `memory per open document ${(perDocumentKiB / 1024).toFixed(1)} MiB`
console.log(`pdf-worker-cost: one shared worker: ${fmt(shared)}`)
console.log(`pdf-worker-cost: a worker per document, started at the open: ${fmt(own)}`)
console.log(`pdf-worker-cost: a worker per document, started ahead: ${fmt(ahead)}`)
console.log(
  `pdf-worker-cost: a worker of its own costs ${(median(own.times) - median(shared.times)).toFixed(0)} ms of start-up ` +
    `(${(median(ahead.times) - median(shared.times)).toFixed(0)} ms when started ahead) ` +
    `and ${((own.perDocumentKiB - shared.perDocumentKiB) / 1024).toFixed(1)} MiB per open document`,
)
