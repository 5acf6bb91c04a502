// Printing a document as page images, one per sheet, whatever the viewer's
// zoom, theme or layers show.
//
//   printActive({ showToast, tab?, openDocs?, t? }) -> Promise<void>
//       the root component's action for the active tab; shows "app.printPrep",
//       and "app.printFail" when printing fails
//   printDocument(session, printFn?) -> Promise<void>
//       the native shell's web-view print, or (in a plain browser, or with a
//       print function that is handed the hidden frame's window) a hidden frame
//   printNative(session, { invoke? }) -> Promise<void>
//   rasterizePages(session, { createCanvas?, pause? }) -> Promise<string[]> JPEG data URLs
// session: the document's session, which holds the document and whose watch
// every wait on its worker goes through.
import { isNative } from '../bridge/backend.js'
import { shellInvoke } from '../bridge/shell.js'
import { activeTab, openDocuments } from '../state/store.js'
import { translate } from '../state/i18n.js'
import { errorText } from '../state/error-text.js'
import { drawnCanvas } from '../viewer/draw-page.js'

// 200 dots per CSS inch; viewports are in points, so pages come out at 150
// pixels per inch of paper.
export const printScale = 200 / 96
export const pagesPerBatch = 10
export const jpegQuality = 0.92
export const frameLifetimeMs = 60_000

export const frameStyle = 'position:fixed;right:0;bottom:0;width:0;height:0;border:0;visibility:hidden'
export const frameHtml =
  '<!doctype html><html><head><style>@page{margin:0}body{margin:0}img{display:block;width:100%;page-break-after:always}</style></head><body></body></html>'

export function printCanvasSize(viewport) {
  return { width: Math.floor(viewport.width), height: Math.floor(viewport.height) }
}

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0))
const newCanvas = () => document.createElement('canvas')

export async function rasterizePages(session, { createCanvas = newCanvas, pause = nextTask } = {}) {
  const { numPages } = session.doc
  const images = []
  for (let first = 1; first <= numPages; first += pagesPerBatch) {
    const last = Math.min(first + pagesPerBatch - 1, numPages)
    for (let n = first; n <= last; n++) images.push(await rasterizePage(session, n, createCanvas))
    // Lets the interface paint the preparing message and stay responsive.
    await pause()
  }
  return images
}

async function rasterizePage(session, pageNumber, createCanvas) {
  const page = await session.watch(session.doc.getPage(pageNumber))
  const viewport = page.getViewport({ scale: printScale })
  let image = null
  try {
    // Default options: annotations come from the file's own appearances, so
    // neither the viewer's dark rendering nor typed form values show. The
    // pixels are not needed once the image is taken.
    await drawnCanvas(page, { size: printCanvasSize(viewport), draw: { viewport, session }, createCanvas }, (canvas) => {
      image = canvas.toDataURL('image/jpeg', jpegQuality)
      return false
    })
    return image
  } finally {
    // Nor are the page's decoded images and drawing instructions, which
    // PDF.js would otherwise keep for every printed page (a page the viewer
    // draws asks again).
    page.cleanup()
  }
}

// Resolves once every image has loaded or failed; a missing image is left
// out of the print rather than holding it up.
export function imagesSettled(images) {
  return Promise.all(
    [...images].map((img) =>
      img.complete
        ? null
        : new Promise((resolve) => {
            img.addEventListener('load', resolve, { once: true })
            img.addEventListener('error', resolve, { once: true })
          }),
    ),
  )
}

// The overlay of the print now being prepared or printed; a new print takes
// the place of one whose end was never reported.
let overlayInUse = null

function showOverlay(urls) {
  overlayInUse?.remove()
  const overlay = document.createElement('div')
  overlay.className = 'print-overlay'
  for (const url of urls) {
    const img = document.createElement('img')
    img.src = url
    overlay.append(img)
  }
  document.body.append(overlay)
  document.documentElement.classList.add('print-mode')

  let removed = false
  const handle = {
    element: overlay,
    remove() {
      if (removed) return
      removed = true
      window.removeEventListener('afterprint', handle.remove)
      overlay.remove()
      if (overlayInUse === handle) {
        overlayInUse = null
        document.documentElement.classList.remove('print-mode')
      }
    },
  }
  overlayInUse = handle
  return handle
}

export async function printNative(session, { invoke = shellInvoke() } = {}) {
  const urls = await rasterizePages(session)
  const overlay = showOverlay(urls)
  try {
    await imagesSettled(overlay.element.querySelectorAll('img'))
    await invoke('print_webview')
  } catch (failure) {
    overlay.remove()
    throw failure
  }
  // print_webview answers before the print dialog even opens, and the print
  // lays out the live page later; the overlay stays until the shell reports
  // that the print operation has ended.
  window.addEventListener('afterprint', overlay.remove)
}

function printWindow(win) {
  win.print()
}

export async function printDocument(session, printFn) {
  if (isNative() && !printFn) return printNative(session)
  const print = printFn ?? printWindow
  const frame = document.createElement('iframe')
  frame.setAttribute('style', frameStyle)
  document.body.append(frame)
  try {
    const frameDoc = frame.contentDocument
    frameDoc.open()
    frameDoc.write(frameHtml)
    frameDoc.close()
    for (const url of await rasterizePages(session)) {
      const img = frameDoc.createElement('img')
      img.src = url
      frameDoc.body.append(img)
    }
    await imagesSettled(frameDoc.querySelectorAll('img'))
    frame.contentWindow.focus()
    await print(frame.contentWindow)
  } finally {
    // A browser's print may still be reading the frame after print() returns.
    setTimeout(() => frame.remove(), frameLifetimeMs)
  }
}

export async function printActive({
  showToast,
  tab = activeTab(),
  openDocs = openDocuments,
  t = translate,
}) {
  const openDoc = tab ? openDocs.get(tab.id) : null
  if (!openDoc?.doc) return
  // Preparing takes as long as drawing every page: the message stays until
  // it is done.
  const printing = printDocument(openDoc.session)
  showToast(t('app.printPrep'), { until: printing })
  try {
    await printing
  } catch (failure) {
    showToast(t('app.printFail', { msg: errorText(failure) }))
  }
}
