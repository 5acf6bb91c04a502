// The reader on a Linux desktop: the "system" theme follows the desktop's
// light or dark preference (a stand-in settings portal on the private bus),
// and `make install` makes it the desktop's handler for PDF files and
// quenfel:// links.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { withApp, tempDir, repoRoot } from './lib/harness.mjs'
import { englishEnv as english, fixture } from './lib/fixtures.mjs'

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
  const ctrl = q.controllers.get(q.store.activeTabId)
  return Boolean(ctrl?.slots[0].canvas?.classList.contains('pv-inverted'))
})()`
const pageDrawn = `(() => {
  const q = window.__quenfel
  return Boolean(q.controllers.get(q.store.activeTabId)?.slots[0].canvas)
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

// Every file under a folder, relative to it, with its contents.
function tree(root) {
  const files = {}
  const walk = (dir) => {
    if (!existsSync(dir)) return
    for (const name of readdirSync(dir)) {
      const file = path.join(dir, name)
      if (statSync(file).isDirectory()) {
        files[path.relative(root, file) + '/'] = ''
        walk(file)
      } else files[path.relative(root, file)] = readFileSync(file, 'utf8')
    }
  }
  walk(root)
  return files
}

const installScript = path.join(repoRoot, 'scripts', 'desktop-install.sh')

test('make install registers the reader for PDF files and quenfel:// links; uninstall takes back exactly that', async (t) => {
  // A prefix where another application is already installed.
  const prefix = path.join(await tempDir('quenfel-prefix-'), 'usr')
  const apps = path.join(prefix, 'share', 'applications')
  mkdirSync(apps, { recursive: true })
  mkdirSync(path.join(prefix, 'share', 'icons', 'hicolor'), { recursive: true })
  writeFileSync(path.join(apps, 'other.desktop'), '[Desktop Entry]\nType=Application\nName=Other\nExec=other %f\nMimeType=text/plain;\n')
  assert.equal((await run('update-desktop-database', [apps])).code, 0)
  const before = tree(prefix)

  const installed = await run(installScript, ['install', prefix])
  assert.equal(installed.code, 0, installed.stderr)
  const entry = path.join(apps, 'app.quenfel.desktop')
  const validation = await run('desktop-file-validate', [entry])
  assert.equal(validation.code, 0, validation.stdout + validation.stderr)
  assert.match(readFileSync(entry, 'utf8'), new RegExp(`\nExec="${prefix}/bin/quenfel" %U\n`))
  const cache = readFileSync(path.join(apps, 'mimeinfo.cache'), 'utf8')
  assert.match(cache, /^application\/pdf=app\.quenfel\.desktop;$/m)
  assert.match(cache, /^x-scheme-handler\/quenfel=app\.quenfel\.desktop;$/m)
  assert.match(cache, /^text\/plain=other\.desktop;$/m)
  assert.ok(existsSync(path.join(prefix, 'share', 'icons', 'hicolor', '128x128', 'apps', 'app.quenfel.png')))

  // Started the way the desktop starts it, a link and a file reach the running reader.
  const [first, second] = [await copyOf('text.pdf'), await copyOf('image.pdf')]
  await withApp(t, { bin: path.join(prefix, 'bin', 'quenfel'), env: english }, async (app) => {
    const desktop = { ...process.env, ...app.session(), XDG_DATA_HOME: path.join(prefix, 'share'), XDG_DATA_DIRS: '/usr/share' }
    for (const type of ['application/pdf', 'x-scheme-handler/quenfel']) {
      const mime = await run('gio', ['mime', type], desktop)
      assert.match(mime.stdout, /Registered applications:\n(\s+\S+\n)*\s+app\.quenfel\.desktop\n/, `${type}: ${mime.stdout}`)
    }
    const tabPaths = `return JSON.stringify(window.__quenfel.store.tabs.map((t) => t.path))`
    const opened = await run('gio', ['open', `quenfel://open?file=${encodeURIComponent(first)}&page=2`], desktop)
    assert.equal(opened.code, 0, opened.stderr)
    await app.waitFor(`${tabPaths} === ${JSON.stringify(JSON.stringify([first]))}`, 20000)
    const launched = await run('gio', ['launch', entry, second], desktop)
    assert.equal(launched.code, 0, launched.stderr)
    await app.waitFor(`${tabPaths} === ${JSON.stringify(JSON.stringify([first, second]))}`, 20000)
  })

  const uninstalled = await run(installScript, ['uninstall', prefix])
  assert.equal(uninstalled.code, 0, uninstalled.stderr)
  assert.deepEqual(tree(prefix), before)

  // Into a prefix that did not exist, and out again: nothing is left.
  const fresh = path.join(await tempDir('quenfel-prefix-'), 'fresh')
  assert.equal((await run(installScript, ['install', fresh])).code, 0)
  assert.ok(existsSync(path.join(fresh, 'share', 'applications', 'mimeinfo.cache')))
  assert.equal((await run(installScript, ['uninstall', fresh])).code, 0)
  assert.equal(existsSync(fresh), false, JSON.stringify(Object.keys(tree(fresh))))
})
