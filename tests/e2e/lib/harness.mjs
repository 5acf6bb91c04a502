// End-to-end harness: runs the real program in a virtual X display inside a
// private D-Bus session and drives it through the debug bridge.
//
//   import { launch, withApp, tempDir } from './lib/harness.mjs'
//
//   await withApp(t, { args: [pdfPath] }, async (app) => { ... })
//       t: the node:test context (or a name). Launches, runs the callback, and
//       on failure saves a screenshot and the program's standard error to
//       test-artifacts/e2e/<name>.png / .stderr.txt. Always stops the program.
//   const app = await launch({ args, env, bin, name, waitForBridge })
//       Starts QUENFEL_BIN (default build/quenfel) under `xvfb-run -a` inside
//       `dbus-run-session`, with its own HOME, XDG_DATA_HOME, XDG_CONFIG_HOME,
//       XDG_CACHE_HOME and XDG_RUNTIME_DIR (temporary, app.dirs) and
//       QUENFEL_DEBUG=1, the given arguments and extra environment (a value of
//       undefined removes a variable). Resolves once "debug bridge listening"
//       is on standard error and the page answers a script; fails with the
//       standard error shown otherwise. waitForBridge: false only waits for the
//       window (for runs with the switch off). busHelper: [program, ...args]
//       is started on the private bus before the program, which starts once
//       the helper has printed "ready" (a stand-in desktop service). cwd: the
//       folder it starts in (default app.dirs.work).
//   await app.evaluate(script)     -> the result text. The script is the body
//       of an async function in the page: `return` gives the result.
//   await app.evaluateJson(script) -> JSON.parse of the result text.
//   await app.waitFor(script, timeoutMs = 10000) -> polls until the result is
//       truthy (anything but "", "false", "null", "undefined", "0", "NaN" or
//       an "ERR: " text) and answers it; throws with the last result.
//   await app.screenshot(path)     -> PNG of the whole display.
//   await app.secondLaunch(args, { cwd, env }) -> exit code of a second program
//       started in the same display and D-Bus session, in cwd (default
//       app.dirs.work; details in app.lastSecondLaunch).
//   await app.topLevelWindows()    -> [{ id, name, width, height }] on the display.
//   await app.mainWindow()         -> the program's window among them.
//   app.appProcesses()             -> pids of the program's processes of this launch.
//   app.webProcesses()             -> pids of the web processes those started
//       (WebKit's, which draw and run the page).
//   app.stderr                     -> what the program wrote to standard error so far.
//   app.signal(name)               -> sends the signal to the program alone (not
//       to its display or bus), as a desktop session ending does.
//   await app.click(x, y)          -> a click of the main mouse button at that
//       point of the display (build/quenfel_click), as a user's click arrives.
//   Real input and the screen (XTest through xdotool, grabs through
//   ImageMagick's import), for checks of what a user does and sees:
//   await app.xdotool(...args)     -> runs xdotool on the program's display.
//   await app.windowOrigin()       -> {x, y} of the main window on the display:
//       page coordinates (getBoundingClientRect) plus these are screen ones.
//   await app.box(selector, { reveal }) -> the element's page rectangle {left,
//       top, width, height} (the first match; null when there is none).
//   await app.clickOn(selector, { button, at, reveal })  -> moves the pointer
//       to the element's centre (or to `at`: {x, y} inside it) and clicks;
//       reveal: true first scrolls it into view, as a user would.
//   await app.dragBy(selector, dx, dy) -> presses on the element, moves by
//       dx, dy in steps and releases.
//   await app.wheel(selector, clicks) -> wheel clicks over the element, down
//       (positive) or up (negative).
//   await app.keys(...names)       -> X key presses (xdotool names: "End",
//       "Down", "space", "shift+space", "j") sent to the window, one by one.
//   await app.greyOf(box)          -> the mean grey (0 black .. 1 white) of that
//       page rectangle as the screen shows it: about 0.94 for a drawn page of
//       text, 1.000 for a white one.
//   await app.closeWindow()        -> asks the program's window to close, as its
//       close button does (build/quenfel_close_window).
//   await app.waitForExit(timeoutMs = 10000) -> the program's exit code once it
//       has ended by itself.
//   await app.stop()               -> ends the launch's whole process group.
//   await tempDir()                -> a temporary folder removed when the process ends.
//
// Port 14310 has room for one program: every launch holds a lock file
// (flock) while it runs, so suites, even from different processes, take
// turns. Run the suites with `node tests/e2e/run.mjs`.
import { execFile, spawn } from 'node:child_process'
import { existsSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import { mkdir, mkdtemp, writeFile } from 'node:fs/promises'
import http from 'node:http'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
export const repoRoot = path.resolve(here, '..', '..', '..')
export const artifactsDir = path.join(repoRoot, 'test-artifacts', 'e2e')
export const BRIDGE_PORT = 14310
export const TIMEOUT_TEXT = 'ERR: eval timeout (is the app frontend running?)'

const LOCK_FILE = path.join(os.tmpdir(), `quenfel-e2e-${BRIDGE_PORT}.lock`)
const SCREEN = '-screen 0 1280x1024x24'
const IMPORT = '/usr/bin/import'
const IDENTIFY = '/usr/bin/identify'
// /usr/local/bin/convert may be a stand-in: ImageMagick's own is called.
const CONVERT = '/usr/bin/convert-im6.q16'
const XDOTOOL = '/usr/bin/xdotool'
const FALSY_TEXTS = new Set(['', 'false', 'null', 'undefined', '0', 'NaN'])

export function quenfelBin() {
  return process.env.QUENFEL_BIN ? path.resolve(process.env.QUENFEL_BIN) : path.join(repoRoot, 'build', 'quenfel')
}

export function isTruthyText(text) {
  return !FALSY_TEXTS.has(text) && !text.startsWith('ERR: ')
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// ---- clean-up of whatever this process started, even when it crashes ----

const liveGroups = new Set()
const tempDirs = new Set()

function killGroup(pgid, signal) {
  try {
    process.kill(-pgid, signal)
  } catch {
    // already gone
  }
}

process.on('exit', () => {
  for (const pgid of liveGroups) killGroup(pgid, 'SIGKILL')
  for (const dir of tempDirs) rmSync(dir, { recursive: true, force: true })
})
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, () => process.exit(130))
}

export async function tempDir(prefix = 'quenfel-e2e-') {
  const dir = await mkdtemp(path.join(os.tmpdir(), prefix))
  tempDirs.add(dir)
  return dir
}

// ---- processes ----

// Every live process, from /proc.
function processes() {
  const found = []
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    let stat
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
    } catch {
      continue
    }
    const close = stat.lastIndexOf(')')
    const comm = stat.slice(stat.indexOf('(') + 1, close)
    const fields = stat.slice(close + 2).split(' ')
    // fields: state, ppid, pgrp, ...
    if (fields[0] !== 'Z') found.push({ pid: Number(entry), comm, ppid: Number(fields[1]), pgrp: Number(fields[2]) })
  }
  return found
}

// Processes whose process group is pgid.
function groupMembers(pgid) {
  return processes()
    .filter((p) => p.pgrp === pgid)
    .map(({ pid, comm }) => ({ pid, comm }))
}

function run(file, args, options = {}) {
  return new Promise((resolve) => {
    execFile(file, args, { timeout: 15000, ...options }, (error, stdout, stderr) => {
      resolve({ code: error ? (error.code ?? 1) : 0, stdout, stderr, error })
    })
  })
}

function post(script, timeoutMs) {
  return new Promise((resolve, reject) => {
    const body = Buffer.from(script, 'utf8')
    const request = http.request(
      {
        host: '127.0.0.1',
        port: BRIDGE_PORT,
        method: 'POST',
        path: '/',
        agent: false,
        headers: { 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': body.length },
      },
      (response) => {
        const chunks = []
        response.on('data', (chunk) => chunks.push(chunk))
        response.on('end', () => resolve({ status: response.statusCode, text: Buffer.concat(chunks).toString('utf8') }))
        response.on('error', reject)
      },
    )
    request.setTimeout(timeoutMs, () => request.destroy(new Error(`debug bridge gave no answer within ${timeoutMs} ms`)))
    request.on('error', reject)
    request.end(body)
  })
}

function safeName(name) {
  return String(name).replace(/[^A-Za-z0-9._-]+/g, '_').slice(0, 120) || 'unnamed'
}

// ---- the running program ----

class App {
  #child
  #exited
  #stopped = false
  #env

  constructor({ child, dirs, env, bin }) {
    this.#child = child
    this.#env = env
    this.pgid = child.pid
    this.dirs = dirs
    this.bin = bin
    this.stderr = ''
    this.stdout = ''
    this.exitCode = undefined
    this.lastSecondLaunch = null
    child.stderr.setEncoding('utf8')
    child.stdout.setEncoding('utf8')
    child.stderr.on('data', (text) => {
      this.stderr += text
    })
    child.stdout.on('data', (text) => {
      this.stdout += text
    })
    this.#exited = new Promise((resolve) => {
      child.on('exit', (code, signal) => {
        this.exitCode = code ?? signal
        resolve()
      })
    })
  }

  get running() {
    return this.exitCode === undefined
  }

  // The display, X authority and bus address the session wrote out.
  session() {
    const read = (name) => {
      try {
        return readFileSync(path.join(this.dirs.session, name), 'utf8').trim()
      } catch {
        return ''
      }
    }
    return { DISPLAY: read('display'), XAUTHORITY: read('xauthority'), DBUS_SESSION_BUS_ADDRESS: read('bus') }
  }

  async waitUntil(what, test, timeoutMs) {
    const deadline = Date.now() + timeoutMs
    for (;;) {
      const outcome = test()
      if (outcome) return outcome
      if (!this.running) throw this.failure(`the program ended (${this.exitCode}) while waiting for ${what}`)
      if (Date.now() > deadline) throw this.failure(`no ${what} within ${timeoutMs} ms`)
      await sleep(50)
    }
  }

  failure(message) {
    return new Error(`${message}\n--- program's standard error ---\n${this.stderr || '(nothing)'}\n---`)
  }

  async evaluate(script, { timeoutMs = 30000 } = {}) {
    const { status, text } = await post(script, timeoutMs)
    if (status !== 200) throw new Error(`debug bridge answered ${status}: ${text}`)
    return text
  }

  async evaluateJson(script, options) {
    const text = await this.evaluate(script, options)
    try {
      return JSON.parse(text)
    } catch {
      throw new Error(`result is not JSON: ${text}`)
    }
  }

  async waitFor(script, timeoutMs = 10000, intervalMs = 100) {
    const deadline = Date.now() + timeoutMs
    let last
    for (;;) {
      last = await this.evaluate(script)
      if (isTruthyText(last)) return last
      if (Date.now() > deadline) throw new Error(`waitFor gave up after ${timeoutMs} ms: ${script}\nlast result: ${last}`)
      await sleep(intervalMs)
    }
  }

  async screenshot(file) {
    const { DISPLAY, XAUTHORITY } = this.session()
    if (!DISPLAY) throw new Error('no display to take a screenshot of')
    await mkdir(path.dirname(file), { recursive: true })
    // A grab of a busy display can take a while.
    const result = await run(IMPORT, ['-window', 'root', file], { env: { ...process.env, DISPLAY, XAUTHORITY }, timeout: 60000 })
    if (result.code !== 0) throw new Error(`screenshot failed: ${result.stderr || result.error}`)
    return file
  }

  // A screenshot once the window shows what the page last changed: the page
  // answers before the window has painted it, and under the virtual
  // display's software rendering that lags a second or two. The screen has
  // settled when two shots in a row hold the same pixels.
  async settledScreenshot(file, timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs
    let last = null
    for (;;) {
      await this.screenshot(file)
      const pixels = await run(IDENTIFY, ['-format', '%#', file])
      if (pixels.code !== 0) throw new Error(`screenshot unreadable: ${pixels.stderr || pixels.error}`)
      if (pixels.stdout === last || Date.now() > deadline) return file
      last = pixels.stdout
      await sleep(200)
    }
  }

  // Shots of the screen until `find(file)` answers something of it.
  async screenUntil(what, file, find, timeoutMs = 30000) {
    const deadline = Date.now() + timeoutMs
    for (;;) {
      await this.screenshot(file)
      const found = find(file)
      if (found) return found
      if (!this.running) throw this.failure(`the program ended (${this.exitCode}) while waiting for ${what}`)
      if (Date.now() > deadline) throw this.failure(`no ${what} on the screen within ${timeoutMs} ms`)
      await sleep(200)
    }
  }

  async topLevelWindows() {
    const { DISPLAY, XAUTHORITY } = this.session()
    const result = await run('xwininfo', ['-root', '-children'], { env: { ...process.env, DISPLAY, XAUTHORITY } })
    if (result.code !== 0) throw new Error(`xwininfo failed: ${result.stderr}`)
    const windows = []
    for (const line of result.stdout.split('\n')) {
      const match = line.match(/^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)/)
      if (match && match[2]) windows.push({ id: match[1], name: match[2], width: Number(match[3]), height: Number(match[4]) })
    }
    return windows.filter((w) => w.width > 1 && w.height > 1)
  }

  appProcesses() {
    const name = path.basename(this.bin).slice(0, 15)
    return groupMembers(this.pgid)
      .filter((p) => p.comm === name)
      .map((p) => p.pid)
  }

  webProcesses() {
    const parents = new Set(this.appProcesses())
    return processes()
      .filter((p) => parents.has(p.ppid) && p.comm.startsWith('WebKitWebProces'))
      .map((p) => p.pid)
  }

  signal(name) {
    const pids = this.appProcesses()
    if (!pids.length) throw this.failure(`no program process to send ${name} to`)
    for (const pid of pids) process.kill(pid, name)
  }

  // The program's window: the web process and GTK keep small windows of
  // their own on the display too.
  async mainWindow() {
    const windows = await this.topLevelWindows()
    if (!windows.length) throw this.failure('no window on the display')
    return windows.reduce((a, b) => (b.width * b.height > a.width * a.height ? b : a))
  }

  async closeWindow() {
    const window = await this.mainWindow()
    const { DISPLAY, XAUTHORITY } = this.session()
    const tool = path.join(path.dirname(this.bin), 'quenfel_close_window')
    const result = await run(tool, [window.id], { env: { ...process.env, DISPLAY, XAUTHORITY } })
    if (result.code !== 0) throw new Error(`closing the window failed: ${result.stderr || result.error}`)
  }

  async click(x, y) {
    const { DISPLAY, XAUTHORITY } = this.session()
    const tool = path.join(path.dirname(this.bin), 'quenfel_click')
    const result = await run(tool, [String(Math.round(x)), String(Math.round(y))], { env: { ...process.env, DISPLAY, XAUTHORITY } })
    if (result.code !== 0) throw new Error(`the click failed: ${result.stderr || result.error}`)
  }

  // ---- real input and the screen ----

  async xdotool(...args) {
    const { DISPLAY, XAUTHORITY } = this.session()
    const result = await run(XDOTOOL, args.map(String), { env: { ...process.env, DISPLAY, XAUTHORITY } })
    if (result.code !== 0) throw new Error(`xdotool ${args.join(' ')} failed: ${result.stderr || result.error}`)
    return result.stdout
  }

  async windowOrigin() {
    const window = await this.mainWindow()
    const shell = await this.xdotool('getwindowgeometry', '--shell', Number(window.id))
    const value = (name) => Number(new RegExp(`^${name}=(-?\\d+)`, 'm').exec(shell)?.[1] ?? 0)
    return { x: value('X'), y: value('Y'), id: Number(window.id) }
  }

  async box(selector, { reveal = false } = {}) {
    return this.evaluateJson(`
      const el = document.querySelector(${JSON.stringify(selector)})
      if (!el) return null
      if (${reveal}) el.scrollIntoView({ block: 'nearest', inline: 'nearest' })
      const r = el.getBoundingClientRect()
      return { left: r.left, top: r.top, width: r.width, height: r.height }`)
  }

  async #screenPoint(selector, at, reveal = false) {
    const box = await this.box(selector, { reveal })
    if (!box) throw new Error(`nothing on the page matches ${selector}`)
    const origin = await this.windowOrigin()
    const x = at ? at.x : box.width / 2
    const y = at ? at.y : box.height / 2
    return { x: Math.round(origin.x + box.left + x), y: Math.round(origin.y + box.top + y) }
  }

  async clickOn(selector, { button = 1, at = null, reveal = false } = {}) {
    const { x, y } = await this.#screenPoint(selector, at, reveal)
    await this.xdotool('mousemove', x, y, 'click', button)
  }

  async dragBy(selector, dx, dy, { at = null, steps = 8 } = {}) {
    const { x, y } = await this.#screenPoint(selector, at)
    await this.xdotool('mousemove', x, y, 'mousedown', 1)
    for (let i = 1; i <= steps; i++) {
      await this.xdotool('mousemove', Math.round(x + (dx * i) / steps), Math.round(y + (dy * i) / steps))
    }
    await this.xdotool('mouseup', 1)
  }

  async wheel(selector, clicks) {
    const { x, y } = await this.#screenPoint(selector, null)
    const button = clicks > 0 ? 5 : 4
    await this.xdotool('mousemove', x, y, 'click', '--repeat', Math.abs(clicks), '--delay', 30, button)
  }

  // Keys go to the window holding the X input focus; a bare X server gives
  // it to the window under the pointer, so the pointer is put over the
  // program's window first when it is elsewhere.
  async keys(...names) {
    const origin = await this.windowOrigin()
    const pointer = await this.xdotool('getmouselocation', '--shell')
    const over = Number(/^WINDOW=(\d+)/m.exec(pointer)?.[1] ?? 0)
    if (over !== origin.id) await this.xdotool('mousemove', origin.x + 5, origin.y + 5)
    for (const name of names) await this.xdotool('key', '--clearmodifiers', name)
  }

  async greyOf(box) {
    const origin = await this.windowOrigin()
    const dir = await tempDir('quenfel-e2e-grab-')
    const file = path.join(dir, 'screen.png')
    await this.screenshot(file)
    const crop = `${Math.round(box.width)}x${Math.round(box.height)}+${Math.round(origin.x + box.left)}+${Math.round(origin.y + box.top)}`
    const result = await run(CONVERT, [file, '-crop', crop, '+repage', '-colorspace', 'gray', '-format', '%[fx:mean]', 'info:'], { timeout: 60000 })
    rmSync(dir, { recursive: true, force: true })
    if (result.code !== 0) throw new Error(`measuring the screen failed: ${result.stderr || result.error}`)
    return Number(result.stdout)
  }

  async waitForExit(timeoutMs = 10000) {
    const ended = await Promise.race([this.#exited.then(() => true), sleep(timeoutMs).then(() => false)])
    if (!ended) throw this.failure(`the program did not end within ${timeoutMs} ms`)
    return this.exitCode
  }

  async secondLaunch(args = [], { timeoutMs = 20000, env = {}, cwd = this.dirs.work } = {}) {
    const session = this.session()
    const childEnv = { ...this.#env, ...session, ...env }
    for (const [key, value] of Object.entries(childEnv)) if (value === undefined) delete childEnv[key]
    const child = spawn(this.bin, args, { env: childEnv, cwd, detached: true, stdio: ['ignore', 'pipe', 'pipe'] })
    liveGroups.add(child.pid)
    let stdout = ''
    let stderr = ''
    child.stdout.on('data', (d) => (stdout += d))
    child.stderr.on('data', (d) => (stderr += d))
    const outcome = await new Promise((resolve) => {
      const timer = setTimeout(() => {
        killGroup(child.pid, 'SIGKILL')
        resolve({ timedOut: true })
      }, timeoutMs)
      child.on('exit', (code, signal) => {
        clearTimeout(timer)
        resolve({ code, signal })
      })
    })
    liveGroups.delete(child.pid)
    this.lastSecondLaunch = { ...outcome, stdout, stderr, pid: child.pid }
    if (outcome.timedOut) throw new Error(`second launch did not end within ${timeoutMs} ms\n${stderr}`)
    return outcome.code ?? outcome.signal
  }

  // Runs one test's checks against an app that several tests share, keeping
  // the artifacts under the test's name when they fail.
  async checked(t, fn) {
    try {
      return await fn()
    } catch (error) {
      await this.saveFailureArtifacts(t.fullName ?? t.name)
      throw error
    }
  }

  async saveFailureArtifacts(name) {
    const base = path.join(artifactsDir, safeName(name))
    await mkdir(artifactsDir, { recursive: true })
    await writeFile(`${base}.stderr.txt`, this.stderr)
    try {
      await this.screenshot(`${base}.png`)
      console.error(`e2e: screenshot saved to ${path.relative(repoRoot, base)}.png`)
    } catch (error) {
      console.error(`e2e: no screenshot: ${error.message}`)
    }
  }

  async stop() {
    if (this.#stopped) return
    this.#stopped = true
    killGroup(this.pgid, 'SIGTERM')
    const ended = await Promise.race([this.#exited.then(() => true), sleep(5000).then(() => false)])
    if (!ended) killGroup(this.pgid, 'SIGKILL')
    await this.#exited
    // Anything of the group still around (a daemon that outlived its parent).
    for (let i = 0; i < 50 && groupMembers(this.pgid).length; i++) {
      killGroup(this.pgid, i < 20 ? 'SIGTERM' : 'SIGKILL')
      await sleep(100)
    }
    liveGroups.delete(this.pgid)
    rmSync(this.dirs.root, { recursive: true, force: true })
  }
}

async function privateDirs() {
  const root = await mkdtemp(path.join(os.tmpdir(), 'quenfel-e2e-run-'))
  const dirs = {
    root,
    home: path.join(root, 'home'),
    data: path.join(root, 'xdg-data'),
    config: path.join(root, 'xdg-config'),
    cache: path.join(root, 'xdg-cache'),
    runtime: path.join(root, 'xdg-runtime'),
    session: path.join(root, 'session'),
    work: path.join(root, 'work'),
  }
  for (const [key, dir] of Object.entries(dirs)) {
    if (key !== 'root') await mkdir(dir, { recursive: true, mode: 0o700 })
  }
  return dirs
}

function programEnv(dirs, extra) {
  const env = { ...process.env }
  for (const key of ['DISPLAY', 'WAYLAND_DISPLAY', 'XAUTHORITY', 'DBUS_SESSION_BUS_ADDRESS', 'QUENFEL_DEV_URL']) delete env[key]
  Object.assign(env, {
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    QUENFEL_DEBUG: '1',
    ...extra,
  })
  for (const [key, value] of Object.entries(env)) if (value === undefined) delete env[key]
  return env
}

export async function launch({
  args = [],
  env = {},
  bin = quenfelBin(),
  name = 'launch',
  waitForBridge = true,
  busHelper = null,
  lockTimeoutMs = 600000,
  startTimeoutMs = 60000,
  cwd,
} = {}) {
  if (!existsSync(bin)) throw new Error(`program not found: ${bin} (build it, or set QUENFEL_BIN)`)
  const dirs = await privateDirs()
  const appEnv = programEnv(dirs, env)
  if (busHelper) await writeFile(path.join(dirs.session, 'bus-helper'), busHelper.map((word) => `${word}\0`).join(''))
  const child = spawn(
    'flock',
    [
      '-w', String(Math.ceil(lockTimeoutMs / 1000)), LOCK_FILE,
      'xvfb-run', '-a', '-s', SCREEN,
      'bash', path.join(here, 'session.sh'), dirs.session, bin, ...args,
    ],
    { env: appEnv, cwd: cwd ?? dirs.work, detached: true, stdio: ['ignore', 'pipe', 'pipe'] },
  )
  liveGroups.add(child.pid)
  const app = new App({ child, dirs, env: appEnv, bin })
  try {
    // The display file appears once the lock is ours and Xvfb is up.
    const lockNote = setTimeout(() => console.error('e2e: waiting for another run to free the debug port'), 3000)
    try {
      await app.waitUntil('display (the lock is held by another run?)', () => app.session().DISPLAY, lockTimeoutMs)
    } finally {
      clearTimeout(lockNote)
    }
    if (waitForBridge) {
      await app.waitUntil(
        '"debug bridge listening" line',
        () => {
          if (app.stderr.includes('debug bridge: bind failed')) {
            throw app.failure(`port ${BRIDGE_PORT} is taken by a program this harness did not start`)
          }
          return app.stderr.includes(`debug bridge listening on 127.0.0.1:${BRIDGE_PORT}`)
        },
        startTimeoutMs,
      )
      await app.waitFor('return true', startTimeoutMs)
    } else {
      const deadline = Date.now() + startTimeoutMs
      while (!(await app.topLevelWindows()).length) {
        if (!app.running) throw app.failure(`the program ended (${app.exitCode}) before showing a window`)
        if (Date.now() > deadline) throw app.failure('no window')
        await sleep(100)
      }
    }
  } catch (error) {
    await app.saveFailureArtifacts(`${name}-launch`)
    await app.stop()
    throw error
  }
  return app
}

export async function withApp(t, options, fn) {
  const name = typeof t === 'string' ? t : (t.fullName ?? t.name)
  const app = await launch({ name, ...options })
  try {
    return await fn(app)
  } catch (error) {
    await app.saveFailureArtifacts(name)
    if (app.stderr) error.message += `\n--- program's standard error ---\n${app.stderr}---`
    if (app.lastSecondLaunch) {
      const { code, signal, stderr } = app.lastSecondLaunch
      error.message += `\n--- last second launch: exit ${code ?? signal}, standard error ---\n${stderr}---`
    }
    throw error
  } finally {
    await app.stop()
  }
}
