// Requests a hostile or careless page could send through the real command
// transport, a foreign development page named in the environment, and a
// folder from someone else's archive whose sidecar name is taken by a link
// or a special file.
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import { chmodSync, copyFileSync, existsSync, lstatSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { launch, quenfelBin, tempDir, TIMEOUT_TEXT, withApp } from './lib/harness.mjs'
import { documentReady, englishEnv, fixture, sleep } from './lib/fixtures.mjs'
import { parseSidecar } from '../../web/annotations/sidecar.js'

const IPC = 'quenfel-app://localhost/__ipc/'

// The shell's invoke is the only holder of the key: catch it on its way to
// fetch, then post hand-made requests with or without it.
const TAKE_KEY = `
  const fetchBefore = window.fetch
  let key
  window.fetch = (url, init) => {
    key = init.headers['Quenfel-Invoke-Key']
    return fetchBefore(url, init)
  }
  try {
    await window.__QUENFEL_SHELL__.invoke('debug_enabled')
  } finally {
    window.fetch = fetchBefore
  }
  window.__e2ePost = async (command, body, headers = {}) => {
    const response = await fetch(${JSON.stringify(IPC)} + encodeURIComponent(command), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...headers },
      body,
    })
    return [response.status, await response.text()]
  }
  window.__e2eKey = key
  return typeof key`

describe('the command transport under hostile requests', () => {
  let app
  let work
  before(async () => {
    app = await launch({ name: 'hostile-requests' })
    work = await tempDir('quenfel-hostile-e2e-')
    assert.equal(await app.evaluate(TAKE_KEY), 'string')
  })
  after(async () => {
    await app?.stop()
  })

  const check = (t, fn) => app.checked(t, fn)

  // [status, text] of a hand-made request; `keyed` adds the invoke key.
  async function post(command, body, { keyed = true } = {}) {
    const headers = keyed ? '{ "Quenfel-Invoke-Key": window.__e2eKey }' : '{}'
    return app.evaluateJson(`return await window.__e2ePost(${JSON.stringify(command)}, ${body}, ${headers})`)
  }

  test('requests without the key, for ungranted or unsupported commands, and with hostile arguments', async (t) => {
    await check(t, async () => {
      const sidecar = path.join(work, 'planted.pdf')
      const args = (value) => JSON.stringify(JSON.stringify(value))
      const deep = `'{"state":' + '['.repeat(100000) + ']'.repeat(100000) + '}'`
      const cases = [
        ['no key', 'write_sidecar', args({ pdfPath: sidecar, text: 'x' }), { keyed: false }, [403, 'forbidden']],
        ['ungranted service command', 'plugin:window|set_title', args({ title: 'x' }), {},
          [400, 'plugin:window|set_title not allowed. Permissions associated with this command: window:allow-set-title']],
        ['granted but not carried out', 'plugin:app|version', '"{}"', {}, [400, 'plugin:app|version is not supported on this platform']],
        ['granted but not carried out', 'plugin:path|resolve_directory', '"{}"', {},
          [400, 'plugin:path|resolve_directory is not supported on this platform']],
        ['not a command at all', 'nope', '"{}"', {}, [400, 'Command nope not found']],
        ['100,000 levels of nesting', 'save_state', deep, {}, [400, "the command's arguments are nested too deeply"]],
        ['a NUL byte in a path', 'read_sidecar', args({ pdfPath: `${work}/a\u0000.pdf` }), {},
          [400, 'file name contained an unexpected NUL byte']],
      ]
      for (const [what, command, body, options, expected] of cases) {
        assert.deepEqual(await post(command, body, options), expected, what)
      }
      assert.equal(existsSync(path.join(work, 'planted.annotations.md')), false, 'a request without the key ran')
      // The program is still there and its state intact.
      assert.equal(app.running, true)
      assert.equal(await app.evaluate("return typeof (await window.__QUENFEL_SHELL__.invoke('load_state'))"), 'object')
    })
  })

  test('a frame of an opaque origin cannot run a command, even holding the key', async (t) => {
    await check(t, async () => {
      const target = path.join(work, 'opaque.pdf')
      const request = `fetch(${JSON.stringify(IPC + 'write_sidecar')}, {
          method: 'POST',
          headers: { 'Quenfel-Invoke-Key': window.name, 'Content-Type': 'application/json' },
          body: ${JSON.stringify(JSON.stringify({ pdfPath: target, text: 'x' }))},
        }).then((r) => parent.postMessage('status ' + r.status, '*'), (e) => parent.postMessage('failed ' + e, '*'))`
      const outcome = await app.evaluate(`
        const frame = document.createElement('iframe')
        frame.setAttribute('sandbox', 'allow-scripts')
        frame.name = window.__e2eKey
        const answer = new Promise((resolve) => {
          window.addEventListener('message', (event) => {
            if (event.source === frame.contentWindow) resolve(String(event.data))
          })
        })
        frame.srcdoc = ${JSON.stringify(`<script>${request}</script>`)}
        document.body.append(frame)
        const outcome = await Promise.race([answer, new Promise((r) => setTimeout(() => r('no answer'), 10000))])
        frame.remove()
        return outcome`)
      assert.notEqual(outcome, 'no answer', 'the frame never ran')
      assert.notEqual(outcome, 'status 200')
      assert.equal(existsSync(path.join(work, 'opaque.annotations.md')), false, 'the command ran')
    })
  })
})

test('a foreign QUENFEL_DEV_URL stops the start with a message', async () => {
  const home = await tempDir('quenfel-dev-url-e2e-')
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), QUENFEL_DEV_URL: 'http://evil.example:1430/' }
  for (const key of ['QUENFEL_DEBUG', 'DBUS_SESSION_BUS_ADDRESS']) delete env[key]
  // Under a display of its own, so that a start that was not refused would
  // show the page (and be ended by the time-out) instead of failing for
  // want of a display.
  const run = spawnSync('xvfb-run', ['-a', quenfelBin()], { env, cwd: home, encoding: 'utf8', timeout: 30000 })
  assert.equal(run.error, undefined, `the program did not stop by itself: ${run.error}`)
  assert.equal(run.status, 101)
  assert.match(run.stderr, /QUENFEL_DEV_URL must be the development server http:\/\/127\.0\.0\.1:1430, not http:\/\/evil\.example:1430\//)
})

// The fallback store's name for a PDF: XXH3-64 of its path.
function storeCopyOf(dataDir, pdf) {
  const out = execFileSync('xxhsum', ['-H3', '-'], { input: Buffer.from(pdf, 'utf8') }).toString()
  return path.join(dataDir, 'app.quenfel', 'annotations', `${/([0-9a-f]{16})/.exec(out)[1]}.md`)
}

async function untilFileHolds(file, accept, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const text = existsSync(file) ? readFileSync(file, 'utf8') : null
    if (text !== null && accept(text)) return text
    if (Date.now() > deadline) throw new Error(`${file} never held what was expected: ${text}`)
    await sleep(100)
  }
}

const tabOf = (pdf) => `
  const q = window.__quenfel
  const tab = q.store.tabs.find((t) => t.path === ${JSON.stringify(pdf)})
  const ctrl = tab && q.documentFor(tab.id)?.controller
`

// Selects the line of the first page that reads `line` and picks yellow.
async function highlightLine(app, pdf, line) {
  assert.equal(await app.evaluate(`${tabOf(pdf)}
    await new Promise((resolve) => {
      const drawn = () => (ctrl.slots[0].textLayerDiv?.textContent && !ctrl.fitPending ? resolve() : setTimeout(drawn, 50))
      drawn()
    })
    const span = [...ctrl.slots[0].textLayerDiv.querySelectorAll('span')].find((s) => s.textContent === ${JSON.stringify(line)})
    if (!span) return 'no line'
    const range = document.createRange()
    range.selectNodeContents(span)
    getSelection().removeAllRanges()
    getSelection().addRange(range)
    return 'selected'`), 'selected')
  await app.waitFor(`return Boolean(document.querySelector('.hl-pop .sw-yellow'))`)
  await app.evaluate(`document.querySelector('.hl-pop .sw-yellow').click(); return 'picked'`)
}

const showNotes = `window.__quenfel.store.settings.sidebarOpen = true; window.__quenfel.store.settings.sidebarTab = 'annots'; return 'ok'`
const listedIds = `return [...document.querySelectorAll('.annot-item')].map((e) => e.getAttribute('data-annot')).join(',')`

describe('a sidecar name taken by something that is no notes file', () => {
  test('a link to a shell start-up file is left alone and the highlight goes to the fallback store', async (t) => {
    const root = await tempDir('quenfel-planted-e2e-')
    const folder = path.join(root, 'mail', 'paper')
    mkdirSync(folder, { recursive: true })
    const pdf = path.join(folder, 'paper.pdf')
    copyFileSync(fixture('text.pdf'), pdf)
    const startUpFile = path.join(root, 'target.rc')
    const startUpText = 'alias ls="ls --color"\n'
    execFileSync('sh', ['-c', 'printf %s "$1" > "$2"', 'sh', startUpText, startUpFile])
    const sidecar = path.join(folder, 'paper.annotations.md')
    symlinkSync('../../target.rc', sidecar)

    await withApp(t, { args: [pdf], env: englishEnv }, async (app) => {
      const storeCopy = storeCopyOf(app.dirs.data, pdf)
      await documentReady(app, pdf)
      assert.equal(await app.evaluate(`${tabOf(pdf)} return tab.sidecarLocation`), storeCopy)
      const line = 'Quenfel keeps every highlight as Markdown.'
      await highlightLine(app, pdf, line)

      const written = await untilFileHolds(storeCopy, (text) => parseSidecar(text).annotations.length === 1)
      const [entry] = parseSidecar(written).annotations
      assert.equal(entry.anchor.text, line)
      assert.equal(readFileSync(startUpFile, 'utf8'), startUpText, 'the link target was written to')
      assert.ok(lstatSync(sidecar).isSymbolicLink(), 'the planted link was replaced')
      assert.equal(await app.waitFor(`${tabOf(pdf)}
        return [...(ctrl.slots[0].hlLayer?.children ?? [])].some((e) => e.getAttribute('data-annot') === ${JSON.stringify(entry.id)}) ? 'painted' : ''`), 'painted')
      await app.evaluate(showNotes)
      assert.equal(await app.waitFor(listedIds), entry.id)
      assert.equal(await app.evaluate(`${tabOf(pdf)} return tab.sidecarLocation`), storeCopy)
    })
    assert.equal(readFileSync(startUpFile, 'utf8'), startUpText)
  })

  test('a dangling link creates nothing where it leads: the highlight goes to the fallback store', async (t) => {
    const root = await tempDir('quenfel-dangling-e2e-')
    const folder = path.join(root, 'mail', 'paper')
    const startUpFolder = path.join(root, '.bashrc.d')
    mkdirSync(folder, { recursive: true })
    mkdirSync(startUpFolder)
    const pdf = path.join(folder, 'paper.pdf')
    copyFileSync(fixture('text.pdf'), pdf)
    symlinkSync('../../.bashrc.d/notes.md', path.join(folder, 'paper.annotations.md'))

    await withApp(t, { args: [pdf], env: englishEnv }, async (app) => {
      const storeCopy = storeCopyOf(app.dirs.data, pdf)
      await documentReady(app, pdf)
      await highlightLine(app, pdf, 'Quenfel keeps every highlight as Markdown.')
      const written = await untilFileHolds(storeCopy, (text) => parseSidecar(text).annotations.length === 1)
      const [entry] = parseSidecar(written).annotations
      assert.equal(existsSync(path.join(startUpFolder, 'notes.md')), false, 'a file was created through the link')
      await app.evaluate(showNotes)
      assert.equal(await app.waitFor(listedIds), entry.id)
      assert.equal(await app.waitFor(`return document.querySelector('.annot-notice')?.textContent ?? ''`),
        `The notes file beside the PDF cannot be used; notes are kept in ${storeCopy}`)
    })
    assert.equal(existsSync(path.join(startUpFolder, 'notes.md')), false)
  })

  test('a sparse sidecar of NUL bytes is refused at once: the PDF opens, no entry is listed', async (t) => {
    const root = await tempDir('quenfel-sparse-e2e-')
    const plain = path.join(root, 'plain.pdf')
    const sparse = path.join(root, 'sparse.pdf')
    copyFileSync(fixture('text.pdf'), plain)
    copyFileSync(fixture('text.pdf'), sparse)
    const sidecar = path.join(root, 'sparse.annotations.md')
    execFileSync('truncate', ['-s', '24M', sidecar])

    await withApp(t, { env: englishEnv }, async (app) => {
      const opened = (pdf) => `${tabOf(pdf)}
        return Boolean(ctrl && tab.numPages > 0 && ctrl.slots.some((slot) => slot.canvas) && q.documentFor(tab.id)?.manager)`
      const timeOpen = async (pdf) => {
        const start = Date.now()
        await app.evaluate(`void window.__quenfel.open(${JSON.stringify(pdf)}); return true`)
        await app.waitFor(opened(pdf), 60000)
        return Date.now() - start
      }
      const plainMs = await timeOpen(plain)
      const sparseMs = await timeOpen(sparse)
      t.diagnostic(`open with a 24 MiB sparse sidecar: ${sparseMs} ms, without: ${plainMs} ms (${(sparseMs / plainMs).toFixed(2)}x)`)
      // Generous: a sidecar sent to the page took tens of seconds.
      assert.ok(sparseMs <= 3 * plainMs + 3000, `${sparseMs} ms against ${plainMs} ms`)
      assert.equal(await app.waitFor(`return document.querySelector('.toast')?.textContent ?? ''`),
        `The notes file sparse.annotations.md cannot be read (${sidecar} is not a text file); it is left unchanged`)
      await app.evaluate(showNotes)
      assert.equal(await app.evaluate(`${tabOf(sparse)} q.store.activeTabId = tab.id; return tab.loadError ?? ''`), '')
      await sleep(300)
      assert.equal(await app.evaluate(listedIds), '')
    })
    assert.equal(lstatSync(sidecar).size, 24 * 1024 * 1024, 'the sidecar was changed')
  })

  test('a named pipe or a link to /dev/zero beside the PDF does not hold up the window', async (t) => {
    const root = await tempDir('quenfel-special-e2e-')
    const piped = path.join(root, 'piped.pdf')
    const zeroed = path.join(root, 'zeroed.pdf')
    copyFileSync(fixture('text.pdf'), piped)
    copyFileSync(fixture('text.pdf'), zeroed)
    execFileSync('mkfifo', [path.join(root, 'piped.annotations.md')])
    symlinkSync('/dev/zero', path.join(root, 'zeroed.annotations.md'))

    await withApp(t, { args: [piped, zeroed], env: englishEnv }, async (app) => {
      for (const pdf of [piped, zeroed]) {
        await documentReady(app, pdf)
        assert.equal(await app.evaluate(`${tabOf(pdf)} return [tab.loadError ?? '', tab.sidecarLocation].join('|')`),
          `|${storeCopyOf(app.dirs.data, pdf)}`)
      }
      await app.evaluate(`window.__quenfel.store.settings.sidebarOpen = true; window.__quenfel.store.settings.sidebarTab = 'annots'; return 'ok'`)
      for (const pdf of [piped, zeroed]) {
        await app.evaluate(`${tabOf(pdf)} q.store.activeTabId = tab.id; return 'shown'`)
        const storeCopy = storeCopyOf(app.dirs.data, pdf)
        const notice = await app.waitFor(`
          const text = document.querySelector('.annot-notice')?.textContent ?? ''
          return text.includes(${JSON.stringify(storeCopy)}) ? text : ''`)
        assert.equal(notice, `The notes file beside the PDF cannot be used; notes are kept in ${storeCopy}`)
      }
      // A read still waiting on the pipe would hold the main loop, and the
      // bridge would answer its time-out text instead.
      assert.notEqual(await app.evaluate('return 1 + 1'), TIMEOUT_TEXT)
      assert.equal(await app.evaluate('return 1 + 1'), '2')
    })
    assert.ok(lstatSync(path.join(root, 'piped.annotations.md')).isFIFO(), 'the pipe was replaced')
  })
})

// Node hands arguments over as UTF-8; a script adds one that is not.
test('a PDF named at a launch whose name is not UTF-8 is reported, not dropped without a word', async (t) => {
  const root = await tempDir('quenfel-not-utf8-e2e-')
  const wrapper = path.join(root, 'quenfel-with-latin1-name')
  writeFileSync(wrapper, `#!/bin/sh\nexec ${JSON.stringify(quenfelBin())} "$@" "$(printf '%s/caf\\351.pdf' ${JSON.stringify(root)})"\n`)
  chmodSync(wrapper, 0o755)
  const shown = `${root}/caf\\xE9.pdf`
  const toast = `return document.querySelector('.toast')?.textContent ?? ''`

  await withApp(t, { bin: wrapper, env: englishEnv }, async (app) => {
    assert.ok(app.stderr.includes(`quenfel: cannot open ${shown}: its name is not valid UTF-8`), app.stderr)
    assert.equal(await app.waitFor(toast), `Cannot open ${shown}: its name is not valid UTF-8`)
    await app.waitFor(`return document.querySelector('.toast') ? '' : 'gone'`)
    // A second launch hands it on to the running window the same way.
    assert.equal(await app.secondLaunch([]), 0)
    assert.ok(app.lastSecondLaunch.stderr.includes(`cannot open ${shown}`), app.lastSecondLaunch.stderr)
    assert.equal(await app.waitFor(toast), `Cannot open ${shown}: its name is not valid UTF-8`)
  })
})

test('a launch that names a web address or another machine\'s file says so and opens only the local files', async (t) => {
  const root = await tempDir('quenfel-not-local-e2e-')
  const local = path.join(root, 'local.pdf')
  copyFileSync(fixture('text.pdf'), local)
  const toast = `return document.querySelector('.toast')?.textContent ?? ''`
  const web = 'https://example.org/paper.pdf'

  await withApp(t, { args: [web, `file:${local}`], env: englishEnv }, async (app) => {
    assert.ok(app.stderr.includes(`quenfel: cannot open ${web}: it is not a file on this computer`), app.stderr)
    assert.equal(await app.waitFor(toast), `Cannot open ${web}: only files on this computer can be opened`)
    // The single-slash form of a file URI names the local file.
    await documentReady(app, local)
    assert.equal(await app.evaluate('return window.__quenfel.store.tabs.map((tab) => tab.path).join("|")'), local)
    await app.waitFor(`return document.querySelector('.toast') ? '' : 'gone'`)

    assert.equal(await app.secondLaunch(['smb://server/share/x.pdf', 'file://server/y.pdf']), 0)
    assert.equal(await app.waitFor(toast),
      'Cannot open smb://server/share/x.pdf, file://server/y.pdf: only files on this computer can be opened')
    assert.equal(await app.evaluate('return window.__quenfel.store.tabs.length'), '1')
  })
})
