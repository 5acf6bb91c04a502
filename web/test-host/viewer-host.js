// A bare page for driving one ViewerController from a test: it opens a
// fixture of the development server through the page's own open and
// reports what the page elements hold.
import { streamIteratorPolyfill } from '../bridge/stream-iterator-polyfill.js'
import '../styles/main.css'
import '../styles/viewer.css'
import { openPdf, pdfjs } from '../bridge/load-pdf.js'
import { getBackend } from '../bridge/backend.js'
import { createPdfWorker } from '../bridge/pdf-worker.js'
import { ViewerController } from '../viewer/controller.js'

streamIteratorPolyfill()

const frame = document.getElementById('frame')
const theme = () => (document.documentElement.classList.contains('dark') ? 'dark' : 'light')
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()))

const host = {
  ctrl: null,
  errors: [],

  async open(name, { width = 1032, height = 816, dark = false, darkPdf = 'off' } = {}) {
    await host.close()
    document.documentElement.classList.toggle('dark', dark)
    frame.style.width = `${width}px`
    frame.style.height = `${height}px`
    const scroll = document.createElement('div')
    scroll.className = 'pv-scroll'
    scroll.dataset.tab = 'test'
    frame.append(scroll)
    const session = openPdf(name, () => null)
    const { doc } = await session.opening
    const ctrl = new ViewerController(doc, scroll, theme, session)
    ctrl.darkPdf = darkPdf
    host.ctrl = ctrl
    await ctrl.init()
    await host.settled()
    return { numPages: ctrl.numPages, scale: ctrl.scale }
  },

  async close() {
    if (!host.ctrl) return
    const ctrl = host.ctrl
    host.ctrl = null
    ctrl.destroy()
    await ctrl.session.close()
    frame.replaceChildren()
  },

  setTheme(dark) {
    document.documentElement.classList.toggle('dark', dark)
  },

  async scrollTo(top) {
    host.ctrl.scroll.scrollTop = top
    await nextFrame()
    await nextFrame()
    await host.settled()
  },

  // Resolves once no page is being drawn and no zoom redraw is pending.
  async settled(timeout = 15000) {
    const until = performance.now() + timeout
    for (;;) {
      await nextFrame()
      const ctrl = host.ctrl
      if (!ctrl.scrollRaf && !ctrl.zoomDebounce && !ctrl.slots.some((s) => s.rendering)) return
      if (performance.now() > until) throw new Error('pages still drawing')
    }
  },

  pages() {
    return host.ctrl.slots.map((slot, i) => {
      const canvas = slot.el.querySelector('canvas')
      return {
        page: i + 1,
        rendered: slot.rendered,
        top: slot.top,
        height: slot.height,
        hasText: slot.el.getAttribute('data-has-text'),
        children: slot.el.children.length,
        canvas: canvas && {
          width: canvas.width,
          height: canvas.height,
          cssWidth: canvas.style.width,
          cssHeight: canvas.style.height,
          inverted: canvas.classList.contains('pv-inverted'),
          filter: getComputedStyle(canvas).filter,
        },
        textLayer: slot.textLayerDiv && {
          text: [...slot.textLayerDiv.querySelectorAll('span')].map((s) => s.textContent).join(''),
          spans: slot.textLayerDiv.querySelectorAll('span').length,
          scaleFactor: slot.textLayerDiv.style.getPropertyValue('--scale-factor'),
        },
      }
    })
  },

  // How PDF.js alone paints page 1 of the same file from bytes in memory:
  // the baseline that opening through the viewer is compared with.
  async baselineFirstPage(name) {
    const backend = getBackend()
    const started = performance.now()
    const meta = await backend.fileMeta(name)
    const data = await backend.readChunk(name, 0, meta.size)
    const loaded = performance.now()
    const webWorker = createPdfWorker()
    const worker = new pdfjs.PDFWorker({ port: webWorker })
    const doc = await pdfjs.getDocument({ data, worker }).promise
    const page = await doc.getPage(1)
    const viewport = page.getViewport({ scale: 1.5 })
    const canvas = document.createElement('canvas')
    canvas.width = viewport.width
    canvas.height = viewport.height
    await page.render({ canvasContext: canvas.getContext('2d', { alpha: false }), canvas, viewport }).promise
    const painted = performance.now()
    await doc.destroy()
    worker.destroy()
    webWorker.terminate()
    return { readMs: loaded - started, paintMs: painted - loaded }
  },
}

window.addEventListener('error', (e) => host.errors.push(String(e.message)))
window.addEventListener('unhandledrejection', (e) => host.errors.push(String(e.reason)))
window.viewerHost = host
