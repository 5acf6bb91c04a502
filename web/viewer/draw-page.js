// Drawing a PDF.js page into a canvas, for the viewer, the thumbnails and
// printing alike.
import { watched } from '../bridge/worker-watch.js'

// Resolves once the page is drawn; rejects when the draw fails, is
// cancelled, or the document's session gives up on its worker. A draw that
// is given up is cancelled too, so PDF.js stops working on it.
// options: viewport, and optionally transform, annotationMode (PDF.js's
// defaults otherwise), session (the document's, whose watch the wait goes
// through) and onTask(task), told of the render task as soon as it starts.
export async function drawPage(page, canvas, { viewport, transform, annotationMode, session = null, onTask }) {
  const params = { canvasContext: canvas.getContext('2d', { alpha: false }), canvas, viewport }
  if (transform) params.transform = transform
  if (annotationMode !== undefined) params.annotationMode = annotationMode
  const task = page.render(params)
  onTask?.(task)
  try {
    await watched(session, task.promise)
  } catch (failure) {
    task.cancel()
    throw failure
  }
}
