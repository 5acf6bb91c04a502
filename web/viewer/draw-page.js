// Drawing a PDF.js page into a canvas, for the viewer, the thumbnails and
// printing alike, and the canvas's life around the draw.

// Resolves once the page is drawn; rejects when the draw fails, is
// cancelled, or the document's session gives up on its worker. A draw that
// is given up is cancelled too, so PDF.js stops working on it.
// options: viewport, session (the document's, whose watch the wait goes
// through), and optionally transform, annotationMode (PDF.js's defaults
// otherwise) and onTask(task), told of the render task as soon as it starts.
export async function drawPage(page, canvas, { viewport, transform, annotationMode, session, onTask }) {
  const params = { canvasContext: canvas.getContext('2d', { alpha: false }), canvas, viewport }
  if (transform) params.transform = transform
  if (annotationMode !== undefined) params.annotationMode = annotationMode
  const task = page.render(params)
  onTask?.(task)
  try {
    await session.watch(task.promise)
  } catch (failure) {
    task.cancel()
    throw failure
  }
}

// A canvas's pixels otherwise stay allocated until the element is garbage
// collected, long after the page let go of it.
export function freeCanvas(canvas) {
  canvas.width = 0
  canvas.height = 0
}

const newCanvas = () => document.createElement('canvas')

// A canvas of `size` ({ width, height } in pixels, and optionally cssWidth
// and cssHeight) with the page drawn into it (`draw`: drawPage's options),
// handed to keep(canvas), which answers whether the canvas stays in use (is
// shown). A canvas that is not kept, or whose draw or keeping failed, lets
// go of its pixels at once. Answers what keep answered; rejects as the draw
// or keep did.
export async function drawnCanvas(page, { size, draw, createCanvas = newCanvas }, keep) {
  const canvas = createCanvas()
  canvas.width = size.width
  canvas.height = size.height
  if (size.cssWidth !== undefined) canvas.style.width = `${size.cssWidth}px`
  if (size.cssHeight !== undefined) canvas.style.height = `${size.cssHeight}px`
  let kept = false
  try {
    await drawPage(page, canvas, draw)
    kept = await keep(canvas)
    return kept
  } finally {
    if (!kept) freeCanvas(canvas)
  }
}
