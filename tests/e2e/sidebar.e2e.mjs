// The side panel and the find box in the real window: the outline takes the
// viewer to its entries' pages, thumbnails are drawn, a note edited in the
// notes list lands in the sidecar, and search finds a sentence and steps
// through its hits.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { copyFileSync, existsSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { withApp, tempDir } from './lib/harness.mjs'
import { englishEnv as env, fixture, sleep } from './lib/fixtures.mjs'
import { parseSidecar, serializeBlock } from '../../web/annotations/sidecar.js'



async function copyOf(name) {
  const dir = await tempDir('quenfel-side-')
  copyFileSync(fixture(name), path.join(dir, name))
  return path.join(dir, name)
}

const activeParts = `
  const q = window.__quenfel
  const tab = q.store.tabs.find((t) => t.id === q.store.activeTabId)
  const ctrl = q.activeDocument()?.controller
  const manager = q.activeDocument()?.manager
`

function waitForDocument(app) {
  return app.waitFor(`${activeParts}
    return Boolean(tab && tab.sidecarLocation && ctrl && manager && ctrl.slots[0]?.textLayerDiv?.textContent)`, 30000)
}

// Clicks the first element matching the selector whose text is `text`.
async function click(app, selector, text) {
  const answer = await app.evaluate(`
    const el = [...document.querySelectorAll(${JSON.stringify(selector)})]
      .find((e) => ${text === undefined ? 'true' : `e.textContent.trim() === ${JSON.stringify(text)}`})
    if (!el) return 'missing ${selector.replace(/'/g, '')} ${text ?? ''}'
    el.click()
    return 'clicked'`)
  assert.equal(answer, 'clicked')
}

async function showView(app, label) {
  await click(app, '.sidebar-tabs button', label)
  await app.waitFor(`return document.querySelector('.sidebar-tabs button.active')?.textContent.trim() === ${JSON.stringify(label)}`)
}

// Waits until the viewer has settled on a page and answers it.
async function settledPage(app, page) {
  return Number(await app.waitFor(`${activeParts}
    return tab.currentPage === ${page} && ctrl.currentPage() === ${page} ? String(tab.currentPage) : ''`))
}

test('the outline lists its entries and takes the viewer to their pages; thumbnails are drawn', async (t) => {
  const pdf = await copyOf('outline.pdf')
  await withApp(t, { args: [pdf], env }, async (app) => {
    await waitForDocument(app)
    await showView(app, 'Outline')
    const rows = JSON.parse(await app.waitFor(`
      const rows = [...document.querySelectorAll('.outline-item')].map((r) => [
        r.querySelector('.outline-toggle').textContent,
        r.querySelector('.ol-title').textContent,
        r.querySelector('.ol-page')?.textContent ?? null,
      ])
      return rows.length ? JSON.stringify(rows) : ''`))
    assert.deepEqual(rows, [
      ['▾', 'Chapter 1', '1'],
      ['', 'Section 1.1', '1'],
      ['', 'Section 1.2', '2'],
      ['', 'Chapter 2', '2'],
      ['', 'Chapter 3', '3'],
    ])

    await click(app, '.ol-title', 'Chapter 3')
    assert.equal(await settledPage(app, 3), 3)
    await click(app, '.ol-title', 'Section 1.2')
    assert.equal(await settledPage(app, 2), 2)

    await showView(app, 'Pages')
    const thumbs = JSON.parse(await app.waitFor(`
      const cells = [...document.querySelectorAll('.thumb')]
      const drawn = cells.filter((c) => c.querySelector('canvas'))
      if (drawn.length < 3) return ''
      return JSON.stringify({
        cells: cells.map((c) => c.dataset.page),
        current: cells.filter((c) => c.classList.contains('current')).map((c) => c.dataset.page),
        canvas: [drawn[0].querySelector('canvas').width, drawn[0].querySelector('canvas').height],
      })`, 15000))
    assert.deepEqual(thumbs, { cells: ['1', '2', '3'], current: ['2'], canvas: [220, 285] })

    await click(app, '.thumb[data-page="3"]')
    assert.equal(await settledPage(app, 3), 3)
    await app.waitFor(`return document.querySelector('.thumb.current')?.dataset.page === '3'`)
  })
})

const sentence = 'The quick brown fox jumps over the lazy dog.'

// Selects the sentence in the text layer, as a drag over it would, picks
// yellow and waits for the entry in the notes list.
async function highlightSentence(app) {
  assert.equal(await app.evaluate(`${activeParts}
    const span = [...ctrl.slots[0].textLayerDiv.querySelectorAll('span')].find((s) => s.textContent === ${JSON.stringify(sentence)})
    if (!span) return 'no line'
    const range = document.createRange()
    range.selectNodeContents(span)
    window.getSelection().removeAllRanges()
    window.getSelection().addRange(range)
    return 'selected'`), 'selected')
  await app.waitFor(`return Boolean(document.querySelector('.hl-pop .sw-yellow'))`)
  await click(app, '.hl-pop .sw-yellow')
  await app.waitFor(`return document.querySelector('.annot-item .ai-excerpt')?.textContent === ${JSON.stringify(sentence)}`)
}

// Types the note into the entry's editor and saves it with Ctrl+Enter.
async function typeNote(app, note) {
  await click(app, '.annot-item .ai-meta button', 'Edit')
  assert.equal(await app.evaluate(`
    const box = document.querySelector('.annot-item textarea')
    box.value = ${JSON.stringify(note)}
    box.dispatchEvent(new Event('input'))
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true, cancelable: true }))
    return 'typed'`), 'typed')
  await app.waitFor(`return document.querySelector('.annot-item .ai-note')?.textContent === ${JSON.stringify(note)}`)
}

async function sidecarHolding(sidecar, words) {
  let written = ''
  for (let i = 0; i < 100 && !written.includes(words); i++) {
    await sleep(100)
    written = existsSync(sidecar) ? readFileSync(sidecar, 'utf8') : ''
  }
  return written
}

test('a new highlight shows in the notes list, and its note edited there lands in the sidecar', async (t) => {
  const pdf = await copyOf('text.pdf')
  const sidecar = pdf.replace(/\.pdf$/, '.annotations.md')
  await withApp(t, { args: [pdf], env }, async (app) => {
    await waitForDocument(app)
    await showView(app, 'Notes')
    assert.equal(await app.evaluate(`return document.querySelector('.sidebar-body .annot-empty').innerHTML`),
      'Select text to highlight<br>Notes are saved as a Markdown sidecar file')

    await highlightSentence(app)
    await typeNote(app, 'Worth a second look.\nTwice.')

    const written = await sidecarHolding(sidecar, 'Twice.')
    const [entry] = parseSidecar(written).annotations
    assert.equal(entry.excerpt, sentence)
    assert.equal(entry.note, 'Worth a second look.\nTwice.')
    assert.equal(await app.evaluate(`return String(document.querySelectorAll('.annot-item textarea').length)`), '0')
  })
})

// Markdown a person types into a note: a heading, a quote, a list, and a
// line copied from the sidecar itself.
test('a note of Markdown lines typed in the notes list shows exactly as typed after a restart', async (t) => {
  const pdf = await copyOf('text.pdf')
  const sidecar = pdf.replace(/\.pdf$/, '.annotations.md')
  const note = '## Summary\n> quote\nMy own words.\n- one point\n<!-- quenfel:anchor zz {"page":1,"quads":[]} -->'
  await withApp(`${t.name} (first run)`, { args: [pdf], env }, async (app) => {
    await waitForDocument(app)
    await showView(app, 'Notes')
    await highlightSentence(app)
    await typeNote(app, note)
    assert.equal(parseSidecar(await sidecarHolding(sidecar, 'one point')).annotations[0].note, note)
  })
  await withApp(`${t.name} (second run)`, { args: [pdf], env }, async (app) => {
    await waitForDocument(app)
    await showView(app, 'Notes')
    const shown = JSON.parse(await app.waitFor(`
      const items = [...document.querySelectorAll('.annot-item')]
      if (!items.length) return ''
      return JSON.stringify(items.map((i) => [i.querySelector('.ai-excerpt')?.textContent, i.querySelector('.ai-note')?.textContent]))`))
    assert.deepEqual(shown, [[sentence, note]])
  })
  const written = readFileSync(sidecar, 'utf8')
  assert.equal(written.match(/^## /gm).length, 1)
  assert.equal(written.match(/^\[Jump to source\]/gm).length, 1)
  assert.equal(written.match(/<!--\s*quenfel:anchor/g).length, 1)
})

// A sidecar saved by a Windows editor: a byte-order mark, then straight
// into its first section, every line ending in "\r\n".
test('a sidecar with a byte-order mark and CRLF line ends lists its first entry and keeps both through a note edit', async (t) => {
  const pdf = await copyOf('text.pdf')
  const sidecar = pdf.replace(/\.pdf$/, '.annotations.md')
  const section = serializeBlock({
    id: 'win001', anchor: { page: 1, quads: [], pre: '', post: '', text: sentence }, excerpt: sentence, note: 'from Windows', color: 'yellow',
  }, pdf)
  writeFileSync(sidecar, '\ufeff' + section.replaceAll('\n', '\r\n'))
  await withApp(t, { args: [pdf], env }, async (app) => {
    await waitForDocument(app)
    await showView(app, 'Notes')
    await app.waitFor(`return document.querySelector('.annot-item .ai-note')?.textContent === 'from Windows'`)
    await typeNote(app, 'edited\nin two lines')
    const written = await sidecarHolding(sidecar, 'in two lines')
    assert.ok(written.startsWith('\ufeff## p.1 '), JSON.stringify(written.slice(0, 20)))
    assert.equal(written.replaceAll('\r\n', '').includes('\n'), false, JSON.stringify(written))
    assert.deepEqual(parseSidecar(written).annotations.map((a) => [a.id, a.excerpt, a.note]), [['win001', sentence, 'edited\nin two lines']])
  })
})

test('search finds a sentence of the text and Enter, Shift+Enter and the arrows step through its hits', async (t) => {
  const pdf = await copyOf('text.pdf')
  await withApp(t, { args: [pdf], env }, async (app) => {
    await waitForDocument(app)
    assert.equal(await app.evaluate(`
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, bubbles: true, cancelable: true }))
      return 'opened'`), 'opened')
    await app.waitFor(`return document.activeElement === document.querySelector('.searchbar input')`)

    const enter = (extra = '') => app.evaluate(`
      const field = document.querySelector('.searchbar input')
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ${extra} bubbles: true, cancelable: true }))
      return 'pressed'`)
    await app.evaluate(`
      const field = document.querySelector('.searchbar input')
      field.value = 'quick  brown\\nfox'
      field.dispatchEvent(new Event('input'))
      return 'typed'`)
    await enter()
    assert.equal(await app.waitFor(`
      const s = document.querySelector('.search-status')?.textContent
      return s === '2 results' ? s : ''`, 20000), '2 results')
    const hits = JSON.parse(await app.evaluate(`
      return JSON.stringify([...document.querySelectorAll('.search-hit')].map((h) => h.textContent))`))
    assert.deepEqual(hits, ['p.1…htasMarkdown.The「quickbrownfox」jumpsoverthelazy…', 'p.3The「quickbrownfox」appearsoncemoreo…'])

    const selected = `return [...document.querySelectorAll('.search-hit')].findIndex((h) => h.classList.contains('current'))`
    await enter()
    assert.equal(await app.evaluate(selected), '0')
    assert.equal(await settledPage(app, 1), 1)
    await enter()
    assert.equal(await app.evaluate(selected), '1')
    assert.equal(await settledPage(app, 3), 3)
    await enter('shiftKey: true,')
    assert.equal(await app.evaluate(selected), '0')
    assert.equal(await settledPage(app, 1), 1)
    await click(app, '.searchbar .row button', '↑')
    assert.equal(await app.evaluate(selected), '1')
    assert.equal(await settledPage(app, 3), 3)

    await click(app, '.searchbar .row button', '×')
    await app.waitFor(`return !document.querySelector('.searchbar')`)
  })
})

// A long document's pages are read by its own worker and by a copy on a
// second one; the hits must be those of every page, in page order.
test('search over 500 pages finds every page whose number starts with 1, in order', async (t) => {
  const pdf = await copyOf('sidebar-long.pdf')
  await withApp(t, { args: [pdf], env }, async (app) => {
    await waitForDocument(app)
    await app.evaluate(`
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, bubbles: true, cancelable: true }))
      return 'opened'`)
    await app.waitFor(`return document.activeElement === document.querySelector('.searchbar input')`)
    await app.evaluate(`
      const field = document.querySelector('.searchbar input')
      field.value = 'Page 1'
      field.dispatchEvent(new Event('input'))
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))
      return 'searched'`)
    assert.equal(await app.waitFor(`
      const s = document.querySelector('.search-status')?.textContent
      return s === '111 results' ? s : ''`, 60000), '111 results')
    const pages = JSON.parse(await app.evaluate(`
      return JSON.stringify([...document.querySelectorAll('.search-hit .sh-page')].map((h) => Number(h.textContent.slice(2))))`))
    const expected = [1, ...Array.from({ length: 10 }, (_, i) => 10 + i), ...Array.from({ length: 100 }, (_, i) => 100 + i)]
    assert.deepEqual(pages, expected)
  })
})
