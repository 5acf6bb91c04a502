// Control shortcuts typed on the real keyboard, under the layouts a user
// switches to: on a layout without Latin letters every shortcut is its key's
// Latin place, whatever sign the key types (the Hebrew W key types an
// apostrophe); on a Latin layout only the typed character counts.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { copyFileSync } from 'node:fs'
import path from 'node:path'
import { withApp, tempDir } from './lib/harness.mjs'
import { englishEnv as english, fixture } from './lib/fixtures.mjs'

function run(file, args, env) {
  return new Promise((resolve) => {
    execFile(file, args, { env, timeout: 30000 }, (error, stdout, stderr) => resolve({ code: error ? (error.code ?? 1) : 0, stdout, stderr }))
  })
}

// X key codes of the keys pressed (their US names).
const Control = '37'
const W = '25'
const Q = '24'
const B = '56'
const Escape = '9'

test('Control shortcuts under Hebrew, Arabic and Thai act by the key\'s place; under Bépo and Dvorak by the character typed', async (t) => {
  const dir = await tempDir('quenfel-layouts-')
  const files = ['text.pdf', 'image.pdf', 'text.pdf'].map((name, i) => {
    const file = path.join(dir, `${i}-${name}`)
    copyFileSync(fixture(name), file)
    return file
  })
  await withApp(t, { args: files, env: english }, async (app) => {
    await app.waitFor(`return window.__quenfel.store.tabs.length === 3`, 30000)
    const env = { ...process.env, ...app.session() }
    const keysTool = path.join(path.dirname(app.bin), 'quenfel_keys')
    const layout = async (...args) => assert.equal((await run('setxkbmap', args, env)).code, 0, args.join(' '))
    const press = async (...codes) => assert.equal((await run(keysTool, codes, env)).code, 0, codes.join(' '))
    const tabs = `window.__quenfel.store.tabs.length`
    const sidebar = `window.__quenfel.store.settings.sidebarOpen`
    const sidebarWas = () => app.evaluate(`return String(${sidebar})`)

    // Hebrew: the W key types an apostrophe; Control+W closes the tab.
    await layout('il')
    await press(Control, W)
    await app.waitFor(`return ${tabs} === 2`)

    // Bépo: the W key types "é", and Control+é is no shortcut. Its "b" (on
    // the Q key) toggles the sidebar, after which the "é" has surely been
    // handled.
    await layout('fr', '-variant', 'bepo')
    let before = await sidebarWas()
    await press(Control, W)
    await press(Control, Q)
    await app.waitFor(`return String(${sidebar}) !== ${JSON.stringify(before)}`)
    assert.equal(await app.evaluate(`return ${tabs}`), '2', 'Control+é closed a tab')

    // Dvorak: the W key types ",", Control+, opens the settings.
    await layout('us', '-variant', 'dvorak')
    await press(Control, W)
    await app.waitFor(`return Boolean(document.querySelector('.modal'))`)
    assert.equal(await app.evaluate(`return ${tabs}`), '2', 'Control+, closed a tab')
    await press(Escape)
    await app.waitFor(`return !document.querySelector('.modal')`)

    // Arabic: Control+W closes the tab.
    await layout('ara')
    await press(Control, W)
    await app.waitFor(`return ${tabs} === 1`)

    // Thai: the B key types a vowel sign; Control+B toggles the sidebar.
    await layout('th')
    before = await sidebarWas()
    await press(Control, B)
    await app.waitFor(`return String(${sidebar}) !== ${JSON.stringify(before)}`)

    // A Hebrew layout beside a Latin one, switched to: Control+W still closes.
    await layout('us,il', '-option', 'grp:alt_shift_toggle')
    await press('64', '50')
    await press(Control, W)
    await app.waitFor(`return ${tabs} === 0`)
  })
})
