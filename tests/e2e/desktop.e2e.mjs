// The reader on a Linux desktop: the "system" theme follows the desktop's
// light or dark preference (a stand-in settings portal on the private bus),
// and `make install` makes it the desktop's handler for PDF files and
// quenfel:// links, whose launches bring its window forward, and takes back
// exactly that at uninstall.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { withApp, tempDir, repoRoot } from './lib/harness.mjs'
import { englishEnv as english, fixture, sleep } from './lib/fixtures.mjs'

const fakePortal = path.join(repoRoot, 'tests', 'e2e', 'lib', 'fake-portal.py')
// Debian's own python3, which has the GObject bindings.
const portalHelper = (...args) => ['/usr/bin/python3', fakePortal, ...args]

function run(file, args, env = process.env) {
  return new Promise((resolve) => {
    execFile(file, args, { env, timeout: 60000 }, (error, stdout, stderr) => {
      resolve({ code: error ? (error.code ?? 1) : 0, stdout, stderr })
    })
  })
}

// The desktop switching its preference: 0 none, 1 dark, 2 light.
async function setColorScheme(app, value) {
  const result = await run('gdbus', [
    'call', '--session', '--dest', 'org.freedesktop.portal.Desktop',
    '--object-path', '/org/freedesktop/portal/desktop',
    '--method', 'app.quenfel.test.FakePortal.SetColorScheme', String(value),
  ], { ...process.env, ...app.session() })
  assert.equal(result.code, 0, result.stderr)
}

// Page-side tests, as expressions.
const pagesInverted = `(() => {
  const q = window.__quenfel
  const ctrl = q.activeDocument()?.controller
  return Boolean(ctrl?.slots[0].canvas?.classList.contains('pv-inverted'))
})()`
const pageDrawn = `(() => {
  const q = window.__quenfel
  return Boolean(q.activeDocument()?.controller?.slots[0].canvas)
})()`
const webViewDark = `matchMedia('(prefers-color-scheme: dark)').matches`
const themeDark = `document.documentElement.classList.contains('dark')`

async function copyOf(name) {
  const file = path.join(await tempDir('quenfel-desktop-'), name)
  copyFileSync(fixture(name), file)
  return file
}

test('the system theme follows the portal\'s color-scheme, also while running', async (t) => {
  const text = await copyOf('text.pdf')
  await withApp(t, { args: [text], env: english, busHelper: portalHelper('1') }, async (app) => {
    await app.waitFor(`return ${pageDrawn}`, 30000)
    await app.waitFor(`return ${webViewDark} && ${themeDark} && ${pagesInverted}`)
    await setColorScheme(app, 2)
    await app.waitFor(`return !${webViewDark} && !${themeDark} && !${pagesInverted}`)
    await setColorScheme(app, 1)
    await app.waitFor(`return ${webViewDark} && ${themeDark} && ${pagesInverted}`)
    // A theme chosen in the settings still wins over the desktop's.
    await app.evaluate(`window.__quenfel.store.settings.theme = 'light'; return true`)
    await app.waitFor(`return !${themeDark} && !${pagesInverted}`)
  })
})

test('an older portal is read too, and "no preference" falls back to GTK\'s own dark setting', async (t) => {
  const config = await tempDir('quenfel-desktop-config-')
  mkdirSync(path.join(config, 'gtk-3.0'))
  writeFileSync(path.join(config, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-application-prefer-dark-theme=1\n')
  const env = { ...english, XDG_CONFIG_HOME: config }
  await withApp(t, { env, busHelper: portalHelper('--no-read-one', '2') }, async (app) => {
    await app.waitFor(`return Boolean(document.querySelector('.welcome'))`)
    await app.waitFor(`return !${webViewDark} && !${themeDark}`)
    await setColorScheme(app, 0)
    await app.waitFor(`return ${webViewDark} && ${themeDark}`)
    await setColorScheme(app, 2)
    await app.waitFor(`return !${webViewDark} && !${themeDark}`)
  })
})

// Every file under a folder, relative to it, with its bytes.
function tree(root) {
  const files = {}
  const walk = (dir) => {
    if (!existsSync(dir)) return
    for (const name of readdirSync(dir)) {
      const file = path.join(dir, name)
      if (statSync(file).isDirectory()) {
        files[path.relative(root, file) + '/'] = ''
        walk(file)
      } else files[path.relative(root, file)] = readFileSync(file).toString('base64')
    }
  }
  walk(root)
  return files
}

const installScript = path.join(repoRoot, 'scripts', 'desktop-install.sh')
const otherIcon = path.join(repoRoot, 'icons', '32x32.png')

// A prefix where another application is installed already: its entry, its
// icon, and the caches the prefix had, or not.
async function prefixOfAnother({ desktopCache, iconCache, ownedPath }) {
  const prefix = path.join(await tempDir('quenfel-prefix-'), 'usr')
  const apps = path.join(prefix, 'share', 'applications')
  const hicolor = path.join(prefix, 'share', 'icons', 'hicolor')
  mkdirSync(apps, { recursive: true })
  mkdirSync(path.join(hicolor, '32x32', 'apps'), { recursive: true })
  writeFileSync(path.join(apps, 'other.desktop'), '[Desktop Entry]\nType=Application\nName=Other\nExec=true %f\nIcon=other\nMimeType=text/plain;application/pdf;\n')
  // Its choices, which the reader's are merged into and taken out of again.
  writeFileSync(path.join(apps, 'mimeapps.list'), '[Default Applications]\ntext/plain=other.desktop;\napplication/pdf=other.desktop;\n\n[Added Associations]\ntext/plain=other.desktop;\n')
  copyFileSync(otherIcon, path.join(hicolor, '32x32', 'apps', 'other.png'))
  // A file of another's where the install puts one of its own.
  if (ownedPath) {
    mkdirSync(path.dirname(path.join(prefix, ownedPath)), { recursive: true })
    writeFileSync(path.join(prefix, ownedPath), 'another program\'s file\n')
  }
  if (desktopCache) assert.equal((await run('update-desktop-database', [apps])).code, 0)
  if (iconCache) assert.equal((await run('gtk-update-icon-cache', ['-q', '-t', '-f', hicolor])).code, 0)
  return { prefix, apps, hicolor }
}

// The X property of the program's window, as xprop shows it.
async function windowProperty(app, name) {
  const window = await app.mainWindow()
  const { stdout } = await run('xprop', ['-id', window.id, name], { ...process.env, ...app.session() })
  return stdout.trim()
}

async function waitForWindowProperty(app, name, expected) {
  const deadline = Date.now() + 20000
  let last
  while ((last = await windowProperty(app, name)) !== expected) {
    if (Date.now() > deadline) assert.fail(`${name}: ${last}, not ${expected}`)
    await sleep(100)
  }
}

// Both of the launch's tokens on the window: the id itself, which ends the
// launch's start-up notification, and the time of the user's click in it,
// which lets the window forward past focus-stealing prevention.
async function tokenReached(app, id) {
  // xprop escapes quotes and backslashes as JSON does.
  await waitForWindowProperty(app, '_NET_STARTUP_ID', `_NET_STARTUP_ID(UTF8_STRING) = ${JSON.stringify(id)}`)
  const time = id.match(/_TIME(\d+)$/)[1]
  await waitForWindowProperty(app, '_NET_WM_USER_TIME', `_NET_WM_USER_TIME(CARDINAL) = ${time}`)
}

const launcher = path.join(repoRoot, 'tests', 'e2e', 'lib', 'desktop-launch.py')

// The environment of a session without a desktop that xdg-open knows, and
// with no choices of the user's own (mimeapps.list) in the way.
async function genericDesktop(desktop) {
  const env = { ...desktop }
  for (const name of ['XDG_CURRENT_DESKTOP', 'XDG_SESSION_DESKTOP', 'DESKTOP_SESSION', 'GNOME_DESKTOP_SESSION_ID',
    'KDE_FULL_SESSION', 'KDE_SESSION_VERSION', 'MATE_DESKTOP_SESSION_ID', 'BROWSER']) delete env[name]
  const config = await tempDir('quenfel-desktop-config-')
  return { ...env, XDG_CONFIG_HOME: config, XDG_CONFIG_DIRS: config }
}
const tabPaths = `return JSON.stringify(window.__quenfel.store.tabs.map((t) => t.path))`
const tabsAre = (paths) => `${tabPaths} === ${JSON.stringify(JSON.stringify(paths))}`

// The desktop's default handler of a type, as GIO has it.
async function gioHandler(env, type) {
  const { stdout } = await run('gio', ['mime', type], env)
  return /^Default application for .*: (\S+)$/m.exec(stdout)?.[1]
}

// With a desktop cache in the prefix and without one (a fresh ~/.local),
// where GIO knows the reader only from the prefix's handler list.
for (const desktopCache of [true, false]) {
  const kind = desktopCache ? 'with a desktop cache' : 'without caches'
  test(`make install into a prefix ${kind} makes the reader the handler for PDF files and quenfel:// links on every desktop, and launches bring its window forward`, async (t) => {
    const { prefix, apps, hicolor } = await prefixOfAnother({ desktopCache, iconCache: false })
    const before = tree(prefix)

    const installed = await run(installScript, ['install', prefix])
    assert.equal(installed.code, 0, installed.stderr)
    const entry = path.join(apps, 'app.quenfel.desktop')
    const validation = await run('desktop-file-validate', [entry])
    assert.equal(validation.code, 0, validation.stdout + validation.stderr)
    // Unquoted, as the desktop entry rules have it for a plain path: launchers
    // that split the line themselves take quotes for part of the name.
    assert.ok(readFileSync(entry, 'utf8').includes(`\nExec=${prefix}/bin/quenfel %U\n`), readFileSync(entry, 'utf8'))
    if (desktopCache) {
      const cache = readFileSync(path.join(apps, 'mimeinfo.cache'), 'utf8')
      assert.match(cache, /^application\/pdf=(.*;)?app\.quenfel\.desktop;/m)
      assert.match(cache, /^x-scheme-handler\/quenfel=app\.quenfel\.desktop;$/m)
      assert.match(cache, /^text\/plain=other\.desktop;$/m)
    } else assert.equal(existsSync(path.join(apps, 'mimeinfo.cache')), false, 'a desktop cache was made where there was none')
    assert.ok(existsSync(path.join(hicolor, '128x128', 'apps', 'app.quenfel.png')))
    assert.equal(existsSync(path.join(hicolor, 'icon-theme.cache')), false, 'an icon cache was made where there was none')

    // Started the way the desktop starts it, a link and files reach the running
    // reader, and a launch's start-up token reaches its window.
    const [first, second, third] = [await copyOf('text.pdf'), await copyOf('image.pdf'), await copyOf('text.pdf')]
    await withApp(t, { bin: path.join(prefix, 'bin', 'quenfel'), env: english }, async (app) => {
      // The window carries its icon at the sizes a window manager draws, so a
      // task switcher needs to scale none up.
      const window = await app.mainWindow()
      const icons = await run('xprop', ['-id', window.id, '_NET_WM_ICON'], { ...process.env, ...app.session() })
      const sides = [...icons.stdout.matchAll(/Icon \((\d+) x \1\)/g)].map((m) => Number(m[1])).sort((a, b) => a - b)
      assert.deepEqual(sides, [16, 32, 48, 64, 128], icons.stderr)
      // The prefix as the user's data folder, before the system's, which
      // has an image viewer for PDF files; no choices of the user's own.
      const desktop = await genericDesktop({ ...process.env, ...app.session(), XDG_DATA_HOME: path.join(prefix, 'share'), XDG_DATA_DIRS: '/usr/share' })
      for (const type of ['application/pdf', 'x-scheme-handler/quenfel']) {
        assert.equal(await gioHandler(desktop, type), 'app.quenfel.desktop', type)
      }
      assert.equal(await gioHandler(desktop, 'text/plain'), 'other.desktop')
      const opened = await run('gio', ['open', `quenfel://open?file=${encodeURIComponent(first)}&page=2`], desktop)
      assert.equal(opened.code, 0, opened.stderr)
      await app.waitFor(tabsAre([first]), 20000)

      // A launcher that ran `gio launch` hands it the token it was given.
      const token = `quenfel-e2e-gio-${process.pid}_TIME4343`
      const launched = await run('gio', ['launch', entry, second], { ...desktop, DESKTOP_STARTUP_ID: token })
      assert.equal(launched.code, 0, launched.stderr)
      await app.waitFor(tabsAre([first, second]), 20000)
      await tokenReached(app, token)

      // A file manager makes the token itself, and only for an entry that asks
      // for start-up notification.
      const fromFileManager = await run('/usr/bin/python3', [launcher, '5353', entry, third], desktop)
      assert.equal(fromFileManager.code, 0, fromFileManager.stderr)
      const id = fromFileManager.stdout.trim()
      assert.match(id, /_TIME5353$/, 'the launcher made no start-up id for the entry')
      await app.waitFor(tabsAre([first, second, third]), 20000)
      await tokenReached(app, id)

      // xdg-open with no desktop set (a plain window manager) reads the
      // handler lists itself; under GNOME it hands over to gio, under XFCE to
      // exo-open. Each opens a file and a link.
      const tabs = [first, second, third]
      for (const session of [{}, { XDG_CURRENT_DESKTOP: 'GNOME' }, { XDG_CURRENT_DESKTOP: 'XFCE' }]) {
        const env = { ...desktop, ...session }
        const [file, linked] = [await copyOf('image.pdf'), await copyOf('text.pdf')]
        const viaFile = await run('xdg-open', [file], env)
        assert.equal(viaFile.code, 0, `${JSON.stringify(session)}: ${viaFile.stdout}${viaFile.stderr}`)
        tabs.push(file)
        await app.waitFor(tabsAre(tabs), 20000)
        const viaLink = await run('xdg-open', [`quenfel://open?file=${encodeURIComponent(linked)}&page=1`], env)
        assert.equal(viaLink.code, 0, `${JSON.stringify(session)}: ${viaLink.stdout}${viaLink.stderr}`)
        tabs.push(linked)
        await app.waitFor(tabsAre(tabs), 20000)
      }
    })

    const uninstalled = await run(installScript, ['uninstall', prefix])
    assert.equal(uninstalled.code, 0, uninstalled.stderr)
    assert.deepEqual(tree(prefix), before)
  })
}

test('install refreshes the caches a prefix has and makes none; uninstall puts back another\'s file it replaced', async () => {
  const owned = 'share/icons/hicolor/512x512/apps/app.quenfel.png'
  const { prefix, apps, hicolor } = await prefixOfAnother({ desktopCache: false, iconCache: true, ownedPath: owned })
  const before = tree(prefix)
  const iconCache = path.join(hicolor, 'icon-theme.cache')

  const installed = await run(installScript, ['install', prefix])
  assert.equal(installed.code, 0, installed.stderr)
  assert.equal(existsSync(path.join(apps, 'mimeinfo.cache')), false, 'a desktop cache was made where there was none')
  assert.ok(readFileSync(iconCache).includes('app.quenfel'), 'the icon cache was not refreshed')
  assert.deepEqual(readFileSync(path.join(prefix, owned)), readFileSync(path.join(repoRoot, 'icons', 'icon.png')))
  // Installed twice, what it replaced is still the other program's.
  assert.equal((await run(installScript, ['install', prefix])).code, 0)

  const uninstalled = await run(installScript, ['uninstall', prefix])
  assert.equal(uninstalled.code, 0, uninstalled.stderr)
  assert.deepEqual(tree(prefix), before)
})

test('uninstall refuses a manifest that names a path outside the prefix, and removes nothing then', async () => {
  const { prefix } = await prefixOfAnother({ desktopCache: true, iconCache: true })
  const outside = path.dirname(prefix)
  writeFileSync(path.join(outside, 'victim.txt'), 'not the reader\'s\n')
  mkdirSync(path.join(outside, 'elsewhere'))
  writeFileSync(path.join(outside, 'elsewhere', 'victim.txt'), 'not the reader\'s\n')
  assert.equal((await run(installScript, ['install', prefix])).code, 0)
  const manifest = path.join(prefix, 'share', 'quenfel', 'install-manifest.txt')
  const written = readFileSync(manifest, 'utf8')
  // A link inside the prefix to a folder outside it.
  symlinkSync(path.join(outside, 'elsewhere'), path.join(prefix, 'share', 'quenfel', 'elsewhere'))

  for (const line of [
    `file ${prefix}/../victim.txt`,
    `file ${prefix}/share/../../victim.txt`,
    `file ${prefix}/..`,
    `dir ${prefix}/share/quenfel/elsewhere/.`,
    `file ${prefix}/share/quenfel/elsewhere/victim.txt`,
    `file ${prefix}-other/victim.txt`,
    'file victim.txt',
  ]) {
    writeFileSync(manifest, `${line}\n${written}`)
    const installedTree = tree(outside)
    const refused = await run(installScript, ['uninstall', prefix])
    assert.notEqual(refused.code, 0, line)
    assert.match(refused.stderr, /names a path outside the prefix/, line)
    assert.deepEqual(tree(outside), installedTree, line)
  }
  writeFileSync(manifest, written)
  rmSync(path.join(prefix, 'share', 'quenfel', 'elsewhere'))
  assert.equal((await run(installScript, ['uninstall', prefix])).code, 0)
  assert.equal(readFileSync(path.join(outside, 'victim.txt'), 'utf8'), 'not the reader\'s\n')
})

test('into a prefix that did not exist no cache is made, and nothing is left after uninstall', async () => {
  const fresh = path.join(await tempDir('quenfel-prefix-'), 'fresh')
  assert.equal((await run(installScript, ['install', fresh])).code, 0)
  assert.equal(existsSync(path.join(fresh, 'share', 'applications', 'mimeinfo.cache')), false)
  assert.equal(existsSync(path.join(fresh, 'share', 'icons', 'hicolor', 'icon-theme.cache')), false)
  assert.equal((await run(installScript, ['uninstall', fresh])).code, 0)
  assert.equal(existsSync(fresh), false, JSON.stringify(Object.keys(tree(fresh))))
})
