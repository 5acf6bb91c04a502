// A document on a medium that stops answering, or answers slowly, in the real
// window: the file system under it is a FUSE mirror whose reads can be
// slowed down or stopped at will (lib/stalling-fs.py). The window answers
// throughout; a read given no answer within its bound fails its document,
// with the message for a medium that stopped answering, while another tab
// scrolls and closes under real input and the window closes at once.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile, spawn } from 'node:child_process'
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { tempDir, withApp } from './lib/harness.mjs'
import { englishEnv as env, fixture, longestAnswer } from './lib/fixtures.mjs'
import { writeLargePdf } from '../../scripts/fixtures/lib/large-pdf.mjs'
import { LETTER, newDocument, noise } from '../../scripts/fixtures/lib/pdf.mjs'

const here = path.dirname(new URL(import.meta.url).pathname)

// The mirror of `source` at a new mount point; `mode(text)` sets how its
// reads behave ("ok", "slow <bytes per second>", "hang").
async function mountStalling(t, source) {
  const root = await tempDir('quenfel-stalling-')
  const mountPoint = path.join(root, 'share')
  const modeFile = path.join(root, 'mode')
  mkdirSync(mountPoint)
  writeFileSync(modeFile, 'ok')
  const child = spawn('/usr/bin/python3', [path.join(here, 'lib', 'stalling-fs.py'), source, mountPoint, modeFile], {
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => (String(chunk).includes('ready') ? resolve() : reject(new Error(String(chunk)))))
    child.on('exit', (code) => reject(new Error(`the FUSE mirror ended (${code})`)))
  })
  const mode = (text) => writeFileSync(modeFile, text)
  t.after(async () => {
    // Reads held by the mirror answer, so nothing stays stuck in the system.
    mode('ok')
    await new Promise((resolve) => execFile('umount', ['-l', mountPoint], () => resolve()))
    child.kill('SIGTERM')
  })
  return { mountPoint, mode }
}

const tabOf = (file) => `
  const q = window.__quenfel
  const tab = q.store.tabs.find((t) => t.path === ${JSON.stringify(file)})
  const ctrl = tab && q.documentFor(tab.id)?.controller
  const session = tab && q.documentFor(tab.id)?.session`

const atRest = (file) => `${tabOf(file)}
  return Boolean(ctrl?.slots[0].rendered && tab.sidecarLocation && !ctrl.slots.some((s) => s.rendering) && !session.transport?.readsPending())`

// Real input on the program's display.
function xdotool(app, ...args) {
  const { DISPLAY, XAUTHORITY } = app.session()
  return new Promise((resolve, reject) =>
    execFile('xdotool', args, { env: { ...process.env, DISPLAY, XAUTHORITY } }, (error) => (error ? reject(error) : resolve())),
  )
}

// Moves the pointer to the middle of the element, in the window's own
// coordinates.
async function pointAt(app, selector) {
  const box = await app.evaluateJson(`const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect()
    return JSON.stringify({ x: r.left + r.width / 2, y: r.top + r.height / 2 })`)
  const window = await app.mainWindow()
  await xdotool(app, 'mousemove', '--window', window.id, String(Math.round(box.x)), String(Math.round(box.y)))
}

// The longest the page may take to answer a question. A page whose thread
// waits on the medium takes as long as the medium: more than 6 s for the
// first read of the slow case, for ever on the silent share. What is left
// under this is the machine being busy (drawing, the bridge's own queue,
// other programs: on a heavily loaded machine a page under no file load
// takes up to a few seconds now and then).
const answersWithinMs = 5000

const stalledText = (name, seconds) =>
  `${name} stopped answering: its disk or share gave no data for ${seconds} s. The pages already shown stay; open the file again to retry.`

test('a share that stops answering under an open document fails that tab within the bound; another tab scrolls and closes meanwhile, and the window closes', async (t) => {
  const source = await tempDir('quenfel-share-')
  // Past the size fetched whole while idle: its later pages are read only
  // when they are shown.
  writeLargePdf(path.join(source, 'scan.pdf'), { pages: 160 })
  const { mountPoint, mode } = await mountStalling(t, source)
  const scan = path.join(mountPoint, 'scan.pdf')
  const local = fixture('viewer-pages.pdf')
  await withApp(t, { env }, async (app) => {
    await app.evaluate(`window.__quenfel.setWatchBounds({ readMs: 3000 }); void window.__quenfel.open(${JSON.stringify(local)}); return true`)
    await app.waitFor(atRest(local), 30000, 200)
    await app.evaluate(`void window.__quenfel.open(${JSON.stringify(scan)}); return true`)
    await app.waitFor(atRest(scan), 60000, 200)
    // Its place is looked for by the file's hash once: done before the share goes quiet.
    await app.waitFor(`return Boolean(window.__quenfel.store.hashes[${JSON.stringify(scan)}])`, 60000, 200)

    mode('hang')
    const longest = await longestAnswer(app, async () => {
      await app.evaluate(`${tabOf(scan)}; ctrl.scrollToPage(150); return true`)
      await app.waitFor(`${tabOf(scan)}; return session.transport.readsPending()`, 5000, 50)
      // The other tab, by its tab in the bar, scrolled by the wheel.
      await pointAt(app, '.tabbar .tab:first-child .tab-name')
      await xdotool(app, 'click', '1')
      await app.waitFor(`${tabOf(local)}; return q.store.activeTabId === tab.id`, 3000, 50)
      await pointAt(app, `.pv-scroll:not([style*="display: none"])`)
      await xdotool(app, 'click', '--repeat', '15', '--delay', '30', '5')
      await app.waitFor(`${tabOf(local)}; return ctrl.getPosition().page > 1`, 3000, 50)
      // The stalled document fails within its bound, shown in its tab.
      await app.waitFor(`${tabOf(scan)}; return tab.docFailure`, 10000, 100)
      // The other tab closes at its close button.
      await pointAt(app, '.tabbar .tab:first-child .tab-close')
      await xdotool(app, 'click', '1')
      await app.waitFor('return window.__quenfel.store.tabs.length === 1', 3000, 50)
    })
    t.diagnostic(`longest answer while the share was silent: ${longest} ms`)
    assert.ok(longest < answersWithinMs, `the page took ${longest} ms to answer while the share was silent`)
    const shown = await app.waitFor(`return document.querySelector('.doc-failure')?.textContent ?? ''`, 3000, 100)
    assert.equal(shown, stalledText('scan.pdf', 3))

    // The read still held by the share holds up neither the window nor the
    // end of the program.
    await app.closeWindow()
    assert.equal(await app.waitForExit(10000), 0)
  })
})

test('a slow medium never freezes the window: the page answers while a document opens and its pages are read', async (t) => {
  const source = await tempDir('quenfel-slow-')
  // Three pages of text and 3 MiB of bytes no page needs: small enough to be
  // read whole at open, in pieces, each taking about two seconds here.
  const doc = await newDocument('slow')
  for (let n = 1; n <= 3; n++) doc.addPage(LETTER).drawText(`Page ${n} of a file on a slow medium.`, { x: 72, y: 700 })
  doc.context.register(doc.context.stream(noise(3 * 1048576, 7)))
  writeFileSync(path.join(source, 'small.pdf'), await doc.save())
  copyFileSync(fixture('viewer-pages.pdf'), path.join(source, 'pages.pdf'))
  const { mountPoint, mode } = await mountStalling(t, source)
  await withApp(t, { env }, async (app) => {
    mode('slow 500000')
    const longest = await longestAnswer(app, async () => {
      for (const name of ['small.pdf', 'pages.pdf']) {
        const file = path.join(mountPoint, name)
        await app.evaluate(`void window.__quenfel.open(${JSON.stringify(file)}); return true`)
        await app.waitFor(atRest(file), 60000, 200)
      }
    })
    t.diagnostic(`longest answer while reading from the slow medium: ${longest} ms`)
    assert.ok(longest < answersWithinMs, `the page took ${longest} ms to answer while reading from the slow medium`)
    const tabs = await app.evaluateJson(`return JSON.stringify(window.__quenfel.store.tabs.map((t) => [t.numPages, t.loadError, t.docFailure]))`)
    assert.deepEqual(tabs, [[3, null, null], [12, null, null]])
  })
})
