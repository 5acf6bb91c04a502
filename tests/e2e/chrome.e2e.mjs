// The reader's chrome in the real window: documents from the start-up list
// and links open in tabs, keys turn pages and close tabs, protected PDFs ask
// for their password, a folder shows the load error, the settings dialog
// switches the language and is saved, and reading positions come back after
// a restart and after the file was moved.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, renameSync, writeFileSync } from 'node:fs'
import { PDFDocument } from 'pdf-lib'
import path from 'node:path'
import { withApp, tempDir, repoRoot } from './lib/harness.mjs'
import { documentReady, englishEnv as english, fixtureCopies, sleep, stateFile } from './lib/fixtures.mjs'

const shots = path.join(repoRoot, 'test-artifacts', 'chrome')
const cjk = /[\u3040-\u30ff\u3400-\u9fff\uf900-\ufaff]/


const copies = fixtureCopies

// Page-side snippets: bodies of async functions run through the bridge.
const active = `
  const q = window.__quenfel
  const tab = q.store.tabs.find((t) => t.id === q.store.activeTabId)
  const ctrl = q.activeDocument()?.controller
`

function pressKey(app, key, { ctrl = false } = {}) {
  return app.evaluate(`
    const event = new KeyboardEvent('keydown', { key: ${JSON.stringify(key)}, ctrlKey: ${ctrl}, bubbles: true, cancelable: true })
    ;(document.activeElement || document.body).dispatchEvent(event)
    return event.defaultPrevented`)
}

function tabPaths(app) {
  return app.evaluateJson(`return JSON.stringify(window.__quenfel.store.tabs.map((t) => t.path))`)
}

function activePath(app) {
  return app.evaluate(`${active} return tab ? tab.path : ''`)
}

async function pageSettles(app, page) {
  await app.waitFor(`${active} return tab.currentPage === ${page}`)
  await sleep(300)
  return Number(await app.evaluate(`${active} return tab.currentPage`))
}

function chooseSetting(app, index, value) {
  return app.evaluate(`
    const select = document.querySelectorAll('.modal select')[${index}]
    select.value = ${JSON.stringify(value)}
    select.dispatchEvent(new Event('change'))
    return select.value`)
}

// Every text a user can read: the rendered text and every tooltip and
// placeholder.
function visibleTexts(app) {
  return app.evaluate(`
    const titles = [...document.querySelectorAll('[title], [placeholder]')]
      .filter((el) => el.closest('.tab') === null)
      .map((el) => (el.getAttribute('title') ?? '') + ' ' + (el.getAttribute('placeholder') ?? ''))
    return document.body.innerText + '\\n' + titles.join('\\n')`)
}

function screenshot(app, name) {
  return app.settledScreenshot(path.join(shots, name))
}

function typePassword(app, text) {
  return app.evaluate(`
    const field = document.querySelector('.modal input[type="password"]')
    if (!field) return 'no field'
    field.value = ${JSON.stringify(text)}
    field.dispatchEvent(new Event('input'))
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))
    return 'typed'`)
}


test('start-up files open in tabs; keys close tabs and stop at the last page; a folder shows its error', async (t) => {
  const [image, text] = await copies(['image.pdf'], ['text.pdf'])
  const folder = path.join(path.dirname(text), 'folder.pdf')
  mkdirSync(folder)
  await withApp(t, { args: [image, text], env: english }, async (app) => {
    await documentReady(app, image)
    await documentReady(app, text)
    assert.deepEqual(await tabPaths(app), [image, text])
    assert.equal(await activePath(app), text)
    await app.waitFor(`return document.querySelector('.toolbar .hint')?.textContent === 'Notes → text.annotations.md'`)
    await screenshot(app, 'document-toolbar.png')

    await pressKey(app, 'End')
    assert.equal(await pageSettles(app, 5), 5)
    // The page key turns the page itself: the focused view must not scroll
    // a page further on its own.
    assert.equal(await pressKey(app, 'PageDown'), 'true')
    assert.equal(await pageSettles(app, 5), 5)
    await pressKey(app, 'Home')
    assert.equal(await pageSettles(app, 1), 1)

    // The dark theme redraws the open pages; text-only pages are inverted.
    await app.evaluate(`window.__quenfel.store.settings.theme = 'dark'; return true`)
    await app.waitFor(`${active} return document.documentElement.classList.contains('dark') && Boolean(ctrl.slots[0].canvas?.classList.contains('pv-inverted'))`)
    await screenshot(app, 'dark-theme.png')

    assert.equal(await pressKey(app, 'w', { ctrl: true }), 'true')
    await app.waitFor(`return window.__quenfel.store.tabs.length === 1`)
    assert.equal(await activePath(app), image)
    // Laid out behind the text tab, the image tab takes its fit once shown.
    await app.waitFor(`${active} return ctrl.fitMode === 'width' && ctrl.scale > 0.25`)

    await app.evaluate(`window.__quenfel.open(${JSON.stringify(folder)}); return true`)
    const panel = await app.waitFor(`${active} return document.querySelector('.pv-scroll[data-tab="' + tab.id + '"] .welcome')?.innerText ?? ''`)
    assert.equal(panel.trim().replace(/\s+/g, ' '), `Cannot open Not a file: ${folder} Close tab`)
    assert.equal(await app.waitFor(`return document.querySelector('.toast')?.textContent ?? ''`), `Failed to open: Not a file: ${folder}`)

    // With no tab left, Ctrl+W does nothing and is still kept from the browser.
    await pressKey(app, 'w', { ctrl: true })
    await pressKey(app, 'w', { ctrl: true })
    await app.waitFor(`return window.__quenfel.store.tabs.length === 0 && Boolean(document.querySelector('.welcome .open-btn'))`)
    assert.equal(await pressKey(app, 'w', { ctrl: true }), 'true')
  })
})

test('the start-up list opens a path once, a link opens its page, a page without text shows the banner', async (t) => {
  // A name with a percent sign and hex digits, "+", "#" and non-ASCII
  // letters must come back from the link exactly.
  const [text, odd] = await copies(['text.pdf'], ['text.pdf', 'päper %41+#1.pdf'])
  const link = `quenfel://open?file=${encodeURIComponent(odd)}&page=3`
  await withApp(t, { args: [text, text, link], env: english }, async (app) => {
    await documentReady(app, text)
    await documentReady(app, odd)
    assert.deepEqual(await tabPaths(app), [text, odd])
    assert.equal(await activePath(app), odd)
    assert.equal(await pageSettles(app, 3), 3)
    assert.equal(await app.evaluate(`return document.querySelector('.page-nav input').value`), '3')

    // A page without text shows the banner once the tab or page changes
    // after it was drawn; a page with text hides it again.
    const blank = path.join(path.dirname(text), 'blank.pdf')
    const pdf = await PDFDocument.create()
    pdf.addPage([612, 792])
    writeFileSync(blank, await pdf.save())
    await app.evaluate(`window.__quenfel.open(${JSON.stringify(blank)}); return true`)
    await app.waitFor(`${active} return tab.path === ${JSON.stringify(blank)} && ctrl?.slots[0]?.el.getAttribute('data-has-text') === '0'`)
    await app.evaluate(`document.querySelectorAll('.tab')[0].click(); return true`)
    await app.evaluate(`document.querySelectorAll('.tab')[2].click(); return true`)
    assert.equal(
      await app.waitFor(`return document.querySelector('.notext-banner')?.textContent ?? ''`),
      'No text layer on this page — selection and highlighting unavailable',
    )
    await app.evaluate(`document.querySelectorAll('.tab')[0].click(); return true`)
    await app.waitFor(`return document.querySelector('.notext-banner') === null`)

    // A second launch hands its files over: an open path is only activated.
    assert.equal(await app.secondLaunch([text]), 0)
    await app.waitFor(`${active} return tab.path === ${JSON.stringify(text)}`)
    assert.deepEqual(await tabPaths(app), [text, odd, blank])
  })
})

test('a protected PDF asks again after a wrong password, opens with the right one and closes on Cancel', async (t) => {
  const [locked, second, third, fourth] = await copies(
    ['encrypted.pdf'],
    ['encrypted.pdf', 'second.pdf'],
    ['encrypted.pdf', 'third.pdf'],
    ['encrypted.pdf', 'fourth.pdf'],
  )
  await withApp(t, { args: [locked], env: english }, async (app) => {
    await app.waitFor(`return document.activeElement?.matches('.modal input[type="password"]')`)
    assert.equal(await app.evaluate(`return document.querySelector('.modal h3').textContent`), 'This PDF is password-protected')
    await screenshot(app, 'password-dialog.png')

    assert.equal(await typePassword(app, 'wrong'), 'typed')
    await app.waitFor(`return document.querySelector('.modal h3')?.textContent === 'Wrong password, try again'`)
    assert.equal(await app.evaluate(`return document.querySelector('.modal input').value`), '')
    assert.equal(await app.evaluate(`return document.activeElement.type`), 'password')

    await typePassword(app, 'secret')
    await documentReady(app, locked)
    assert.equal(await app.evaluate(`return String(document.querySelector('.modal') === null)`), 'true')
    assert.match(await app.waitFor(`return document.querySelector('.hint')?.textContent ?? ''`), /^🔒 Notes → encrypted\.annotations\.md$/)
    assert.equal(await app.evaluate(`return JSON.stringify(window.__quenfel.store).includes('secret')`), 'false')

    await app.evaluate(`window.__quenfel.open(${JSON.stringify(second)}); return true`)
    await app.waitFor(`return Boolean(document.querySelector('.modal input[type="password"]'))`)
    await app.evaluate(`[...document.querySelectorAll('.modal button')].find((b) => b.textContent === 'Cancel').click(); return true`)
    await app.waitFor(`return window.__quenfel.store.tabs.length === 1`)
    assert.match(await app.waitFor(`return document.querySelector('.toast')?.textContent ?? ''`), /^Failed to open: .+/)
    assert.deepEqual(await tabPaths(app), [locked])

    // Two protected documents loading at once get one dialog each, in turn.
    // Each loads in a worker of its own, so either may ask first.
    await app.evaluate(`
      window.__quenfel.open(${JSON.stringify(third)})
      window.__quenfel.open(${JSON.stringify(fourth)})
      return true`)
    await app.waitFor(`return Boolean(document.querySelector('.modal input[type="password"]'))`)
    assert.equal(await app.evaluate(`return document.querySelectorAll('.modal').length`), '1')
    await typePassword(app, 'secret')
    const opened = await Promise.any([third, fourth].map((file) => documentReady(app, file).then(() => file)))
    await app.waitFor(`return Boolean(document.querySelector('.modal input[type="password"]'))`)
    await app.evaluate(`document.querySelector('.modal input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return true`)
    await app.waitFor(`return window.__quenfel.store.tabs.length === 2`)
    assert.deepEqual(await tabPaths(app), [locked, opened])
  })
})

test('settings switch the language and are saved; positions come back after a restart and a move', async (t) => {
  const dataDir = await tempDir('quenfel-chrome-data-')
  const env = { ...english, XDG_DATA_HOME: dataDir }
  const [first] = await copies(['text.pdf', 'position.pdf'])
  const moved = path.join(path.dirname(first), 'moved', 'renamed.pdf')

  await withApp(`${t.name} (first run)`, { env }, async (app) => {
    await app.waitFor(`return Boolean(document.querySelector('.welcome .open-btn'))`)
    await screenshot(app, 'welcome.png')

    assert.equal(await pressKey(app, ',', { ctrl: true }), 'true')
    await app.waitFor(`return Boolean(document.querySelector('.modal .settings-row'))`)
    await chooseSetting(app, 0, 'zh-CN')
    await app.waitFor(`return document.querySelector('.modal h3').textContent === '设置'`)
    assert.match(await visibleTexts(app), cjk)

    await chooseSetting(app, 0, 'en')
    await app.waitFor(`return document.documentElement.lang === 'en'`)
    const texts = await visibleTexts(app)
    assert.doesNotMatch(texts, cjk, texts)
    assert.match(texts, /Settings[\s\S]*Language[\s\S]*Done[\s\S]*Open PDF \(Ctrl\+O\)/)

    const saved = await stateFile(dataDir, (state) => state.settings?.language === 'en')
    assert.equal(saved.settings.language, 'en')
    await pressKey(app, 'Escape')
    await app.waitFor(`return document.querySelector('.modal') === null`)

    await app.evaluate(`window.__quenfel.open(${JSON.stringify(first)}); return true`)
    await documentReady(app, first)
    await app.waitFor(`return Boolean(window.__quenfel.store.hashes[${JSON.stringify(first)}])`)
    await app.evaluate(`${active} ctrl.scrollToPage(4, 0.25); return true`)
    await pageSettles(app, 4)
    await pressKey(app, 'w', { ctrl: true })
    const state = await stateFile(dataDir, (s) => s.positions?.[first]?.page === 4)
    const hash = state.hashes[first]
    assert.match(hash, /^[0-9a-f]{16}$/)
    assert.equal(state.positions['hash:' + hash].page, 4)
  })

  await withApp(`${t.name} (second run)`, { args: [first], env }, async (app) => {
    assert.equal(await app.waitFor(`return document.documentElement.lang`), 'en')
    await documentReady(app, first)
    await app.waitFor(`${active} return ctrl.getPosition().page === 4`)
    const ratio = Number(await app.evaluate(`${active} return ctrl.getPosition().ratio`))
    assert.ok(Math.abs(ratio - 0.25) < 0.02, String(ratio))

    mkdirSync(path.dirname(moved))
    renameSync(first, moved)
    await app.evaluate(`window.__quenfel.open(${JSON.stringify(moved)}); return true`)
    await documentReady(app, moved)
    await app.waitFor(`${active} return tab.path === ${JSON.stringify(moved)} && ctrl.getPosition().page === 4`, 15000)
  })
})
