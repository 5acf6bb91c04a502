// Reading state survives every way out of the program (its window closed,
// the session's end signals, a tab closed while in the background), paths on
// the command line mean the folder each launch was started in, and
// GApplication's own options change nothing.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { test } from 'node:test'
import { promisify } from 'node:util'
import { tempDir, withApp } from './lib/harness.mjs'
import { documentReady, englishEnv, fixture, sleep } from './lib/fixtures.mjs'

// Copies of a fixture under the given names, in a folder of their own.
async function copies(source, ...names) {
  const dir = await tempDir('quenfel-state-e2e-')
  return names.map((name) => {
    const file = path.join(dir, name)
    mkdirSync(path.dirname(file), { recursive: true })
    copyFileSync(fixture(source), file)
    return file
  })
}

// A home and data folder of its own, kept across the runs of one test.
async function ownState() {
  const home = await tempDir('quenfel-state-home-')
  const data = path.join(home, 'data')
  mkdirSync(data)
  return { env: { ...englishEnv, HOME: home, XDG_DATA_HOME: data }, file: path.join(data, 'app.quenfel', 'state.json') }
}

const tabOf = (file) => `
  const q = window.__quenfel
  const tab = q.store.tabs.find((t) => t.path === ${JSON.stringify(file)})
  const ctrl = tab && q.controllers.get(tab.id)
`

// The state file as it stands, or nothing before the first save.
const savedState = (file) => (existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null)

// The tab's saved place has been put back: from here on its position counts.
const positionSettled = (app, file) => app.waitFor(`${tabOf(file)} return Boolean(ctrl?.positionSettled)`, 30000)

async function showAt(app, file, page) {
  await app.evaluate(`${tabOf(file)} q.store.activeTabId = tab.id; return true`)
  await app.waitFor(`${tabOf(file)} return ctrl.scroll.clientHeight > 0 && ctrl.slots.some((slot) => slot.canvas)`)
  await app.evaluate(`${tabOf(file)} ctrl.scrollToPage(${page}, 0.5); return true`)
  await app.waitFor(`${tabOf(file)} return tab.currentPage === ${page}`)
}

// Each way out; `restart` also starts the program again on the saved state.
const ways = [
  { way: 'SIGTERM', restart: true, quit: (app) => app.signal('SIGTERM') },
  { way: 'SIGINT', quit: (app) => app.signal('SIGINT') },
  { way: 'SIGHUP', quit: (app) => app.signal('SIGHUP') },
  { way: 'the window closed', restart: true, quit: (app) => app.closeWindow() },
  {
    way: 'Ctrl+W on the last tab, then the window closed',
    quit: async (app) => {
      await app.evaluate(`
        document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'w', ctrlKey: true, bubbles: true, cancelable: true }))
        return true`)
      await app.closeWindow()
    },
  },
]

for (const { way, restart, quit } of ways) {
  test(`${way}: a setting changed and a place reached just before are saved`, async (t) => {
    const state = await ownState()
    const [doc] = await copies('sidebar-long.pdf', 'long.pdf')
    await withApp(t, { args: [doc], env: state.env }, async (app) => {
      await documentReady(app, doc)
      await positionSettled(app, doc)
      // The saved state is put back again and again, which holds the 400 ms
      // save off: the change below is still waiting to be saved when the
      // program is told to quit, so only the save at quit can keep it.
      await app.evaluate(`${tabOf(doc)}
        setInterval(() => { q.store.recents = [...q.store.recents] }, 50)
        q.store.settings.theme = 'dark'
        ctrl.scrollToPage(17, 0.5)
        return true`)
      assert.notEqual(savedState(state.file)?.settings?.theme, 'dark', 'the change was saved before the quit')
      await quit(app)
      assert.equal(await app.waitForExit(5000), 0)
    })
    const saved = JSON.parse(readFileSync(state.file, 'utf8'))
    assert.equal(saved.settings.theme, 'dark')
    assert.equal(saved.positions[doc].page, 17)
    assert.ok(Math.abs(saved.positions[doc].ratio - 0.5) < 0.01, JSON.stringify(saved.positions[doc]))
    if (!restart) return

    await withApp(`${t.name} (restart)`, { args: [doc], env: state.env }, async (app) => {
      await documentReady(app, doc)
      await app.waitFor(`${tabOf(doc)} return ctrl.getPosition().page === 17`)
      assert.equal(await app.evaluate(`return document.documentElement.classList.contains('dark')`), 'true')
    })
  })
}

test('tabs in the background keep their places: closed from the tab bar, and at quit', async (t) => {
  const state = await ownState()
  const [closed, hidden, shown] = await copies('sidebar-long.pdf', 'closed.pdf', 'hidden.pdf', 'shown.pdf')
  await withApp(t, { args: [closed, hidden, shown], env: state.env }, async (app) => {
    for (const file of [closed, hidden, shown]) await positionSettled(app, file)
    await showAt(app, closed, 20)
    await showAt(app, hidden, 12)
    await showAt(app, shown, 3)

    // Hidden, the closed tab's host reads scroll 0.
    await app.evaluate(`
      ${tabOf(closed)}
      ;[...document.querySelectorAll('.tab')].find((el) => el.title === tab.path).querySelector('.tab-close').click()
      return true`)
    const recorded = await app.evaluateJson(`return window.__quenfel.store.positions[${JSON.stringify(closed)}]`)
    assert.equal(recorded.page, 20)

    app.signal('SIGTERM')
    assert.equal(await app.waitForExit(5000), 0)
  })
  const { positions } = JSON.parse(readFileSync(state.file, 'utf8'))
  assert.deepEqual([closed, hidden, shown].map((file) => positions[file].page), [20, 12, 3])
})

test('paths mean the folder each launch started in; GApplication options change nothing', async (t) => {
  const [first] = await copies('text.pdf', 'notes/first.pdf')
  const [second] = await copies('text.pdf', 'second.pdf')
  const firstFolder = path.dirname(path.dirname(first))
  const secondFolder = path.dirname(second)
  await withApp(t, { args: ['notes/first.pdf', '--gapplication-service'], cwd: firstFolder, env: englishEnv }, async (app) => {
    await documentReady(app, first)

    const started = Date.now()
    assert.equal(await app.secondLaunch(['./second.pdf', '--gapplication-service'], { cwd: secondFolder }), 0)
    await documentReady(app, second)
    assert.equal(await app.secondLaunch(['--gapplication-service'], { cwd: secondFolder }), 0)
    assert.ok(Date.now() - started < 10000, `the second launches took ${Date.now() - started} ms`)

    const tabs = await app.evaluateJson('return window.__quenfel.store.tabs.map((t) => [t.path, t.loadError])')
    assert.deepEqual(tabs, [[first, null], [second, null]])
    assert.deepEqual(
      await app.evaluateJson('return window.__quenfel.store.recents'),
      [second, first],
    )
  })
})

test('a second launch hands its start-up id over to bring the window forward', async (t) => {
  await withApp(t, { env: englishEnv }, async (app) => {
    assert.equal(await app.secondLaunch([], { env: { DESKTOP_STARTUP_ID: 'quenfel-e2e_TIME4242' } }), 0)
    const window = await app.mainWindow()
    const userTime = async () => {
      const { stdout } = await promisify(execFile)('xprop', ['-id', window.id, '_NET_WM_USER_TIME'], {
        env: { ...process.env, ...app.session() },
      })
      return stdout
    }
    for (let i = 0; i < 50 && !(await userTime()).includes('4242'); i++) await sleep(100)
    assert.match(await userTime(), /= 4242$/m)
  })
})
