// Typing in a note on a slow share, with real keys and clicks: the user
// types, clicks Edit on another entry while the save is still under way,
// clicks back into the first editor, still shown, and types on. Everything
// typed lands in the notes file before the other entry's editor opens.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { copyFileSync, readFileSync, writeFileSync } from 'node:fs'
import { spawnSync } from 'node:child_process'
import path from 'node:path'
import { withApp, tempDir } from './lib/harness.mjs'
import { englishEnv as env, fixture } from './lib/fixtures.mjs'
import { parseSidecar, serializeSidecar } from '../../web/annotations/sidecar.js'

const canType = spawnSync('sh', ['-c', 'command -v xdotool']).status === 0

const entry = (id, note) => ({
  id, note, excerpt: `passage ${id}`, color: 'yellow', createdAt: '',
  anchor: { page: 1, quads: [], pre: '', post: '', text: `passage ${id}` },
})

const activeManager = `
  const q = window.__quenfel
  const tab = q.store.tabs.find((t) => t.id === q.store.activeTabId)
  const manager = q.activeDocument()?.manager
`

const editorOf = (id) => `.annot-item[data-annot="${id}"] textarea`
const editButtonOf = (id) => `.annot-item[data-annot="${id}"] .ai-meta button:nth-last-child(2)`

test('typing on while a slow save runs and another entry\'s Edit is clicked keeps every word', { skip: !canType && 'xdotool is needed for real keys' }, async (t) => {
  const dir = await tempDir('quenfel-typing-')
  const pdf = path.join(dir, 'text.pdf')
  copyFileSync(fixture('text.pdf'), pdf)
  const sidecar = path.join(dir, 'text.annotations.md')
  writeFileSync(sidecar, serializeSidecar({ meta: { version: 1, pdfName: 'text.pdf' }, annotations: [entry('aaaaaa', 'first'), entry('bbbbbb', 'second')] }, pdf))

  await withApp(t, { args: [pdf], env }, async (app) => {
    await app.waitFor(`${activeManager} return Boolean(tab && tab.sidecarLocation && manager && manager.annotations.length === 2)`, 30000)
    await app.evaluate(`window.__quenfel.store.settings.sidebarOpen = true; window.__quenfel.store.settings.sidebarTab = 'annots'; return 'ok'`)
    await app.waitFor(`return document.querySelectorAll('.annot-item').length === 2`)

    // The share answers every read and write after 2.5 s.
    assert.equal(await app.evaluate(`${activeManager}
      const share = manager.backend
      const slow = (call) => async (...args) => { await new Promise((r) => setTimeout(r, 2500)); return call(...args) }
      manager.backend = { readSidecar: slow((...a) => share.readSidecar(...a)), writeSidecar: slow((...a) => share.writeSidecar(...a)) }
      return 'slow'`), 'slow')

    await app.clickOn(editButtonOf('aaaaaa'))
    await app.waitFor(`return Boolean(document.querySelector(${JSON.stringify(editorOf('aaaaaa'))}))`)
    await app.clickOn(editorOf('aaaaaa'))
    await app.keys('ctrl+End')
    await app.xdotool('type', '--delay', '30', ' one')
    await app.waitFor(`return document.querySelector(${JSON.stringify(editorOf('aaaaaa'))}).value === 'first one'`)

    // Edit on the other entry: the first editor stays while its save runs.
    await app.clickOn(editButtonOf('bbbbbb'))
    await app.clickOn(editorOf('aaaaaa'))
    await app.keys('ctrl+End')
    await app.xdotool('type', '--delay', '30', ' and two')
    await app.waitFor(`return document.querySelector(${JSON.stringify(editorOf('aaaaaa'))})?.value === 'first one and two'`)

    // Once all of it is saved, the other entry's editor opens.
    await app.waitFor(`return Boolean(document.querySelector(${JSON.stringify(editorOf('bbbbbb'))})) && !document.querySelector(${JSON.stringify(editorOf('aaaaaa'))})`, 60000)
    const notes = parseSidecar(readFileSync(sidecar, 'utf8')).annotations.map((a) => [a.id, a.note])
    assert.deepEqual(notes, [['aaaaaa', 'first one and two'], ['bbbbbb', 'second']])
    assert.equal(await app.evaluate(`return document.querySelector('.annot-item[data-annot="aaaaaa"] .ai-note')?.textContent`), 'first one and two')
  })
})
