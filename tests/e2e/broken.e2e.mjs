// Damaged files in the real window: each one ends, within a bound, either
// with the pages that can be read or with the load-error panel and its text,
// and the good document opened after it opens as always. One of them makes
// PDF.js loop for ever while drawing its page: that page fails after the
// worker's long silence bound (lowered here), and closing its tab does not
// keep the next document from opening.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { withApp } from './lib/harness.mjs'
import { englishEnv as env, fixture, generated } from './lib/fixtures.mjs'

const broken = (name) => {
  fixture('text.pdf')
  return path.join(generated, 'broken', name)
}

// How each file ends: the load-error text, or the pages drawn and failed.
const cases = [
  { name: 'truncated.pdf', error: 'Invalid PDF structure.' },
  { name: 'garbage.pdf', error: 'Invalid PDF structure.' },
  { name: 'xref-nowhere.pdf', pages: { numPages: 1, drawn: [1], failed: [] } },
  { name: 'page-tree-loop.pdf', error: 'Pages tree contains circular reference.' },
  { name: 'empty.pdf', error: 'The PDF file is empty, i.e. its size is zero bytes.' },
  { name: 'zero-pages.pdf', error: 'Invalid page request.' },
  { name: 'endless-content.pdf', pages: { numPages: 1, drawn: [], failed: [1] } },
  { name: 'pattern-loop.pdf', pages: { numPages: 1, drawn: [], failed: [1] }, boundMs: 25000 },
]

// The active tab's state once it has settled: its load error, or its pages
// once none of them is being drawn any more.
const settledTab = `
  const q = window.__quenfel
  const tab = q.store.tabs.find((t) => t.id === q.store.activeTabId)
  if (!tab) return ''
  const panel = document.querySelector('.pv-scroll[data-tab="' + tab.id + '"] .welcome')
  if (tab.loadError) {
    if (!panel) return ''
    return JSON.stringify({ error: panel.querySelector('p').textContent, heading: panel.querySelector('h1').textContent })
  }
  const ctrl = q.documentFor(tab.id)?.controller
  if (!ctrl || ctrl.slots.length === 0 || ctrl.slots.some((s) => s.rendering)) return ''
  const drawn = ctrl.slots.flatMap((s, i) => (s.rendered ? [i + 1] : []))
  const failed = ctrl.slots.flatMap((s, i) => (s.rendered ? [] : [i + 1]))
  return JSON.stringify({ pages: { numPages: ctrl.numPages, drawn, failed } })`

// Answers how many tabs are left at once after the click: closing waits on
// nothing, not even a worker that no longer answers.
const closeActiveTab = `
  const q = window.__quenfel
  const tab = q.store.tabs.find((t) => t.id === q.store.activeTabId)
  const button = document.querySelector('.pv-scroll[data-tab="' + tab.id + '"] .welcome .open-btn')
    ?? document.querySelector('.tab.active .tab-close')
  button.click()
  return q.store.tabs.length`

const goodDocumentDrawn = `
  const q = window.__quenfel
  const tab = q.store.tabs.find((t) => t.id === q.store.activeTabId)
  const ctrl = q.activeDocument()?.controller
  return Boolean(tab && tab.name === 'text.pdf' && ctrl && ctrl.slots[0]?.rendered)`

test('every damaged file gets a clear answer, and a good document opens after each', async (t) => {
  await withApp(t, { env }, async (app) => {
    await app.evaluate(`window.__quenfel.setWatchBounds({ silenceMs: 3000, stuckMs: 15000 }); return true`)
    const good = fixture('text.pdf')
    for (const { name, boundMs = 10000, ...expected } of cases) {
      await app.evaluate(`void window.__quenfel.open(${JSON.stringify(broken(name))}); return true`)
      const outcome = JSON.parse(await app.waitFor(settledTab, boundMs, 200))
      if (expected.error) assert.deepEqual(outcome, { error: expected.error, heading: 'Cannot open' }, name)
      else assert.deepEqual(outcome, expected, name)

      assert.equal(await app.evaluate(closeActiveTab), '0', `closing ${name}`)

      await app.evaluate(`void window.__quenfel.open(${JSON.stringify(good)}); return true`)
      await app.waitFor(goodDocumentDrawn, 15000)
      assert.equal(await app.evaluate(closeActiveTab), '0')
    }
  })
})

test('a document stuck drawing holds up neither one opened beside it nor one opened after its tab closed', async (t) => {
  await withApp(t, { env }, async (app) => {
    await app.evaluate(`void window.__quenfel.open(${JSON.stringify(broken('pattern-loop.pdf'))}); return true`)
    await app.waitFor(`return window.__quenfel.documentFor(window.__quenfel.store.tabs[0]?.id)?.controller?.slots[0]?.rendering`, 10000)
    // The stuck document's worker loops; the other document has its own.
    await app.evaluate(`void window.__quenfel.open(${JSON.stringify(fixture('text.pdf'))}); return true`)
    await app.waitFor(goodDocumentDrawn, 10000)
    const stuck = `window.__quenfel.documentFor(window.__quenfel.store.tabs[0]?.id)?.controller.slots[0].rendering`
    assert.equal(await app.evaluate(`return ${stuck}`), 'true')

    // Closed while its worker still loops: the worker cannot finish closing
    // and is ended; nothing waits on it.
    assert.equal(await app.evaluate(`document.querySelector('.tab .tab-close').click(); return window.__quenfel.store.tabs.length`), '1')
    await app.evaluate(`void window.__quenfel.open(${JSON.stringify(fixture('outline.pdf'))}); return true`)
    await app.waitFor(`
      const q = window.__quenfel
      const tab = q.store.tabs.find((t) => t.name === 'outline.pdf')
      return Boolean(tab && q.documentFor(tab.id)?.controller?.slots[0]?.rendered)`, 10000)
  })
})
