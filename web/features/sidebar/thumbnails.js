import { drawnCanvas } from '../../viewer/draw-page.js'

// Page thumbnails, drawn only as their cells come near the visible part of
// the list and each at most once per set-up, so a long document costs only
// its placeholders until the user scrolls.

export const thumbnailScale = 0.18
export const thumbnailRootMargin = '200px'
// Drawn at twice the shown size, for a sharp picture on dense screens.
const sharpness = 2

// A failure keeps the placeholder and is not reported. session: the
// document's session, which holds the document and whose watch every wait
// goes through.
export async function renderThumbnail(session, pageNumber, cell) {
  let page = null
  try {
    page = await session.watch(session.doc.getPage(pageNumber))
    const viewport = page.getViewport({ scale: thumbnailScale })
    const size = {
      width: Math.floor(sharpness * viewport.width),
      height: Math.floor(sharpness * viewport.height),
      cssWidth: viewport.width,
      cssHeight: viewport.height,
    }
    await drawnCanvas(page, { size, draw: { viewport, transform: [sharpness, 0, 0, sharpness, 0, 0], session } }, (canvas) => {
      const placeholder = cell.querySelector('.thumb-ph')
      placeholder?.replaceWith(canvas)
      return Boolean(placeholder)
    })
  } catch {
    // the placeholder stays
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
