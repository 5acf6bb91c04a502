// A PDF's folder replaced under its open tab by a link to another folder
// (another user of a share, a sync tool): the next highlight writes nothing
// into the link's target; the entry goes to the store and the notes list
// says why.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, renameSync, symlinkSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { withApp, tempDir } from './lib/harness.mjs'
import { englishEnv, fixture, sleep } from './lib/fixtures.mjs'

const activeParts = `
  const q = window.__quenfel
  const tab = q.store.tabs.find((t) => t.id === q.store.activeTabId)
  const ctrl = q.activeDocument()?.controller
  const manager = q.activeDocument()?.manager
`

async function until(check, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const value = check()
    if (value) return value
    if (Date.now() > deadline) throw new Error(`${what} did not happen within ${timeoutMs} ms`)
    await sleep(100)
  }
}

test('a folder swapped for a link under an open tab: the highlight goes to the store, nothing into the link\'s target', async (t) => {
  const dir = await tempDir('quenfel-swap-')
  const folder = path.join(dir, 'shared', 'dir')
  const other = path.join(dir, 'home', '.bashrc.d')
  mkdirSync(folder, { recursive: true })
  mkdirSync(other, { recursive: true })
  const pdf = path.join(folder, 'text.pdf')
  copyFileSync(fixture('text.pdf'), pdf)
  const data = path.join(dir, 'data')
  mkdirSync(path.join(data, 'app.quenfel'), { recursive: true })
  writeFileSync(path.join(data, 'app.quenfel', 'state.json'),
    JSON.stringify({ settings: { sidebarOpen: true, sidebarTab: 'annots' }, recents: [], positions: {}, hashes: {} }))
  const store = path.join(data, 'app.quenfel', 'annotations')

  await withApp(t, { args: [pdf], env: { ...englishEnv, XDG_DATA_HOME: data } }, async (app) => {
    await app.waitFor(`${activeParts}
      const slot = ctrl?.slots[0]
      return Boolean(tab && tab.sidecarLocation && manager && !ctrl.fitPending && slot?.rendered && !slot.rendering &&
        slot.textLayerDiv?.textContent)`, 30000)

    renameSync(folder, `${folder}.old`)
    symlinkSync(other, folder)

    assert.equal(await app.evaluate(`${activeParts}
      const span = [...ctrl.slots[0].textLayerDiv.querySelectorAll('span')].find((s) => s.textContent.trim().length > 10)
      if (!span) return 'no line'
      const range = document.createRange()
      range.selectNodeContents(span)
      const sel = window.getSelection()
      sel.removeAllRanges()
      sel.addRange(range)
      return 'selected'`), 'selected')
    await app.waitFor(`return Boolean(document.querySelector('.hl-pop .sw-yellow'))`)
    assert.equal(await app.evaluate(`document.querySelector('.hl-pop .sw-yellow').click(); return 'picked'`), 'picked')

    const copy = await until(() => existsSync(store) && readdirSync(store).find((name) => /^[0-9a-f]{16}\.md$/.test(name)),
      'the entry in the store')
    assert.match(readFileSync(path.join(store, copy), 'utf8'), /quenfel:id /)
    assert.match(await app.waitFor(`return document.querySelector('.toast')?.textContent ?? ''`), new RegExp(`→ ${copy}$`))
    assert.equal(await app.waitFor(`return document.querySelector('.sidebar .annot-notice')?.textContent ?? ''`),
      `The PDF's folder is no longer the one it was opened from; notes are kept in ${path.join(store, copy)}`)
    assert.deepEqual(readdirSync(other), [], 'nothing in the link\'s target')
    assert.deepEqual(readdirSync(`${folder}.old`), ['text.pdf'])
  })
})
