import { watched } from '../../bridge/worker-watch.js'
import { drawPage } from '../../viewer/draw-page.js'

// Page thumbnails, drawn only as their cells come near the visible part of
// the list and each at most once per set-up, so a long document costs only
// its placeholders until the user scrolls.

export const thumbnailScale = 0.18
export const thumbnailRootMargin = '200px'
// Drawn at twice the shown size, for a sharp picture on dense screens.
const sharpness = 2

// A failure keeps the placeholder and is not reported. session: the
// document's, whose watch every wait goes through.
export async function renderThumbnail(doc, pageNumber, cell, session = null) {
  let page = null
  let canvas = null
  try {
    page = await watched(session, doc.getPage(pageNumber))
    const viewport = page.getViewport({ scale: thumbnailScale })
    canvas = document.createElement('canvas')
    canvas.width = Math.floor(sharpness * viewport.width)
    canvas.height = Math.floor(sharpness * viewport.height)
    canvas.style.width = `${viewport.width}px`
    canvas.style.height = `${viewport.height}px`
    await drawPage(page, canvas, { viewport, transform: [sharpness, 0, 0, sharpness, 0, 0], session })
    cell.querySelector('.thumb-ph')?.replaceWith(canvas)
  } catch {
    // the placeholder stays, and the canvas that was not shown lets go of
    // its pixels
    if (canvas) {
      canvas.width = 0
      canvas.height = 0
    }
  } finally {
    // The thumbnail is a picture now: PDF.js need not keep the page's decoded
    // images for it (a page the viewer draws asks again).
    page?.cleanup()
  }
}

// Watches every cell of the host and calls draw(page, cell) the first time
// a cell comes within the margin. Answers the observer (to disconnect).
export function observeThumbnails(host, draw) {
  const started = new Set()
  const observer = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue
        const page = Number(entry.target.getAttribute('data-page'))
        if (started.has(page)) continue
        started.add(page)
        draw(page, entry.target)
      }
    },
    { root: host, rootMargin: thumbnailRootMargin },
  )
  for (const cell of host.querySelectorAll('.thumb')) observer.observe(cell)
  return observer
}
