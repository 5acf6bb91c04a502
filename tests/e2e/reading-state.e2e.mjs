// Reading state survives every way out of the program (its window closed,
// the session's end signals, to the program or its whole process group, a
// tab closed while in the background) and a state file that cannot be read;
// paths on the command line mean the folder each launch was started in,
// PDF names in any case and file URIs open, a second launch during start-up
// is not lost, and GApplication's own options change nothing.
import assert from 'node:assert/strict'
import { execFile, spawn } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { test } from 'node:test'
import { pathToFileURL } from 'node:url'
import { promisify } from 'node:util'
import { tempDir, withApp } from './lib/harness.mjs'
import { documentReady, englishEnv, fixture, sleep, stateFile } from './lib/fixtures.mjs'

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
  const ctrl = tab && q.documentFor(tab.id)?.controller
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

// The program and every process it started (its web and network processes):
// what a signal to the terminal's process group reaches, without the
// display and the bus the harness runs it in.
function programGroup(app) {
  const parents = new Map()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]))
    } catch {
      // ended meanwhile
    }
  }
  const group = new Set(app.appProcesses())
  for (let grew = true; grew; ) {
    grew = false
    for (const [pid, parent] of parents) {
      if (group.has(parent) && !group.has(pid)) {
        group.add(pid)
        grew = true
      }
    }
  }
  return [...group]
}

// The X server the program's window is on, started for this launch.
function displayServer(app) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const pgrp = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2])
      const args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')
      if (pgrp === app.pgid && path.basename(args[0]) === 'Xvfb' && args.includes(app.session().DISPLAY)) return Number(entry)
    } catch {
      // ended meanwhile
    }
  }
  throw new Error('no display server for this launch')
}

test('a state file that cannot be read is kept beside it, and the session is saved afresh', async (t) => {
  const state = await ownState()
  const [doc] = await copies('text.pdf', 'a.pdf')
  const broken = '{"recents":["/hand/edited.pdf"],"settings":{"theme":"dark"},}'
  mkdirSync(path.dirname(state.file), { recursive: true })
  writeFileSync(state.file, broken)
  await withApp(t, { args: [doc], env: state.env }, async (app) => {
    await documentReady(app, doc)
    // Keys, start-up files and the second-launch listener all ran.
    assert.equal(await app.evaluate('return String(window.__quenfel.store.loaded)'), 'true')
    await app.waitFor(`return window.__quenfel.store.recents[0] === ${JSON.stringify(doc)}`)
    // Named in the banner, which stays until dismissed.
    const notice = await app.waitFor(`return document.querySelector('.state-notice-entry p')?.textContent`)
    assert.ok(notice.includes(`kept as ${state.file}.unreadable`), notice)
  })
  assert.equal(readFileSync(`${state.file}.unreadable`, 'utf8'), broken)
  assert.deepEqual(JSON.parse(readFileSync(state.file, 'utf8')).recents, [doc])
})

test('PDF names in any letter case and file URIs open, at start and from a second launch', async (t) => {
  const [scan, spaced] = await copies('text.pdf', 'Scan.PDF', 'a b.Pdf')
  await withApp(t, { args: ['Scan.PDF'], cwd: path.dirname(scan), env: englishEnv }, async (app) => {
    await documentReady(app, scan)
    assert.equal(await app.secondLaunch([pathToFileURL(spaced).href]), 0)
    await documentReady(app, spaced)
  })
})

test('a place reached a moment before the whole process group is signalled is back after restart', async (t) => {
  const state = await ownState()
  const [doc] = await copies('sidebar-long.pdf', 'long.pdf')
  await withApp(t, { args: [doc], env: state.env }, async (app) => {
    await documentReady(app, doc)
    await positionSettled(app, doc)
    await app.evaluate(`${tabOf(doc)} ctrl.scrollToPage(17, 0.5); return true`)
    // Recorded once the view rests, well before the 5 s tick; the native
    // side then holds it, whatever becomes of the page.
    await stateFile(path.join(state.env.XDG_DATA_HOME), (saved) => saved.positions?.[doc]?.page === 17, 3000)
    for (const pid of programGroup(app)) process.kill(pid, 'SIGTERM')
    assert.equal(await app.waitForExit(5000), 0)
  })
  await withApp(`${t.name} (restart)`, { args: [doc], env: state.env }, async (app) => {
    await documentReady(app, doc)
    await app.waitFor(`${tabOf(doc)} return ctrl.getPosition().page === 17`)
  })
})

test('a second launch during the first launch\'s start-up is opened after the start-up files', async (t) => {
  const [first, second] = await copies('text.pdf', 'first.pdf', 'second.pdf')
  await withApp(t, { args: [first], env: englishEnv, waitForBridge: false }, async (app) => {
    // The window is there; the page has not started listening yet.
    assert.equal(await app.secondLaunch([second]), 0)
    await app.waitUntil('"debug bridge listening" line', () => app.stderr.includes('debug bridge listening'), 30000)
    await documentReady(app, first)
    await documentReady(app, second)
    const tabs = await app.evaluateJson('return window.__quenfel.store.tabs.map((t) => t.path)')
    assert.deepEqual(tabs, [first, second])
  })
})

test('a failed save is said, and what it held is written when the display goes away at logout', async (t) => {
  const state = await ownState()
  const [doc] = await copies('text.pdf', 'a.pdf')
  await withApp(t, { args: [doc], env: state.env }, async (app) => {
    await documentReady(app, doc)
    await stateFile(state.env.XDG_DATA_HOME, (saved) => saved.recents?.[0] === doc, 10000)
    // A folder where the state file was: the next save fails.
    rmSync(state.file)
    mkdirSync(state.file)
    await app.evaluate(`window.__quenfel.store.settings.theme = 'dark'; return true`)
    // Said in the banner, which stays until dismissed.
    const notice = await app.waitFor(`return document.querySelector('.state-notice-entry p')?.textContent`)
    assert.match(notice, /could not be saved/)
    assert.ok(notice.includes(`${state.file}: `), notice)
    rmSync(state.file, { recursive: true })

    process.kill(displayServer(app), 'SIGKILL')
    await app.waitForExit(10000)
  })
  assert.equal(JSON.parse(readFileSync(state.file, 'utf8')).settings.theme, 'dark')
})

// Another instance of the program on the first one's display and data
// folder, but on a D-Bus session of its own (as another login session, or a
// launch without a session bus, would be), so it runs as its own instance;
// without the debug switch, since the bridge's port is the first one's.
function otherInstance(app, args, env) {
  const childEnv = { ...process.env, ...env, ...app.session(), XDG_RUNTIME_DIR: env.XDG_RUNTIME_DIR }
  for (const key of ['DBUS_SESSION_BUS_ADDRESS', 'QUENFEL_DEBUG', 'WAYLAND_DISPLAY']) delete childEnv[key]
  for (const [key, value] of Object.entries(childEnv)) if (value === undefined) delete childEnv[key]
  const child = spawn('dbus-run-session', ['--', app.bin, ...args], { env: childEnv, detached: true, stdio: 'ignore' })
  const members = () => {
    const found = []
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue
      try {
        const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
        const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))
        if (Number(fields[2]) === child.pid && fields[0] !== 'Z') found.push({ pid: Number(entry), comm })
      } catch {
        // ended meanwhile
      }
    }
    return found
  }
  const ended = new Promise((resolve) => child.on('exit', resolve))
  return {
    // As a desktop session ending asks it to: the program alone.
    async quit() {
      const program = path.basename(app.bin).slice(0, 15)
      for (const { pid, comm } of members()) if (comm === program) process.kill(pid, 'SIGTERM')
      const done = await Promise.race([ended.then(() => true), sleep(10000).then(() => false)])
      assert.ok(done, 'the other instance did not end')
    },
    kill() {
      try {
        process.kill(-child.pid, 'SIGKILL')
      } catch {
        // already gone
      }
    },
  }
}

test('two instances on separate buses and one data folder keep both documents\' places and recents', async (t) => {
  const state = await ownState()
  const [one, two] = await copies('sidebar-long.pdf', 'one.pdf', 'two.pdf')
  const runtime = await tempDir('quenfel-state-runtime-')
  await withApp(t, { env: state.env }, async (app) => {
    await app.waitFor('return window.__quenfel.store.loaded')
    // Started after the first instance loaded the state: the first never
    // sees the second's document, and each save of either would have
    // written the other's out.
    const other = otherInstance(app, [two], { ...state.env, XDG_RUNTIME_DIR: runtime })
    try {
      await stateFile(state.env.XDG_DATA_HOME, (saved) => saved.recents?.includes(two) && saved.positions?.[two], 60000)
      await app.evaluate(`window.__quenfel.open(${JSON.stringify(one)}); return true`)
      await documentReady(app, one)
      await positionSettled(app, one)
      await app.evaluate(`${tabOf(one)} ctrl.scrollToPage(17, 0.5); return true`)
      await stateFile(state.env.XDG_DATA_HOME, (saved) => saved.positions?.[one]?.page === 17, 10000)
      // The second, opened earlier, saves its own view last but one.
      await other.quit()
    } finally {
      other.kill()
    }
    await app.closeWindow()
    assert.equal(await app.waitForExit(10000), 0)
  })
  const saved = JSON.parse(readFileSync(state.file, 'utf8'))
  assert.equal(saved.positions[one].page, 17, JSON.stringify(saved))
  assert.equal(saved.positions[two].page, 1, JSON.stringify(saved))
  assert.deepEqual([...saved.recents].sort(), [one, two].sort())
})
