// Highlights in the real window: a selection made through the Selection API
// becomes a sidecar next to the PDF (or in the fallback store when the folder
// is read-only), is painted again after a restart, follows an edit made in
// another editor, is flashed by a start-up link, and an encrypted document
// asks the privacy question once.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { copyFileSync, existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { withApp, tempDir } from './lib/harness.mjs'
import {
  englishEnv as env, englishSidecarLabels as english, fixture, oneHighlightNotes, sleep, watchFlashes, writeOneHighlightNotes,
} from './lib/fixtures.mjs'
import { buildDeepLink, parseSidecar, serializeSidecar } from '../../web/annotations/sidecar.js'

async function folderWith(...names) {
  const dir = await tempDir('quenfel-hl-')
  for (const name of names) copyFileSync(fixture(name), path.join(dir, name))
  return dir
}

async function fileAppears(file, test = () => true, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    if (existsSync(file)) {
      const text = readFileSync(file, 'utf8')
      if (test(text)) return text
    }
    if (Date.now() > deadline) throw new Error(`${file} did not reach the expected state within ${timeoutMs} ms`)
    await sleep(100)
  }
}

// Page-side snippets (bodies of async functions run through the bridge).
const activeParts = `
  const q = window.__quenfel
  const tab = q.store.tabs.find((t) => t.id === q.store.activeTabId)
  const ctrl = q.activeDocument()?.controller
  const manager = q.activeDocument()?.manager
`

// A tab first shown takes its fit and draws again, replacing its text layer
// (and any selection in it): wait until the drawing at the shown size is done.
function waitForDocument(app, page = 1) {
  return app.waitFor(`${activeParts}
    const slot = ctrl?.slots[${page - 1}]
    return Boolean(tab && tab.sidecarLocation && manager && !ctrl.fitPending && slot?.rendered && !slot.rendering &&
      slot.textLayerDiv?.textContent)`, 30000)
}

// Selects one text-layer line of a page, the way a drag over it would.
async function selectLine(app, page, sentence) {
  const found = await app.evaluate(`${activeParts}
    const layer = ctrl.slots[${page - 1}].textLayerDiv
    const span = [...layer.querySelectorAll('span')].find((s) => s.textContent === ${JSON.stringify(sentence)})
    if (!span) return 'no line ' + ${JSON.stringify(sentence)}
    span.scrollIntoView({ block: 'center' })
    const range = document.createRange()
    range.selectNodeContents(span)
    const sel = window.getSelection()
    sel.removeAllRanges()
    sel.addRange(range)
    return 'selected'`)
  assert.equal(found, 'selected')
  await app.waitFor(`return Boolean(document.querySelector('.hl-pop .swatch'))`)
}

async function pick(app, color) {
  assert.equal(await app.evaluate(`
    const swatch = document.querySelector('.hl-pop .sw-${color}')
    if (!swatch) return 'no swatch'
    swatch.click()
    return 'picked'`), 'picked')
}

async function paintedOnPage(app, page, id) {
  const text = await app.waitFor(`${activeParts}
    const layer = ctrl.slots[${page - 1}].hlLayer
    const el = layer && [...layer.children].find((e) => e.getAttribute('data-annot') === ${JSON.stringify(id)})
    return el ? JSON.stringify({ className: el.className, style: el.getAttribute('style'), scale: ctrl.scale }) : ''`, 20000)
  return JSON.parse(text)
}

// Offsets and sizes in page units, so two runs compare whatever their zoom.
function placeOf({ style, scale }) {
  return Object.fromEntries(style.split(';').map((part) => {
    const [key, value] = part.split(':')
    return [key, Math.round((parseFloat(value) / scale) * 100) / 100]
  }))
}

const line1 = 'Quenfel keeps every highlight as Markdown.'
const line2 = 'The quick brown fox jumps over the lazy dog.'

test('a green highlight is written next to the PDF, painted again after a restart and follows outside edits', async (t) => {
  const dir = await folderWith('text.pdf')
  const pdf = path.join(dir, 'text.pdf')
  const sidecar = path.join(dir, 'text.annotations.md')

  let written, firstPaint
  await withApp(`${t.name} (first run)`, { args: [pdf], env }, async (app) => {
    await waitForDocument(app)
    await selectLine(app, 1, line2)
    await pick(app, 'green')
    written = await fileAppears(sidecar)
    assert.match(await app.waitFor(`return document.querySelector('.toast')?.textContent ?? ''`), /^Highlighted → text\.annotations\.md$/)
    assert.equal(await app.evaluate(`return String(Boolean(document.querySelector('.hl-pop')))`), 'false')

    const [entry] = parseSidecar(written).annotations
    assert.match(entry.id, /^[a-z0-9]{6}$/)
    assert.equal(entry.anchor.quads.length, 1)
    const [quad] = entry.anchor.quads
    assert.ok(Math.abs(quad.x1 - 72) < 3 && quad.x2 > 300 && quad.y1 > 660 && quad.y2 < 692, JSON.stringify(quad))
    const expected = serializeSidecar({
      meta: { version: 1, pdfName: 'text.pdf' },
      annotations: [{
        id: entry.id,
        anchor: {
          page: 1,
          quads: entry.anchor.quads,
          pre: 'elkeepseveryhighlightasMarkdown.',
          post: 'Highlightsarefoundagainbytheirpa',
          text: line2,
        },
        excerpt: line2,
        note: '',
        color: 'green',
      }],
    }, pdf, english)
    assert.equal(written, expected)
    firstPaint = await paintedOnPage(app, 1, entry.id)
    assert.equal(firstPaint.className, 'pv-hl pv-hl-green')
  })

  const id = parseSidecar(written).annotations[0].id
  await withApp(`${t.name} (second run)`, { args: [pdf], env }, async (app) => {
    await waitForDocument(app)
    const again = await paintedOnPage(app, 1, id)
    assert.equal(again.className, 'pv-hl pv-hl-green')
    assert.deepEqual(placeOf(again), placeOf(firstPaint))

    // Another editor changes the note; the window regains focus.
    writeFileSync(sidecar, written.replace(`> ${line2}\n\n`, `> ${line2}\nEdited elsewhere.\n`))
    await app.evaluate(`window.dispatchEvent(new Event('focus')); return 'ok'`)
    const note = await app.waitFor(`${activeParts}
      return manager.annotations[0]?.note === 'Edited elsewhere.' ? manager.annotations[0].note : ''`)
    assert.equal(note, 'Edited elsewhere.')
  })
})

// A drag of the main button through points of the page (window coordinates),
// in a few moves between each point and the next, sent as real X input.
async function dragThrough(app, points, steps = 6) {
  const origin = await app.windowOrigin()
  const screen = ({ x, y }) => [Math.round(origin.x + x), Math.round(origin.y + y)]
  await app.xdotool('mousemove', ...screen(points[0]), 'mousedown', 1)
  for (let k = 1; k < points.length; k++) {
    const [from, to] = [points[k - 1], points[k]]
    for (let i = 1; i <= steps; i++) {
      await app.xdotool('mousemove', ...screen({ x: from.x + ((to.x - from.x) * i) / steps, y: from.y + ((to.y - from.y) * i) / steps }))
    }
  }
  await app.xdotool('mouseup', 1)
}

// The window boxes of page 1's text-layer lines of these sentences.
function lineBoxes(app, sentences) {
  return app.evaluateJson(`${activeParts}
    const spans = [...ctrl.slots[0].textLayerDiv.querySelectorAll('span')]
    return ${JSON.stringify(sentences)}.map((sentence) => {
      const r = spans.find((s) => s.textContent === sentence).getBoundingClientRect()
      return { left: r.left, right: r.right, top: r.top, middle: r.top + r.height / 2 }
    })`)
}

// Drags that end in the empty part of the text layer, right of the last line
// they pass: the selection runs from the press point to that line's end.
test('a drag from a line\'s first letter to well past the end of a line selects up to that end and is saved as such', async (t) => {
  const dir = await folderWith('text.pdf')
  const pdf = path.join(dir, 'text.pdf')
  const sidecar = path.join(dir, 'text.annotations.md')
  const cases = [
    { name: 'past the end of one line', lines: [line1], past: 300, color: 'blue', text: line1 },
    { name: 'from line 1 to past the end of line 2', lines: [line1, line2], past: 150, color: 'pink', text: `${line1}\n${line2}` },
  ]
  await withApp(t, { args: [pdf], env }, async (app) => {
    await waitForDocument(app)
    for (const [n, c] of cases.entries()) {
      const boxes = await lineBoxes(app, c.lines)
      const [first, last] = [boxes[0], boxes[boxes.length - 1]]
      const points = [{ x: first.left + 2, y: first.middle }]
      if (boxes.length > 1) points.push({ x: (last.left + last.right) / 2, y: last.middle })
      points.push({ x: last.right + c.past, y: last.middle })
      await dragThrough(app, points)

      assert.equal(await app.evaluate(`return window.getSelection().toString()`), c.text, c.name)
      await app.waitFor(`return Boolean(document.querySelector('.hl-pop .swatch'))`).catch(() => assert.fail(`${c.name}: no colour popover`))
      const swatch = await app.box(`.hl-pop .sw-${c.color}`)
      assert.equal(await app.evaluate(`const r = document.querySelector('.hl-pop .sw-${c.color}').getBoundingClientRect()
        return String(Boolean(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('.hl-pop')))`), 'true',
        `${c.name}: the popover is covered`)
      const grey = await app.greyOf(swatch)
      assert.ok(grey < 0.9, `${c.name}: the ${c.color} swatch does not show on screen (grey ${grey})`)

      await app.clickOn(`.hl-pop .sw-${c.color}`)
      const written = await fileAppears(sidecar, (s) => parseSidecar(s).annotations.length === n + 1)
      const entry = parseSidecar(written).annotations[n]
      assert.deepEqual([entry.anchor.text, entry.color], [c.text, c.color], c.name)
      // One rectangle a line, none wider than the text.
      assert.equal(entry.anchor.quads.length, c.lines.length, `${c.name}: ${JSON.stringify(entry.anchor.quads)}`)
      const base = await app.evaluateJson(`${activeParts}
        const page = ctrl.slots[0].el.getBoundingClientRect()
        return { left: page.left, scale: ctrl.scale }`)
      for (const [i, quad] of entry.anchor.quads.entries()) {
        assert.ok(Math.abs(quad.x2 - (boxes[i].right - base.left) / base.scale) < 3, `${c.name}: line ${i + 1} ends at ${quad.x2}`)
      }
    }
  })
})

// Drags that leave the page, zoomed out so that grey shows beside it: the
// selection still runs from the press point, not back to the document's start.
test('a drag from a page\'s text out into the grey beside it or across the gap to the next page keeps the text from the press point', async (t) => {
  const dir = await folderWith('text.pdf')
  const pdf = path.join(dir, 'text.pdf')
  await withApp(t, { args: [pdf], env }, async (app) => {
    await waitForDocument(app)
    await app.evaluate(`${activeParts} ctrl.setZoom(0.5); return 'ok'`)
    // The window boxes of a page, its first line and its last line, once the
    // pages are drawn at the new size.
    const page = (n) => app.waitFor(`${activeParts}
      if (ctrl.scale !== 0.5 || ctrl.zoomDebounce) return ''
      const slots = ctrl.slots.slice(0, 4)
      if (!slots.every((s) => s.rendered && !s.rendering && s.textLayerDiv?.textContent)) return ''
      const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, middle: r.top + r.height / 2 } }
      const slot = ctrl.slots[${n} - 1]
      const spans = [...slot.textLayerDiv.querySelectorAll('span')].filter((s) => s.textContent)
      return JSON.stringify({ page: box(slot.el), first: box(spans[0]), last: box(spans[spans.length - 1]) })`, 30000).then(JSON.parse)
    const selected = () => app.evaluate(`return window.getSelection().toString()`)
    const letGo = () => app.evaluate(`window.getSelection().removeAllRanges(); return 'ok'`)

    // The first drawing at the new size may be followed by another, which
    // replaces the text layers: let it come first.
    await page(1)
    await sleep(1000)
    const one = await page(1)
    await dragThrough(app, [{ x: one.first.left + 2, y: one.first.middle }, { x: one.page.right + 150, y: one.first.middle }])
    assert.equal(await selected(), line1, 'sideways into the grey')
    await letGo()

    await app.evaluate(`${activeParts}
      const slot = ctrl.slots[2]
      ctrl.scroll.scrollTop = slot.top - 20
      return 'ok'`)
    await page(3)
    await sleep(1000)
    const [three, four] = [await page(3), await page(4)]
    const gap = (three.page.bottom + four.page.top) / 2
    const x = three.last.left + 2
    await dragThrough(app, [{ x, y: three.last.middle }, { x, y: gap }, { x: (four.first.left + four.first.right) / 2, y: four.first.middle }])
    const text = await selected()
    assert.ok(text.startsWith('Nothing else on this page repeats.') && text.includes('Plain'), `across the gap: ${JSON.stringify(text)}`)
  })
})

// A read-only folder made by a read-only tmpfs mount (the tests run as root,
// so permission bits alone would not stop the write).
async function readOnlyFolderWith(name) {
  const dir = await tempDir('quenfel-hl-ro-')
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=8m', 'tmpfs', dir], { stdio: 'pipe' })
  } catch {
    return null
  }
  copyFileSync(fixture(name), path.join(dir, name))
  execFileSync('mount', ['-o', 'remount,ro', dir])
  return dir
}

// The reader's web process outlives its launch by a moment and may still hold
// the PDF open: the mount is taken away once nothing uses it, or detached
// after half a minute so that one slow exit cannot fail a test that passed.
async function unmountWhenFree(dir) {
  for (let tries = 0; tries < 300; tries++) {
    try {
      execFileSync('umount', [dir], { stdio: 'pipe' })
      return
    } catch (error) {
      if (!String(error.stderr).includes('busy')) throw error
    }
    await sleep(100)
  }
  execFileSync('umount', ['-l', dir])
}

function xxh3Hex(text) {
  const out = execFileSync('xxhsum', ['-H3', '-'], { input: Buffer.from(text, 'utf8') }).toString()
  return /([0-9a-f]{16})/.exec(out)[1]
}

test('a read-only folder sends the sidecar to the fallback store', async (t) => {
  const dir = await readOnlyFolderWith('text.pdf')
  if (!dir) return t.skip('cannot mount a read-only tmpfs here')
  try {
    const pdf = path.join(dir, 'text.pdf')
    await withApp(t, { args: [pdf], env }, async (app) => {
      const store = path.join(app.dirs.data, 'app.quenfel', 'annotations')
      const name = `${xxh3Hex(pdf)}.md`
      await waitForDocument(app)
      await selectLine(app, 1, line1)
      await pick(app, 'yellow')
      const text = await fileAppears(path.join(store, name))
      assert.match(await app.waitFor(`return document.querySelector('.toast')?.textContent ?? ''`), new RegExp(`^Highlighted → ${name}$`))
      assert.equal(await app.evaluate(`${activeParts} return manager.sidecarLocation`), path.join(store, name))

      const [entry] = parseSidecar(text).annotations
      assert.equal(entry.anchor.text, line1)
      assert.equal(entry.color, 'yellow')
      assert.doesNotMatch(text, /"color"/)
      assert.equal(readFileSync(path.join(store, 'index.json'), 'utf8'), `{\n  ${JSON.stringify(pdf)}: ${JSON.stringify(name)}\n}`)
      assert.deepEqual(readdirSync(dir), ['text.pdf'])
    })
  } finally {
    await unmountWhenFree(dir)
  }
})

// The copy in the fallback store saved once from a Latin-1 editor: the next
// highlight must not write over it.
test('a fallback copy that is no longer UTF-8 is kept aside, the page says where, and no entry is lost', async (t) => {
  const dir = await readOnlyFolderWith('text.pdf')
  if (!dir) return t.skip('cannot mount a read-only tmpfs here')
  try {
    const pdf = path.join(dir, 'text.pdf')
    await withApp(t, { args: [pdf], env }, async (app) => {
      const copy = path.join(app.dirs.data, 'app.quenfel', 'annotations', `${xxh3Hex(pdf)}.md`)
      await waitForDocument(app)
      await selectLine(app, 1, line1)
      await pick(app, 'yellow')
      const first = await fileAppears(copy)
      const [mine] = parseSidecar(first).annotations
      const spoiled = Buffer.concat([Buffer.from(first, 'utf8'), Buffer.from('Caf\xe9\n', 'latin1')])
      writeFileSync(copy, spoiled)

      await selectLine(app, 1, line2)
      await pick(app, 'green')
      const second = await fileAppears(copy, (text) => !text.includes(mine.id))
      assert.deepEqual(parseSidecar(second).annotations.map((a) => a.anchor.text), [line2])
      const kept = `${copy}.unreadable`
      assert.ok(readFileSync(kept).equals(spoiled), 'the unreadable copy keeps its bytes, its entry with them')

      await app.evaluate(`window.__quenfel.store.settings.sidebarOpen = true; window.__quenfel.store.settings.sidebarTab = 'annots'; return 'ok'`)
      const notice = await app.waitFor(`return document.querySelector('.annot-notice')?.textContent ?? ''`)
      assert.ok(notice.includes(`it was kept as ${kept} and nothing was written over it`), notice)
      assert.match(notice, /stream did not contain valid UTF-8/)
    })
  } finally {
    await unmountWhenFree(dir)
  }
})

test('a start-up link with a highlight id scrolls to it and flashes it', async (t) => {
  const dir = await folderWith('text.pdf')
  const pdf = path.join(dir, 'text.pdf')
  const target = 'Nothing else on this page repeats.'
  writeOneHighlightNotes(pdf, { id: 'link01', page: 3, text: target, color: 'blue' })

  // The link names page 1: with a highlight id the page is not used. The
  // start-up link scrolls to the highlight; the flash (over within about two
  // seconds of the open, possibly before the bridge answers) is watched on the
  // same link handed over by a second launch.
  const link = buildDeepLink(pdf, 1, 'link01')
  await withApp(t, { args: [link], env }, async (app) => {
    // The start-up link's own flash (300 ms after its scroll, for 1.6 s) must
    // be over, or it would be taken for the second launch's. It is watched
    // for from the page's first answer, well before the document is open;
    // once it has come, it is over when no highlight flashes any more. A
    // flash that does not come within seconds of the scroll never comes (its
    // page's layer was being redrawn), as PDF.js's waitOnEventOrTimeout has it.
    await app.evaluate(`
      window.__startFlashed = false
      new MutationObserver((records) => {
        if (records.some((r) => r.target.classList?.contains('pv-hl-flash'))) window.__startFlashed = true
      }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class'] })
      return 'watching'`)
    await app.waitFor(`${activeParts} return String(ctrl?.currentPage() === 3 && Boolean(manager?.annotations.length))`, 30000)
    await app.waitFor(`return window.__startFlashed || document.querySelectorAll('.pv-hl-flash').length > 0`, 5000, 50).catch(() => {})
    await app.waitFor(`return document.querySelectorAll('.pv-hl-flash').length === 0`, 5000)
    await app.evaluate(`${activeParts} ctrl.scrollToPage(1); return 'top'`)
    await watchFlashes(app)
    assert.equal(await app.secondLaunch([link]), 0)
    const flashed = await app.waitFor(`
      const now = [...document.querySelectorAll('.pv-hl-flash')].map((e) => e.getAttribute('data-annot'))
      return [...window.__flashes, ...now].join(',')`, 30000, 50)
    assert.match(flashed, /^link01(,link01)*$/)
    assert.equal(await app.evaluate(`${activeParts} return String(ctrl.currentPage())`), '3')
    await app.waitFor(`return document.querySelectorAll('.pv-hl-flash').length === 0`, 5000)
    assert.equal((await paintedOnPage(app, 3, 'link01')).className, 'pv-hl pv-hl-blue')
  })
})

test('an encrypted document asks once and "Notes only" keeps excerpts and text out', async (t) => {
  const dir = await folderWith('encrypted.pdf')
  const pdf = path.join(dir, 'encrypted.pdf')
  const sidecar = path.join(dir, 'encrypted.annotations.md')
  await withApp(t, { args: [pdf], env }, async (app) => {
    await app.waitFor(`return Boolean(document.querySelector('.modal input[type=password]'))`, 30000)
    await app.evaluate(`
      const field = document.querySelector('.modal input[type=password]')
      field.value = 'secret'
      field.dispatchEvent(new Event('input'))
      document.querySelector('.modal .primary').click()
      return 'ok'`)
    await waitForDocument(app)
    await app.evaluate(`
      window.__questions = 0
      new MutationObserver(() => {
        const shown = [...document.querySelectorAll('.modal-mask h3')].some((h) => h.textContent === 'Note privacy for encrypted PDFs')
        if (shown && !window.__questionShown) window.__questions++
        window.__questionShown = shown
      }).observe(document.body, { subtree: true, childList: true })
      return 'watching'`)

    await selectLine(app, 1, line1)
    await pick(app, 'yellow')
    await app.waitFor(`return Boolean(document.querySelector('.modal-mask .modal-note'))`)
    assert.deepEqual(await app.evaluateJson(`return [...document.querySelectorAll('.modal-mask .modal-actions button')].map((b) => b.textContent)`),
      ['Notes only (more private)', 'Save normally'])
    await app.evaluate(`document.querySelector('.modal-mask .modal-actions button').click(); return 'ok'`)
    let text = await fileAppears(sidecar, (s) => parseSidecar(s).annotations.length === 1)

    await selectLine(app, 1, line2)
    await pick(app, 'green')
    text = await fileAppears(sidecar, (s) => parseSidecar(s).annotations.length === 2)
    assert.equal(await app.evaluate(`return String(window.__questions)`), '1')
    assert.equal(await app.evaluate(`return String(Boolean(document.querySelector('.modal-mask')))`), 'false')

    assert.doesNotMatch(text, /^> /m)
    assert.ok(!text.includes('Quenfel keeps') && !text.includes('quick brown') && !text.includes('"text"'), text)
    const entries = parseSidecar(text).annotations
    assert.deepEqual(entries.map((a) => [a.excerpt, a.anchor.pre, a.anchor.post, 'text' in a.anchor, a.color]),
      [['', '', '', false, 'yellow'], ['', '', '', false, 'green']])
    assert.ok(entries.every((a) => a.anchor.quads.length === 1))
    assert.equal(await app.evaluate(`${activeParts} return String(tab.stripExcerpts)`), 'true')
    // Found again by their rectangles alone.
    for (const a of entries) await paintedOnPage(app, 1, a.id)
  })
})

// ---- Notes are never lost: outside edits, unreadable and read-only sidecars ----

function sidecarWithOneEntry(pdf) {
  return oneHighlightNotes(pdf, { id: 'keep01', page: 3, text: 'Nothing else on this page repeats.', color: 'blue' })
}

function waitForPages(app) {
  return app.waitFor(`${activeParts}
    return Boolean(tab && ctrl && manager && ctrl.slots[0]?.textLayerDiv?.textContent)`, 30000)
}

test('a note typed in another editor is kept by the next highlight and shown when its tab comes to the front', async (t) => {
  const dir = await folderWith('text.pdf', 'outline.pdf')
  const pdf = path.join(dir, 'text.pdf')
  const sidecar = path.join(dir, 'text.annotations.md')
  writeFileSync(sidecar, sidecarWithOneEntry(pdf))
  await withApp(t, { args: [pdf, path.join(dir, 'outline.pdf')], env }, async (app) => {
    const tabIds = JSON.parse(await app.waitFor(`const q = window.__quenfel
      return q.store.tabs.length === 2 && q.store.tabs.every((t) => t.sidecarLocation) ? JSON.stringify(q.store.tabs.map((t) => t.id)) : ''`, 30000))
    const activate = (id) => app.evaluate(`window.__quenfel.store.activeTabId = ${id}; return 'ok'`)
    await activate(tabIds[0])
    await waitForDocument(app)

    // No focus event and no refresh: the write itself starts from the disk.
    const outside = readFileSync(sidecar, 'utf8').replace('> Nothing else on this page repeats.\n\n', '> Nothing else on this page repeats.\nTyped elsewhere.\n') +
      '\nClosing words of my own.\n'
    writeFileSync(sidecar, outside)
    await selectLine(app, 1, line2)
    await pick(app, 'green')
    const text = await fileAppears(sidecar, (s) => parseSidecar(s).annotations.length === 2)
    assert.ok(text.startsWith(outside), text)
    const [kept, added] = parseSidecar(text).annotations
    assert.deepEqual([kept.id, kept.note, added.excerpt, added.color], ['keep01', 'Typed elsewhere.\n\nClosing words of my own.', line2, 'green'])
    assert.deepEqual(await app.evaluateJson(`${activeParts} return JSON.stringify(manager.annotations.map((a) => a.note))`),
      ['Typed elsewhere.\n\nClosing words of my own.', ''])

    // Edited while its tab is in the background; bringing the tab back shows it.
    await activate(tabIds[1])
    writeFileSync(sidecar, text.replace('Typed elsewhere.', 'Typed while in the background.'))
    await activate(tabIds[0])
    assert.equal(await app.waitFor(`${activeParts} return String(manager.annotations[0].note.startsWith('Typed while in the background.'))`), 'true')
  })
})

test('a sidecar that is not UTF-8 keeps its bytes: a colour pick says why nothing was saved', async (t) => {
  const dir = await folderWith('text.pdf')
  const pdf = path.join(dir, 'text.pdf')
  const sidecar = path.join(dir, 'text.annotations.md')
  const bytes = Buffer.concat([Buffer.from(sidecarWithOneEntry(pdf)), Buffer.from('Caf\xe9 au lait\n', 'latin1')])
  writeFileSync(sidecar, bytes)
  await withApp(t, { args: [pdf], env }, async (app) => {
    await waitForPages(app)
    await selectLine(app, 1, line2)
    await pick(app, 'yellow')
    // The message of the open itself (the file cannot be read) may still show.
    assert.equal(await app.waitFor(`const text = document.querySelector('.toast')?.textContent ?? ''
      return text.startsWith('Failed to save') ? text : ''`),
      'Failed to save note: The notes file text.annotations.md cannot be read (stream did not contain valid UTF-8); it is left unchanged')
    await sleep(300)
    assert.ok(readFileSync(sidecar).equals(bytes), 'the sidecar bytes changed')
  })
})

// Read-only next to the PDF: the write goes to the fallback store, and from
// then on that copy is what is read, listed and painted, also after a restart.
test('a read-only sidecar next to the PDF: a highlight, a restart, and the entry is painted and listed', async (t) => {
  const dir = await tempDir('quenfel-hl-rosc-')
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=8m', 'tmpfs', dir], { stdio: 'pipe' })
  } catch {
    return t.skip('cannot mount a read-only tmpfs here')
  }
  const data = await tempDir('quenfel-hl-data-')
  const runEnv = { ...env, XDG_DATA_HOME: data }
  try {
    const pdf = path.join(dir, 'text.pdf')
    const sidecar = path.join(dir, 'text.annotations.md')
    copyFileSync(fixture('text.pdf'), pdf)
    writeFileSync(sidecar, sidecarWithOneEntry(pdf))
    execFileSync('mount', ['-o', 'remount,ro', dir])
    const fallback = path.join(data, 'app.quenfel', 'annotations', `${xxh3Hex(pdf)}.md`)

    let id
    await withApp(`${t.name} (first run)`, { args: [pdf], env: runEnv }, async (app) => {
      await waitForDocument(app)
      await selectLine(app, 1, line1)
      await pick(app, 'pink')
      const text = await fileAppears(fallback, (s) => parseSidecar(s).annotations.length === 2)
      id = parseSidecar(text).annotations[1].id
      assert.ok(text.startsWith(sidecarWithOneEntry(pdf)), text)
      assert.equal(await app.waitFor(`${activeParts} return tab.sidecarLocation === ${JSON.stringify(fallback)} ? 'ok' : ''`), 'ok')
    })
    await withApp(`${t.name} (second run)`, { args: [pdf], env: runEnv }, async (app) => {
      await waitForDocument(app)
      assert.equal((await paintedOnPage(app, 1, id)).className, 'pv-hl pv-hl-pink')
      assert.deepEqual(await app.evaluateJson(`${activeParts} return JSON.stringify([tab.sidecarLocation, manager.annotations.map((a) => a.id)])`),
        [fallback, ['keep01', id]])
      await app.evaluate(`window.__quenfel.store.settings.sidebarOpen = true; window.__quenfel.store.settings.sidebarTab = 'annots'; return 'ok'`)
      assert.equal(await app.waitFor(`return [...document.querySelectorAll('.annot-item')].map((e) => e.getAttribute('data-annot')).join(',')`),
        `keep01,${id}`)
    })
    assert.equal(readFileSync(sidecar, 'utf8'), sidecarWithOneEntry(pdf))
  } finally {
    await unmountWhenFree(dir)
  }
})
