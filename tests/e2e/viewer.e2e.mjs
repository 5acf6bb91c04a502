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
  const ctrl = [...window.__quenfel.controllers.values()][0]
  return !!ctrl && ctrl.slots.length > 0 && ctrl.slots[0].rendered && !ctrl.slots[1].rendering`

test('a drawn page has a text layer holding its text, in the real window', async (t) => {
  const pdf = await viewerFixture()
  await withApp(t, { args: [pdf] }, async (app) => {
    await app.waitFor(firstPageDrawn, 30000)
    const page = await app.evaluateJson(`
      const ctrl = [...window.__quenfel.controllers.values()][0]
      const slot = ctrl.slots[0]
      const spans = [...slot.textLayerDiv.querySelectorAll('span')]
      const canvas = slot.el.querySelector('canvas')
      return {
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

    // Kept for a person to look at; not compared pixel by pixel.
    await app.screenshot(path.join(artifactsDir, 'viewer-page.png'))
  })
})
