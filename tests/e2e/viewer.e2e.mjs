// The page viewer in the real window: a fixture opened at start-up is drawn
// with a text layer holding its text (which needs the page entry's stream
// polyfill in this WebKit), and one drawn page is kept as a screenshot.
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import path from 'node:path'
import { test } from 'node:test'
import { artifactsDir, repoRoot, tempDir, withApp } from './lib/harness.mjs'
import { make } from '../../scripts/fixtures/viewer.mjs'

async function viewerFixture() {
  const generated = path.join(repoRoot, 'tests', 'fixtures', 'generated', 'viewer-pages.pdf')
  if (existsSync(generated)) return generated
  const dir = await tempDir()
  await make(dir)
  return path.join(dir, 'viewer-pages.pdf')
}

// The controller of the only open tab, once its first page is drawn.
const firstPageDrawn = `
  const ctrl = window.__quenfel.activeDocument()?.controller
  return !!ctrl && ctrl.slots.length > 0 && ctrl.slots[0].rendered && !ctrl.slots[1].rendering`

test('a drawn page has a text layer holding its text, in the real window', async (t) => {
  const pdf = await viewerFixture()
  await withApp(t, { args: [pdf] }, async (app) => {
    await app.waitFor(firstPageDrawn, 30000)
    const page = await app.evaluateJson(`
      const ctrl = window.__quenfel.activeDocument()?.controller
      const slot = ctrl.slots[0]
      const spans = [...slot.textLayerDiv.querySelectorAll('span')]
      const canvas = slot.el.querySelector('canvas')
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height)
      let ink = 0
      for (let i = 0; i < data.length; i += 4) if (data[i] < 128 && data[i + 1] < 128 && data[i + 2] < 128) ink++
      return {
        ink,
        hasText: slot.el.getAttribute('data-has-text'),
        text: spans.map((s) => s.textContent).join(''),
        numPages: ctrl.numPages,
        canvas: [canvas.width, canvas.height],
        layers: [...slot.el.children].map((c) => c.className || c.tagName.toLowerCase()),
        scrollHost: ctrl.scroll.classList.contains('pv-scroll'),
      }`)
    assert.equal(page.numPages, 12)
    assert.equal(page.hasText, '1')
    assert.ok(page.text.startsWith('Viewer fixture page 1Line 1 of page 1'), page.text.slice(0, 80))
    assert.deepEqual(page.layers, ['canvas', 'pv-textlayer', 'pv-hl-layer'])
    assert.ok(page.canvas[0] > 300 && page.canvas[1] > 300, JSON.stringify(page.canvas))
    assert.equal(page.scrollHost, true)
    assert.ok(page.ink > 1000, `dark pixels on the canvas: ${page.ink}`)

    // Kept for a person to look at; not compared pixel by pixel. The display
    // shows the drawn canvas a moment after the page has it.
    await new Promise((resolve) => setTimeout(resolve, 1500))
    await app.screenshot(path.join(artifactsDir, 'viewer-page.png'))
  })
})

test('render window, zoom, smart dark and page indexes in the real window', async (t) => {
  const pdf = await viewerFixture()
  await withApp(t, { args: [pdf] }, async (app) => {
    await app.waitFor(firstPageDrawn, 30000)
    const ctrlOf = 'const ctrl = window.__quenfel.activeDocument()?.controller'
    const settle = `
      for (let i = 0; i < 600; i++) {
        await new Promise((r) => requestAnimationFrame(r))
        if (!ctrl.scrollRaf && !ctrl.zoomDebounce && !ctrl.slots.some((s) => s.rendering)) break
      }`
    const drawn = 'ctrl.slots.flatMap((s, i) => (s.el.querySelector("canvas") ? [i + 1] : []))'

    const scrolled = await app.evaluateJson(`${ctrlOf}
      ctrl.scrollToPage(8)
      ${settle}
      const [first, last] = ctrl.visibleRange()
      return { drawn: ${drawn}, first, last, current: ctrl.currentPage() }`)
    const windowPages = []
    for (let i = scrolled.first; i <= scrolled.last; i++) windowPages.push(i + 1)
    assert.deepEqual(scrolled.drawn, windowPages)
    assert.ok(windowPages.includes(8) && !windowPages.includes(1), JSON.stringify(scrolled))
    assert.equal(scrolled.current, 8)

    const zoomed = await app.evaluateJson(`${ctrlOf}
      const slot = ctrl.slots[7]
      const oldWidth = slot.canvas.width
      ctrl.setZoom(ctrl.scale * 1.15)
      const stretched = slot.el.querySelector('canvas').style.width === ctrl.area.style.width
      ${settle}
      const canvas = slot.el.querySelector('canvas')
      const ratio = Math.min(2, window.devicePixelRatio || 1)
      return { oldWidth, stretched, width: canvas.width, expected: Math.floor(612 * ctrl.scale * ratio),
        canvases: slot.el.querySelectorAll('canvas').length, rendered: slot.rendered }`)
    assert.equal(zoomed.stretched, true)
    assert.equal(zoomed.width, zoomed.expected)
    assert.ok(zoomed.width > zoomed.oldWidth)
    assert.equal(zoomed.canvases, 1)
    assert.equal(zoomed.rendered, true)

    // Page 2 paints an image; the others hold text and vector drawing only.
    const dark = await app.evaluateJson(`${ctrlOf}
      window.__quenfel.store.settings.theme = 'dark'
      window.__quenfel.store.settings.darkPdf = 'smart'
      ctrl.scrollToPage(1)
      await new Promise((r) => setTimeout(r, 300))
      ctrl.setDarkPdf('smart')
      ${settle}
      const inverted = (n) => ctrl.slots[n - 1].el.querySelector('canvas').classList.contains('pv-inverted')
      return { p1: inverted(1), p2: inverted(2), p3: inverted(3),
        filter: getComputedStyle(ctrl.slots[0].el.querySelector('canvas')).filter }`)
    assert.deepEqual({ p1: dark.p1, p2: dark.p2, p3: dark.p3 }, { p1: true, p2: false, p3: true })
    assert.match(dark.filter, /invert/)

    const index = await app.evaluateJson(`${ctrlOf}
      const el = ctrl.slots[11].el
      const idx = await ctrl.getPageIndex(12)
      return { text: idx.text.slice(0, 19), children: el.childNodes.length, marked: el.hasAttribute('data-has-text') }`)
    assert.deepEqual(index, { text: 'Viewerfixturepage12', children: 0, marked: false })
  })
})
