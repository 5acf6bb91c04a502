// The page's web process ended from outside (killed, as a crash would end
// it): the window's page comes back by itself with the tabs it had, at their
// places, says so once, and the hand-overs of second launches reach it; a
// page that keeps ending comes back without its tabs and at last is started
// again only when the user asks, on the shell's own page.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { copyFileSync, truncateSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { test } from 'node:test'
import { tempDir, withApp } from './lib/harness.mjs'
import { documentReady, englishEnv, fixture, sleep } from './lib/fixtures.mjs'

const RESTARTED = 'The page stopped unexpectedly and was reloaded'

async function copies(pairs) {
  const dir = await tempDir('quenfel-restart-e2e-')
  return pairs.map(([source, name]) => {
    const file = path.join(dir, name)
    copyFileSync(fixture(source), file)
    return file
  })
}

// Ends the launch's web process as a crash would, and answers once the old
// process is gone.
async function killPage(app) {
  const pids = app.webProcesses()
  assert.equal(pids.length, 1, `web processes: ${JSON.stringify(pids)}`)
  process.kill(pids[0], 'SIGKILL')
  for (let i = 0; i < 100 && app.webProcesses().includes(pids[0]); i++) await sleep(50)
  return pids[0]
}

// The page as it answers the debug bridge again: its tabs, the active one
// and the message it shows.
const PAGE = `
  const q = window.__quenfel
  if (!q?.store) return null
  return JSON.stringify({
    tabs: q.store.tabs.map((t) => t.path),
    active: q.store.activeTab?.path ?? null,
    toast: document.querySelector('.toast')?.textContent ?? null,
  })`

async function pageBack(app, test = () => true) {
  const text = await app.waitFor(`const text = await (async () => { ${PAGE} })(); return text && (${test.toString()})(JSON.parse(text)) && text`, 40000)
  return JSON.parse(text)
}

const tabOf = (file) => `
  const q = window.__quenfel
  const tab = q.store.tabs.find((t) => t.path === ${JSON.stringify(file)})
  const ctrl = tab && q.documentFor(tab.id)?.controller
`

test('a killed page comes back with its tabs at their places, and second launches reach it', async (t) => {
  const [long, text, third, fourth] = await copies([
    ['sidebar-long.pdf', 'long.pdf'],
    ['text.pdf', 'text.pdf'],
    ['viewer-pages.pdf', 'third.pdf'],
    ['image.pdf', 'fourth.pdf'],
  ])
  const closed = path.join(path.dirname(long), 'closed.pdf')
  copyFileSync(fixture('outline.pdf'), closed)
  await withApp(t, { args: [long, closed], env: englishEnv }, async (app) => {
    await documentReady(app, long)
    await documentReady(app, closed)
    // A tab opened after the launch and a start-up file closed since: the
    // page comes back with what was open, not with the start-up list.
    await app.evaluate(`window.__quenfel.open(${JSON.stringify(text)}); return true`)
    await documentReady(app, text)
    await app.evaluate(`
      ${tabOf(closed)}
      q.store.activeTabId = tab.id
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'w', ctrlKey: true, bubbles: true, cancelable: true }))
      return true`)
    await app.waitFor(`return window.__quenfel.store.tabs.length === 2`)
    // The long document, shown at page 4, is the active tab.
    await app.evaluate(`${tabOf(long)} q.store.activeTabId = tab.id; return true`)
    await app.waitFor(`${tabOf(long)} return ctrl.positionSettled && ctrl.scroll.clientHeight > 0`, 30000)
    await app.evaluate(`${tabOf(long)} ctrl.scrollToPage(4, 0.5); return true`)
    await app.waitFor(`return window.__quenfel.store.positions[${JSON.stringify(long)}]?.page === 4`, 15000)
    // What the page told the shell takes one command's time.
    await sleep(500)

    // A command still waiting for its answer when the process ends: the
    // answer goes nowhere, and nothing breaks.
    // (Hashing half a GiB of holes takes about a second here.)
    const big = path.join(await tempDir('quenfel-restart-big-'), 'big.bin')
    writeFileSync(big, '')
    truncateSync(big, 512 * 1024 * 1024)
    await app.evaluate(`window.__QUENFEL_SHELL__.invoke('file_hash', { path: ${JSON.stringify(big)} }); return true`)
    const killed = await killPage(app)

    // Handed over while the page is away: held until it listens again.
    assert.equal(await app.secondLaunch([third]), 0, app.lastSecondLaunch.stderr)

    const back = await pageBack(app, (page) => page.tabs.length >= 2)
    assert.equal(back.toast, RESTARTED)
    assert.ok(!app.webProcesses().includes(killed))
    assert.equal(app.appProcesses().length, 1)
    await documentReady(app, third)
    const after = JSON.parse(await app.evaluate(PAGE))
    assert.deepEqual(after.tabs, [long, text, third])
    // The hand-over opened last, so its tab is the active one now; the
    // long document's remembered place is kept for when it is shown.
    assert.equal(after.active, third)
    await documentReady(app, long)
    await documentReady(app, text)
    await app.evaluate(`${tabOf(long)} q.store.activeTabId = tab.id; return true`)
    await app.waitFor(`${tabOf(long)} return ctrl.positionSettled && tab.currentPage === 4`, 15000)

    // The page that came back listens as the first one did.
    assert.equal(await app.secondLaunch([fourth]), 0, app.lastSecondLaunch.stderr)
    await documentReady(app, fourth)
    assert.deepEqual(JSON.parse(await app.evaluate(PAGE)).tabs, [long, text, third, fourth])
    assert.doesNotMatch(app.stderr, /CRITICAL|WARNING/)
  })
})

test('a page that keeps ending comes back without its tabs, then waits on the shell\'s page for the user', async (t) => {
  const [doc, later] = await copies([
    ['text.pdf', 'crashing.pdf'],
    ['image.pdf', 'later.pdf'],
  ])
  await withApp(t, { args: [doc], env: englishEnv }, async (app) => {
    await documentReady(app, doc)
    await killPage(app)
    assert.deepEqual((await pageBack(app, (page) => page.tabs.length === 1)).tabs, [doc])
    await documentReady(app, doc)

    // Soon again: the tab it reopened may be what ends it.
    await killPage(app)
    const empty = await pageBack(app, (page) => page.toast !== null)
    assert.deepEqual(empty.tabs, [])
    assert.equal(empty.toast, 'The page stopped again soon after it was reloaded, so these files were not reopened: crashing.pdf')

    await killPage(app)
    assert.equal((await pageBack(app, (page) => page.toast !== null)).toast, RESTARTED)

    // A fourth end within the minute: the shell's own page stays, and the
    // program with it, holding what is handed over.
    await killPage(app)
    assert.equal(await app.secondLaunch([later]), 0, app.lastSecondLaunch.stderr)
    // The stopped page's button, found by a colour the reader's page has
    // nowhere, starts the page again, and what was handed over meanwhile
    // opens in it.
    const shot = path.join(await tempDir('quenfel-restart-shot-'), 'stopped.png')
    const buttonBox = (file) => {
      const box = execFileSync('/usr/bin/convert-im6.q16', [file, '-fill', 'black', '+opaque', '#2563EB', '-format', '%@', 'info:'], { encoding: 'utf8' })
      const [, width, height, left, top] = box.match(/^(\d+)x(\d+)\+(\d+)\+(\d+)$/)?.map(Number) ?? []
      return width > 20 && height > 10 ? { width, height, left, top } : null
    }
    const { width, height, left, top } = await app.screenUntil('button of the stopped page', shot, buttonBox)
    assert.ok(app.running)
    assert.equal(app.appProcesses().length, 1)
    const answer = await app.evaluate('return window.__quenfel ? "page" : "none"', { timeoutMs: 30000 }).catch((e) => String(e))
    assert.match(answer, /^ERR: eval timeout/)
    assert.ok(width > 20 && height > 10, `no button on the stopped page: ${width}x${height}`)
    await app.click(left + width / 2, top + height / 2)
    const back = await pageBack(app, (page) => page.tabs.length === 1)
    assert.deepEqual(back.tabs, [later])
    assert.equal(back.toast, RESTARTED)
    await documentReady(app, later)
  })
})
