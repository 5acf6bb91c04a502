// Loading over byte ranges, the password exchange and the persisted state in
// the real window.
import assert from 'node:assert/strict'
import { mkdir } from 'node:fs/promises'
import { statSync } from 'node:fs'
import path from 'node:path'
import { test } from 'node:test'
import { make } from '../../scripts/fixtures/core.mjs'
import { tempDir, withApp } from './lib/harness.mjs'

const fixtures = await tempDir('quenfel-core-e2e-')
await make(fixtures)
const fixture = (name) => path.join(fixtures, name)

// The shell's invoke posts through the global fetch; counting those posts
// shows every read_chunk the page sends.
const COUNT_READS = `
  window.__e2eReads = []
  const fetchBefore = window.fetch
  window.fetch = (url, init) => {
    if (String(url).endsWith('/__ipc/read_chunk')) {
      const { offset, length } = JSON.parse(init.body)
      window.__e2eReads.push([offset, length, window.__quenfel.store.tabs.some((tab) => window.__quenfel.documents.has(tab.id))])
    }
    return fetchBefore(url, init)
  }
  return true`

test('a text fixture opens from its first 64 KiB', async (t) => {
  const size = statSync(fixture('text.pdf')).size
  await withApp(t, {}, async (app) => {
    await app.evaluate(COUNT_READS)
    await app.evaluate(`window.__quenfel.open(${JSON.stringify(fixture('text.pdf'))}); return true`)
    await app.waitFor('return window.__quenfel.documents.size === 1')
    const tab = await app.evaluateJson('return window.__quenfel.store.tabs[0]')
    assert.equal(tab.numPages, 5)
    assert.equal(tab.loadError, null)
    const reads = await app.evaluateJson('return window.__e2eReads')
    const before = reads.filter(([, , documentExists]) => !documentExists)
    assert.deepEqual(before, [[0, size, false]])
    assert.ok(before.reduce((sum, [, length]) => sum + length, 0) <= 65536)
  })
})

test('an encrypted fixture asks again after a wrong password, and a cancel closes it', async (t) => {
  await withApp(t, {}, async (app) => {
    await app.evaluate("window.__quenfel.store.settings.language = 'en'; return true")
    const heading = "return document.querySelector('.modal-mask h3')?.textContent ?? ''"
    const answer = (password) => `
      const field = document.querySelector('.modal-mask input[type=password]')
      field.value = ${JSON.stringify(password)}
      field.dispatchEvent(new Event('input'))
      document.querySelector('.modal-mask button.primary').click()
      return true`

    await app.evaluate(`window.__quenfel.open(${JSON.stringify(fixture('encrypted.pdf'))}); return true`)
    assert.equal(await app.waitFor(heading), 'This PDF is password-protected')
    await app.evaluate(answer('wrong'))
    assert.equal(await app.waitFor(`const h = document.querySelector('.modal-mask h3')?.textContent; return h === 'Wrong password, try again' && h`), 'Wrong password, try again')
    await app.evaluate("[...document.querySelectorAll('.modal-mask button')].find((b) => !b.classList.contains('primary')).click(); return true")
    await app.waitFor("return !document.querySelector('.modal-mask') && window.__quenfel.store.tabs.length === 0")
    assert.equal(await app.evaluate('return window.__quenfel.documents.size'), '0')

    // The right password opens it.
    await app.evaluate(`window.__quenfel.open(${JSON.stringify(fixture('encrypted.pdf'))}); return true`)
    assert.equal(await app.waitFor(heading), 'This PDF is password-protected')
    await app.evaluate(answer('secret'))
    await app.waitFor('return window.__quenfel.documents.size === 1')
    const tab = await app.evaluateJson('return window.__quenfel.store.tabs[0]')
    assert.equal(tab.numPages, 2)
    assert.equal(tab.encrypted, true)
  })
})

test('the state saved by one run is loaded by the next', async (t) => {
  const home = await tempDir('quenfel-core-home-')
  const data = path.join(home, 'data')
  await mkdir(data, { recursive: true })
  const env = { HOME: home, XDG_DATA_HOME: data }
  await withApp(t, { env }, async (app) => {
    await app.evaluate(`
      const { store } = window.__quenfel
      store.settings.language = 'ja'
      store.settings.unknownKey = 'kept'
      store.recents = ['/somewhere/a.pdf']
      store.positions['/somewhere/a.pdf'] = { page: 3, ratio: 0.25 }
      return true`)
    // Saved 400 ms after the last change.
    await new Promise((resolve) => setTimeout(resolve, 1500))
  })
  await withApp(t, { env }, async (app) => {
    await app.waitFor('return window.__quenfel.store.loaded')
    const state = await app.evaluateJson(`
      const { store } = window.__quenfel
      return { settings: store.settings, recents: store.recents, positions: store.positions, lang: document.documentElement.lang }`)
    assert.equal(state.settings.language, 'ja')
    assert.equal(state.settings.unknownKey, 'kept')
    assert.equal(state.settings.theme, 'system')
    assert.deepEqual(state.recents, ['/somewhere/a.pdf'])
    assert.deepEqual(state.positions['/somewhere/a.pdf'], { page: 3, ratio: 0.25 })
    assert.equal(state.lang, 'ja')
  })
})
