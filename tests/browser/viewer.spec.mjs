// The page viewer in a real engine: one ViewerController on the test host
// page web/test-host/viewer.html, opening the generated viewer fixture
// through WebBackend and the development server.
import { existsSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..')
const fixture = 'viewer-pages.pdf'

// Fixtures generated before the viewer's own module existed lack its file.
async function ensureFixture(fixtureDir) {
  if (existsSync(join(fixtureDir, fixture))) return
  const { make } = await import(pathToFileURL(join(root, 'scripts', 'fixtures', 'viewer.mjs')).href)
  await make(fixtureDir)
}

async function openHost(page, ctx, { deviceScaleFactor, ...options } = {}) {
  await ensureFixture(ctx.fixtureDir)
  const renderErrors = []
  page.on('console', (m) => m.type() === 'error' && /render failed/.test(m.text()) && renderErrors.push(m.text()))
  if (deviceScaleFactor) {
    const session = await page.context().newCDPSession(page)
    await session.send('Emulation.setDeviceMetricsOverride', { width: 1200, height: 900, deviceScaleFactor, mobile: false })
  } else {
    await page.setViewportSize({ width: 1200, height: 900 })
  }
  await page.goto(`${ctx.baseUrl}/test-host/viewer.html`)
  await page.waitForFunction(() => window.viewerHost)
  const opened = await page.evaluate(([name, o]) => window.viewerHost.open(name, o), [fixture, options])
  return { opened, renderErrors }
}

const pages = (page) => page.evaluate(() => window.viewerHost.pages())
const drawnPages = (list) => list.filter((p) => p.canvas).map((p) => p.page)

export async function onlyTheRenderWindowHoldsCanvasesAfterScrolling(page, ctx) {
  const { assert } = ctx
  const { renderErrors } = await openHost(page, ctx)
  let list = await pages(page)
  // 1,294 px pages in an 816 px view: page 2 is the first below it.
  assert.deepEqual(drawnPages(list), [1, 2, 3, 4])
  await page.evaluate((top) => window.viewerHost.scrollTo(top), list[6].top)
  const [first, last] = await page.evaluate(() => window.viewerHost.ctrl.visibleRange())
  list = await pages(page)
  const expected = []
  for (let i = first; i <= last; i++) expected.push(i + 1)
  assert.deepEqual(drawnPages(list), expected)
  assert.ok(expected.includes(7) && !expected.includes(1))
  // Released pages are emptied but keep their text marker.
  assert.equal(list[0].children, 0)
  assert.equal(list[0].hasText, '1')
  assert.deepEqual(renderErrors, [])
}

export async function zoomStretchesThenRedrawsAtTheNewScale(page, ctx) {
  const { assert } = ctx
  const { opened } = await openHost(page, ctx, { deviceScaleFactor: 2 })
  const before = (await pages(page))[0].canvas
  assert.equal(before.width, Math.floor(612 * opened.scale * 2))
  const stretched = await page.evaluate(() => {
    const ctrl = window.viewerHost.ctrl
    ctrl.setZoom(ctrl.scale * 1.15)
    const c = ctrl.slots[0].el.querySelector('canvas')
    return { scale: ctrl.scale, width: c.width, cssWidth: c.style.width, areaWidth: ctrl.area.style.width }
  })
  assert.equal(stretched.width, before.width, 'the bitmap is kept until the redraw')
  assert.equal(stretched.cssWidth, stretched.areaWidth)
  await page.evaluate(() => window.viewerHost.settled())
  const after = (await pages(page))[0]
  assert.equal(after.rendered, true)
  assert.equal(after.canvas.width, Math.floor(612 * stretched.scale * 2))
  assert.equal(after.textLayer.scaleFactor, String(stretched.scale))
  const canvases = await page.evaluate(() => window.viewerHost.ctrl.slots[0].el.querySelectorAll('canvas').length)
  assert.equal(canvases, 1)
}

export async function darkSmartInvertsTextOnlyPagesNotImagePages(page, ctx) {
  const { assert } = ctx
  await openHost(page, ctx, { dark: true, darkPdf: 'smart' })
  const [p1, p2] = await pages(page)
  assert.equal(p1.canvas.inverted, true)
  assert.match(p1.canvas.filter, /invert/)
  assert.equal(p2.canvas.inverted, false)
  await page.evaluate(() => {
    window.viewerHost.ctrl.setDarkPdf('off')
    return window.viewerHost.settled()
  })
  assert.equal((await pages(page))[0].canvas.inverted, false)
}

export async function textLayersHoldThePageText(page, ctx) {
  const { assert } = ctx
  const { renderErrors } = await openHost(page, ctx)
  let list = await pages(page)
  assert.equal(list[0].hasText, '1')
  assert.ok(list[0].textLayer.text.startsWith('Viewer fixture page 1Line 1 of page 1'), list[0].textLayer.text.slice(0, 60))
  await page.evaluate((top) => window.viewerHost.scrollTo(top), list[4].top)
  list = await pages(page)
  assert.equal(list[4].rendered, true)
  assert.equal(list[4].hasText, '0')
  assert.equal(list[4].textLayer, null)
  // The text layer's spans can be selected.
  const selected = await page.evaluate(() => {
    const span = window.viewerHost.ctrl.slots[3].textLayerDiv.querySelector('span')
    const range = document.createRange()
    range.selectNodeContents(span)
    getSelection().removeAllRanges()
    getSelection().addRange(range)
    return getSelection().toString()
  })
  assert.equal(selected, 'Viewer fixture page 4')
  assert.deepEqual(renderErrors, [])
}

export async function pageIndexOfAnUndrawnPageLeavesItsElementAlone(page, ctx) {
  const { assert } = ctx
  await openHost(page, ctx)
  const result = await page.evaluate(async () => {
    const ctrl = window.viewerHost.ctrl
    const el = ctrl.slots[10].el
    const index = await ctrl.getPageIndex(11)
    return {
      text: index.text.slice(0, 40),
      mapped: index.charToItem.length === index.text.length,
      children: el.childNodes.length,
      marked: el.hasAttribute('data-has-text'),
      cached: (await ctrl.getPageIndex(11)) === index,
    }
  })
  assert.deepEqual(result, {
    text: 'Viewerfixturepage11Line1ofpage11:thequic', mapped: true, children: 0, marked: false, cached: true,
  })
}

export async function tallerPageCorrectsItsBoxWhenFirstDrawn(page, ctx) {
  const { assert } = ctx
  await openHost(page, ctx)
  const before = await pages(page)
  assert.equal(before[8].height, before[0].height)
  await page.evaluate((top) => window.viewerHost.scrollTo(top), before[8].top)
  const after = await pages(page)
  assert.ok(Math.abs(after[8].height - 2 * before[0].height) < 1e-6)
  assert.ok(Math.abs(after[9].top - (before[9].top + before[0].height)) < 1e-6)
}

export async function drawnCanvasHoldsInk(page, ctx) {
  const { assert } = ctx
  await openHost(page, ctx)
  await page.evaluate(() => window.viewerHost.settled())
  await page.waitForFunction(() => window.viewerHost.ctrl.slots[0].rendered)
  const ink = await page.evaluate(() => {
    const canvas = window.viewerHost.ctrl.slots[0].el.querySelector('canvas')
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height)
    let dark = 0
    for (let i = 0; i < data.length; i += 4) if (data[i] < 128 && data[i + 1] < 128 && data[i + 2] < 128) dark++
    return { dark, width: canvas.width }
  })
  assert.ok(ink.width > 0)
  assert.ok(ink.dark > 1000, `dark pixels: ${ink.dark}`)
}

// What PDF.js still holds for page n (its resolved objects: decoded images
// above all) and the canvases of page elements outside the render window.
const heldByPdfjs = (page, n) =>
  page.evaluate(async (n) => [...(await window.viewerHost.ctrl.doc.getPage(n)).objs].length, n)
const canvasesOutsideWindow = (page) =>
  page.evaluate(() => {
    const ctrl = window.viewerHost.ctrl
    const [first, last] = ctrl.visibleRange()
    return ctrl.slots.filter((s, i) => (i < first || i > last) && s.el.querySelector('canvas')).map((s, i) => i + 1)
  })

export async function memoryComesBackFromReleasedZoomedPrintedAndThumbnailedPages(page, ctx) {
  const { assert } = ctx
  await openHost(page, ctx)
  // Page 2 paints an image, which PDF.js decodes into the page's objects.
  assert.ok((await heldByPdfjs(page, 2)) > 0, 'page 2 drawn without its image')

  // A zoom leaves pages outside the smaller render window: they let go of
  // their stretched canvases once the redraw runs (settled waits for it).
  await page.evaluate(async () => {
    window.viewerHost.ctrl.setZoom(3)
    await window.viewerHost.settled()
  })
  assert.deepEqual(await canvasesOutsideWindow(page), [])

  // Far from page 2, the viewer released it and PDF.js let its image go.
  const list = await pages(page)
  await page.evaluate((top) => window.viewerHost.scrollTo(top), list[10].top)
  assert.deepEqual(await canvasesOutsideWindow(page), [])
  assert.equal(await heldByPdfjs(page, 2), 0)

  // Printing and a thumbnail draw page 2 without the viewer; neither leaves
  // its image with PDF.js.
  const printed = await page.evaluate(async () => {
    const { rasterizePages } = await import('/features/print.js')
    return (await rasterizePages(window.viewerHost.ctrl.session)).length
  })
  assert.equal(printed, 12)
  assert.equal(await heldByPdfjs(page, 2), 0)
  const thumbnailed = await page.evaluate(async () => {
    const { renderThumbnail } = await import('/features/sidebar/thumbnails.js')
    const cell = document.createElement('div')
    cell.innerHTML = '<div class="thumb-ph"></div>'
    await renderThumbnail(window.viewerHost.ctrl.session, 2, cell)
    return cell.querySelectorAll('canvas').length
  })
  assert.equal(thumbnailed, 1)
  assert.equal(await heldByPdfjs(page, 2), 0)
}
