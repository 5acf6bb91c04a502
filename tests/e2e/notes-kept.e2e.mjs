// What the reader holds of the user's notes survives in the real window: a
// sidecar that cannot be read does not keep its PDF from opening where the
// reader left it, and a note being typed is saved when the sidebar or the tab
// goes away.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { test } from 'node:test'
import { tempDir, withApp } from './lib/harness.mjs'
import { englishEnv, fixture, sleep, stateFile } from './lib/fixtures.mjs'
import { parseSidecar, serializeSidecar } from '../../web/annotations/sidecar.js'

const english = { annotations: 'Annotations', highlight: 'Highlight', jumpBack: 'Jump to source' }

// The store names a file's copies by the XXH3-64 of its path.
function xxh3Hex(text) {
  const out = execFileSync('xxhsum', ['-H3', '-'], { input: Buffer.from(text, 'utf8') }).toString()
  return /([0-9a-f]{16})/.exec(out)[1]
}

// A PDF in a folder of its own, and a data folder holding a state file.
async function setUp(state) {
  const dir = await tempDir('quenfel-notes-kept-')
  const pdf = path.join(dir, 'long.pdf')
  copyFileSync(fixture('sidebar-long.pdf'), pdf)
  const data = path.join(dir, 'data')
  mkdirSync(path.join(data, 'app.quenfel'), { recursive: true })
  writeFileSync(path.join(data, 'app.quenfel', 'state.json'), JSON.stringify(state(pdf)))
  return { pdf, data, sidecar: path.join(dir, 'long.annotations.md'), env: { ...englishEnv, XDG_DATA_HOME: data } }
}

const active = `
  const q = window.__quenfel
  const tab = q.store.tabs.find((t) => t.id === q.store.activeTabId)
  const ctrl = q.activeDocument()?.controller
`

async function fileHolds(file, test, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    if (existsSync(file) && test(readFileSync(file, 'utf8'))) return
    if (Date.now() > deadline) throw new Error(`${file} never held what was expected: ${existsSync(file) ? readFileSync(file, 'utf8') : '(none)'}`)
    await sleep(100)
  }
}

test('a sidecar that is not UTF-8: the document opens at its saved place, which is recorded again, and the sidecar is named', async (t) => {
  const setup = await setUp((pdf) => ({ settings: {}, recents: [], positions: { [pdf]: { page: 5, ratio: 0.25 } }, hashes: {} }))
  const bytes = Buffer.from('# 《long.pdf》Annotations\n\n## p.1 — Caf\xe9 <!-- quenfel:id aaaaaa -->\n', 'latin1')
  writeFileSync(setup.sidecar, bytes)
  await withApp(t, { args: [setup.pdf], env: setup.env }, async (app) => {
    // Drawn at the saved place: page 5, a quarter of the way down.
    await app.waitFor(`${active}
      return Boolean(ctrl && ctrl.positionSettled && ctrl.slots[4]?.rendered && ctrl.getPosition().page === 5)`, 30000)
    assert.equal(await app.waitFor(`return document.querySelector('.toast')?.textContent ?? ''`),
      'The notes file long.annotations.md cannot be read (stream did not contain valid UTF-8); it is left unchanged')
    assert.deepEqual(await app.evaluateJson(`${active}
      return JSON.stringify({ error: tab.loadError ?? null, page: ctrl.getPosition().page, recent: q.store.recents[0],
        panel: Boolean(document.querySelector('.pv-scroll .welcome')) })`),
    { error: null, page: 5, recent: setup.pdf, panel: false })
    const ratio = Number(await app.evaluate(`${active} return ctrl.getPosition().ratio`))
    assert.ok(Math.abs(ratio - 0.25) < 0.02, String(ratio))

    await app.evaluate(`${active} ctrl.scrollToPage(9, 0.5); return true`)
    await stateFile(setup.data, (state) => state.positions?.[setup.pdf]?.page === 9, 15000)
    assert.ok(readFileSync(setup.sidecar).equals(bytes), 'the sidecar bytes changed')
  })
})

// The notes list open on one entry, its note being typed.
async function typeNote(app, text) {
  await app.waitFor(`return document.querySelector('.annot-item[data-annot="keep01"] .ai-meta button') ? 'yes' : ''`, 30000)
  assert.equal(await app.evaluate(`
    document.querySelector('.annot-item[data-annot="keep01"] .ai-meta button').click()
    await new Promise((resolve) => requestAnimationFrame(resolve))
    const editor = document.querySelector('textarea.note-editor')
    if (!editor) return 'no editor'
    editor.focus()
    editor.value = ${JSON.stringify(text)}
    editor.dispatchEvent(new Event('input', { bubbles: true }))
    return 'typed'`), 'typed')
}

const pressInEditor = (app, key) => app.evaluate(`
  const editor = document.querySelector('textarea.note-editor')
  editor.dispatchEvent(new KeyboardEvent('keydown', { key: ${JSON.stringify(key)}, ctrlKey: true, bubbles: true, cancelable: true }))
  return true`)

function withOneEntry(setup) {
  const entry = { id: 'keep01', anchor: { page: 2, quads: [], pre: '', post: '' }, excerpt: 'kept words', note: '', color: 'yellow' }
  writeFileSync(setup.sidecar, serializeSidecar({ meta: { version: 1, pdfName: 'long.pdf' }, annotations: [entry] }, setup.pdf, english))
}

const notesOpen = () => ({ settings: { sidebarOpen: true, sidebarTab: 'annots' }, recents: [], positions: {}, hashes: {} })
const noteOnDisk = (note) => (text) => parseSidecar(text).annotations[0]?.note === note

test('a note being typed: Ctrl+B stays in the editor, hiding the sidebar saves it, Ctrl+W saves it before the tab closes', async (t) => {
  const setup = await setUp(notesOpen)
  withOneEntry(setup)
  await withApp(t, { args: [setup.pdf], env: setup.env }, async (app) => {
    await typeNote(app, 'first thoughts')
    await pressInEditor(app, 'b')
    assert.equal(await app.evaluate(`
      await new Promise((resolve) => requestAnimationFrame(resolve))
      return String(Boolean(document.querySelector('.sidebar textarea.note-editor')))`), 'true')

    assert.equal(await app.evaluate(`
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '☰')
      if (!button) return 'no sidebar button'
      button.click()
      return 'clicked'`), 'clicked')
    await fileHolds(setup.sidecar, noteOnDisk('first thoughts'))

    await app.evaluate(`window.__quenfel.store.settings.sidebarOpen = true; return true`)
    await typeNote(app, 'second thoughts\nline two')
    await pressInEditor(app, 'w')
    await fileHolds(setup.sidecar, noteOnDisk('second thoughts\nline two'))
    await app.waitFor(`return window.__quenfel.store.tabs.length === 0 ? 'closed' : ''`)
  })
})

test('a note whose save fails at quit is kept and offered back in its editor at the next open', async (t) => {
  const setup = await setUp(notesOpen)
  withOneEntry(setup)
  const good = readFileSync(setup.sidecar)
  await withApp(t, { args: [setup.pdf], env: setup.env }, async (app) => {
    await typeNote(app, 'typed before quitting')
    // Saved once from a Latin-1 editor meanwhile: the save at quit is refused.
    writeFileSync(setup.sidecar, Buffer.concat([good, Buffer.from('Caf\xe9\n', 'latin1')]))
    await app.closeWindow()
    assert.equal(await app.waitForExit(10000), 0)
  })
  const kept = await stateFile(setup.data, (state) => Boolean(state.noteDrafts))
  assert.deepEqual(kept.noteDrafts, { [setup.pdf]: [{ id: 'keep01', nth: 0, note: '', text: 'typed before quitting', page: 2, excerpt: 'kept words' }] })

  writeFileSync(setup.sidecar, good)
  await withApp(`${t.name} (restart)`, { args: [setup.pdf], env: setup.env }, async (app) => {
    const offered = await app.waitFor(`return document.querySelector('textarea.note-editor')?.value ?? ''`, 30000)
    assert.equal(offered, 'typed before quitting')
    assert.equal(await app.evaluate(`return document.querySelector('.annot-error')?.textContent.trim() ?? ''`),
      'This note could not be saved when the reader last quit; it was kept for you')
    await pressInEditor(app, 'Enter')
    await fileHolds(setup.sidecar, noteOnDisk('typed before quitting'))
  })
})

test('a copy left by a save that never finished: the notes open as the file holds them and the page says where the copy is', async (t) => {
  const setup = await setUp(notesOpen)
  withOneEntry(setup)
  const store = path.join(setup.data, 'app.quenfel', 'annotations')
  mkdirSync(store, { recursive: true })
  const name = xxh3Hex(setup.sidecar)
  writeFileSync(path.join(store, `${name}.saving`), '# the text before the save\n')
  await withApp(t, { args: [setup.pdf], env: setup.env }, async (app) => {
    const kept = path.join(store, `${name}.interrupted`)
    assert.equal(await app.waitFor(`return document.querySelector('.toast')?.textContent ?? ''`, 30000),
      `An earlier text of these notes is kept at ${kept} (a save of this file did not finish; this is the text from before it)`)
    await app.waitFor(`return document.querySelector('.annot-item[data-annot="keep01"]') ? 'listed' : ''`, 30000)
    assert.equal(readFileSync(kept, 'utf8'), '# the text before the save\n')
    assert.ok(!existsSync(path.join(store, `${name}.saving`)))
  })
})
