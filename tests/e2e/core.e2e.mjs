// Loading over byte ranges, the password exchange and the persisted state in
// the real window.
import assert from 'node:assert/strict'
import { copyFile, mkdir } from 'node:fs/promises'
import { statSync } from 'node:fs'
import path from 'node:path'
import { test } from 'node:test'
import { make } from '../../scripts/fixtures/core.mjs'
import { quenfelBin, tempDir, withApp } from './lib/harness.mjs'
import { stateFile } from './lib/fixtures.mjs'

const fixtures = await tempDir('quenfel-core-e2e-')
await make(fixtures)
const fixture = (name) => path.join(fixtures, name)

// The program alone, away from the web-process extension beside it in the
// build tree: its page reads ranges through the command.
const withoutExtension = path.join(await tempDir('quenfel-core-e2e-bin-'), 'quenfel')
await copyFile(quenfelBin(), withoutExtension)

// The shell's invoke posts through the global fetch; counting those posts
// shows every read_chunk the page sends (run without the extension, which
// reads inside the page's process instead).
const COUNT_READS = `
  window.__e2eReads = []
  const fetchBefore = window.fetch
  window.fetch = (url, init) => {
    if (String(url).endsWith('/__ipc/read_chunk')) {
      const { offset, length } = JSON.parse(init.body)
      window.__e2eReads.push([offset, length, window.__quenfel.store.tabs.some((tab) => Boolean(window.__quenfel.documentFor(tab.id)?.doc))])
    }
    return fetchBefore(url, init)
  }
  return true`

test('a text fixture opens from its first 64 KiB', async (t) => {
  const size = statSync(fixture('text.pdf')).size
  await withApp(t, { bin: withoutExtension }, async (app) => {
    assert.equal(await app.evaluate('return typeof window.__QUENFEL_SHELL__.readChunk'), 'undefined')
    await app.evaluate(COUNT_READS)
    await app.evaluate(`window.__quenfel.open(${JSON.stringify(fixture('text.pdf'))}); return true`)
    await app.waitFor('return window.__quenfel.store.tabs.filter((tab) => window.__quenfel.documentFor(tab.id)?.doc).length === 1')
    const tab = await app.evaluateJson('return window.__quenfel.store.tabs[0]')
    assert.equal(tab.numPages, 5)
    assert.equal(tab.loadError, null)
    const reads = await app.evaluateJson('return window.__e2eReads')
    const before = reads.filter(([, , documentExists]) => !documentExists)
    assert.deepEqual(before, [[0, size, false]])
    assert.ok(before.reduce((sum, [, length]) => sum + length, 0) <= 65536)
  })
})

test('read_chunk inside the page process answers what the command answers, to the main frame only', async (t) => {
  const image = fixture('image.pdf')
  const size = statSync(image).size
  await withApp(t, {}, async (app) => {
    const found = await app.evaluateJson(`
      const frame = document.createElement('iframe')
      document.body.append(frame)
      await new Promise((r) => setTimeout(r, 100))
      const seen = {
        inPage: typeof window.__QUENFEL_SHELL__.readChunk,
        global: typeof window.__quenfelReadChunk,
        frame: typeof frame.contentWindow.__quenfelReadChunk,
      }
      frame.remove()
      return seen`)
    assert.deepEqual(found, { inPage: 'function', global: 'undefined', frame: 'undefined' })
    const cases = [
      [image, 0, 65536],
      [image, 1000, 3],
      [image, size - 10, 100],
      [image, size, 5],
      [image, size + 100, 5],
      [image, 0, 0],
      [fixtures, 0, 1],
      [fixture('missing.pdf'), 0, 1],
      ['a\u0000b', 0, 1],
    ]
    const answers = await app.evaluateJson(`
      const shell = window.__QUENFEL_SHELL__
      // PDF.js hands every range on to its worker by transfer.
      const answer = (promise) => promise.then(
        (bytes) => ({ type: Object.prototype.toString.call(bytes),
          bytes: Array.from(new Uint8Array(structuredClone(bytes, { transfer: [bytes.buffer || bytes] }))).join(',') }),
        (error) => ({ error: String(error), code: error.code }))
      const out = []
      for (const [path, offset, length] of ${JSON.stringify(cases)}) {
        out.push([await answer(shell.readChunk(path, offset, length)),
          await answer(shell.invoke('read_chunk', { path, offset, length }))])
      }
      return out`)
    answers.forEach(([inPage, command], i) => {
      if (command.error) assert.deepEqual(inPage, command, `case ${i}`)
      else {
        assert.equal(inPage.type, '[object Uint8Array]', `case ${i}`)
        assert.equal(inPage.bytes, command.bytes, `case ${i}`)
      }
    })
    assert.equal(answers[2][0].bytes.split(',').length, 10)
    assert.equal(answers[3][0].bytes, '')
    assert.match(answers[7][0].error, /^打开失败: No such file or directory/)
    assert.equal(answers[7][0].code, 'open-failed')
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
    assert.equal(await app.evaluate('return window.__quenfel.store.tabs.filter((tab) => window.__quenfel.documentFor(tab.id)?.doc).length'), '0')

    // The right password opens it.
    await app.evaluate(`window.__quenfel.open(${JSON.stringify(fixture('encrypted.pdf'))}); return true`)
    assert.equal(await app.waitFor(heading), 'This PDF is password-protected')
    await app.evaluate(answer('secret'))
    await app.waitFor('return window.__quenfel.store.tabs.filter((tab) => window.__quenfel.documentFor(tab.id)?.doc).length === 1')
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
    // Saved 400 ms after the last change: the next run starts once the file holds it.
    await stateFile(data, (state) => state.settings?.language === 'ja' && state.recents?.[0] === '/somewhere/a.pdf' && state.positions?.['/somewhere/a.pdf']?.page === 3, 30000)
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
