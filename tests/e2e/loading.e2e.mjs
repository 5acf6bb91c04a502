// What a user sees when a document cannot be read to the end, in the real
// window: a document whose worker has long been silent says it is still
// working, stops when the user says so and keeps the pages it drew, and what
// it is asked for fails at once; a heavy page is drawn in the end; a large file at
// rest has been read only where its shown pages are; a file replaced on disk
// stops being read and says so, and opening it again shows the new version;
// a file over 4 GiB is refused with a clear message.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { copyFileSync, renameSync, truncateSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { tempDir, withApp } from './lib/harness.mjs'
import { englishEnv as env, fixture, generated } from './lib/fixtures.mjs'
import { webProcessBytesRead } from '../../bench/viewer-common.mjs'
import { writeLargePdf } from '../../scripts/fixtures/lib/large-pdf.mjs'

const tabOf = (file) => `
  const q = window.__quenfel
  const tab = q.store.tabs.find((t) => t.path === ${JSON.stringify(file)})
  const ctrl = tab && q.documentFor(tab.id)?.controller
  const session = tab && q.documentFor(tab.id)?.session`

const failureShown = `return document.querySelector('.doc-failure')?.textContent ?? ''`

const noticeShown = `const notice = document.querySelector('.doc-silent')
  return notice ? JSON.stringify({ text: notice.firstChild.textContent.trim(), stop: notice.querySelector('button').textContent }) : ''`
const stoppedText =
  'This document stopped responding. The pages already shown stay; close this tab and open the file again to retry.'

test('a document whose worker gets stuck says it is still working, stops on Stop keeping the pages it drew, and fails what it is asked for at once', async (t) => {
  fixture('text.pdf')
  const file = path.join(generated, 'broken', 'loop-on-page-3.pdf')
  await withApp(t, { env }, async (app) => {
    await app.evaluate(`window.__quenfel.setWatchBounds({ silenceMs: 2000 }); void window.__quenfel.open(${JSON.stringify(file)}); return true`)
    await app.waitFor(`${tabOf(file)}; return Boolean(ctrl?.slots[0].canvas)`, 15000)
    // The worker's silence bound: the tab says so, and nothing is ended.
    const notice = JSON.parse(await app.waitFor(noticeShown, 15000, 100))
    assert.deepEqual(notice, { text: 'Still working…', stop: 'Stop' })
    // The box lies over no control of the window but its own button.
    const covered = await app.evaluateJson(`const box = document.querySelector('.doc-silent').getBoundingClientRect()
      const overlaps = (r) => r.width > 0 && r.left < box.right && box.left < r.right && r.top < box.bottom && box.top < r.bottom
      return JSON.stringify([...document.querySelectorAll('button, input, select, .hint, .tab')]
        .filter((el) => !el.closest('.doc-silent') && overlaps(el.getBoundingClientRect()))
        .map((el) => el.className || el.tagName))`)
    assert.deepEqual(covered, [])
    assert.equal(await app.evaluate(`${tabOf(file)}; return String(session.ended)`), 'false')
    await app.evaluate(`document.querySelector('.doc-silent button').click(); return true`)
    assert.equal(await app.waitFor(failureShown, 5000, 100), stoppedText)
    assert.equal(await app.evaluate(`return String(document.querySelector('.doc-silent') === null)`), 'true')
    const page1 = await app.evaluateJson(`${tabOf(file)}
      const canvas = ctrl.slots[0].canvas
      return JSON.stringify({ connected: canvas.isConnected, width: canvas.width, stale: ctrl.slots[2].canvas === null, ended: session.ended })`)
    assert.deepEqual(page1, { connected: true, width: page1.width, stale: true, ended: true })
    assert.ok(page1.width > 0)

    // The export asks the stuck document for its pages' text: it fails at
    // once with the message rather than waiting on the worker.
    await app.evaluate(`void window.__quenfel.exportMd(); return true`)
    const toast = await app.waitFor(`return document.querySelector('.toast')?.textContent ?? ''`, 5000, 100)
    assert.equal(toast, `Export failed: ${stoppedText}`)
  })
})

// A page that makes PDF.js loop while it allocates grows the web process
// for as long as it is silent. With the share of available memory it may
// fall to raised to all of it (the machine here has memory to spare), that
// growth alone ends the document as stuck, long before the stuck bound; the
// pages it drew stay.
test('a looping page that keeps the process growing is ended as stuck when memory runs low, keeping the pages it drew', async (t) => {
  fixture('text.pdf')
  const file = path.join(generated, 'broken', 'loop-on-page-3.pdf')
  await withApp(t, { env }, async (app) => {
    await app.evaluate(`window.__quenfel.setWatchBounds({ silenceMs: 1000, stuckMs: 600000, lowMemoryShare: 1 })
      void window.__quenfel.open(${JSON.stringify(file)}); return true`)
    await app.waitFor(`${tabOf(file)}; return Boolean(ctrl?.slots[0].canvas)`, 15000)
    assert.equal(await app.waitFor(`return document.querySelector('.doc-failure[role="alert"]')?.textContent ?? ''`, 60000, 200), stoppedText)
    const kept = await app.evaluateJson(`${tabOf(file)}
      return JSON.stringify({ connected: ctrl.slots[0].canvas.isConnected, ended: session.ended })`)
    assert.deepEqual(kept, { connected: true, ended: true })
  })
})

// Heavy but sound pages keep the worker silent for seconds, past the lowered
// silence bound: the tab says it is still working while they are drawn, and
// they are drawn in the end. Only a silence of the much longer bound ends a
// worker unasked.
test('a heavy page is drawn in the end, the tab saying it is still working meanwhile', async (t) => {
  fixture('text.pdf')
  await withApp(t, { env }, async (app) => {
    await app.evaluate(`window.__quenfel.setWatchBounds({ silenceMs: 1000 }); return true`)
    for (const name of ['big-shading.pdf', 'big-image.pdf']) {
      const file = fixture(`heavy/${name}`)
      await app.evaluate(`
        window.__e2eSilent = false
        clearInterval(window.__e2eLook)
        window.__e2eLook = setInterval(() => { window.__e2eSilent ||= Boolean(document.querySelector('.doc-silent')) }, 50)
        void window.__quenfel.open(${JSON.stringify(file)}); return true`)
      const drawn = await app.waitFor(`${tabOf(file)}
        if (!ctrl?.slots[0].rendered) return ''
        return JSON.stringify({ failure: tab.docFailure, ended: session.ended, notice: Boolean(document.querySelector('.doc-silent')) })`, 240000, 250)
      assert.deepEqual(JSON.parse(drawn), { failure: null, ended: false, notice: false }, name)
      if (name === 'big-shading.pdf') assert.equal(await app.evaluate(`return String(window.__e2eSilent)`), 'true', name)
    }
  })
})

// Opens the file and answers how many bytes the web process read until the
// document was at rest: its first page drawn, nothing drawing, no read waiting.
async function bytesReadOpening(app, file) {
  const before = webProcessBytesRead(app.pgid)
  await app.evaluate(`void window.__quenfel.open(${JSON.stringify(file)}); return true`)
  await app.waitFor(`${tabOf(file)}; return Boolean(ctrl?.slots[0].rendered && tab.sidecarLocation)`, 30000)
  await app.waitFor(`${tabOf(file)}
    return !ctrl.slots.some((s) => s.rendering) && !session.transport.readsPending()`, 30000, 250)
  return webProcessBytesRead(app.pgid) - before
}

test('a large file at rest has been read only around its shown pages; replaced on disk, it stops being read and opens anew as the new version', async (t) => {
  const dir = await tempDir()
  const big = path.join(dir, 'scan.pdf')
  const size = writeLargePdf(big, { pages: 300 })
  assert.ok(size > 300 * 1048576 * 0.99)
  await withApp(t, { env }, async (app) => {
    const read = await bytesReadOpening(app, big)
    assert.ok(read < size / 10, `the web process read ${read} bytes of the file's ${size}`)

    // Replaced by another file (as a download finishing or a LaTeX run
    // does): the next read the document needs finds the other version.
    const replacement = path.join(dir, 'replacement.pdf')
    copyFileSync(fixture('text.pdf'), replacement)
    renameSync(replacement, big)
    await app.evaluate(`${tabOf(big)}; ctrl.scrollToPage(300); return true`)
    const shown = await app.waitFor(failureShown, 20000, 200)
    assert.equal(shown, 'scan.pdf changed on disk, so reading it stopped. Open it again to see the new version.')
    // Never a page drawn from the other file's bytes.
    assert.equal(await app.evaluate(`${tabOf(big)}; return String(ctrl.slots[299].canvas === null)`), 'true')

    await app.evaluate(`void window.__quenfel.open(${JSON.stringify(big)}); return true`)
    await app.waitFor(`${tabOf(big)}; return Boolean(ctrl?.slots[0].rendered)`, 15000)
    assert.deepEqual(
      await app.evaluateJson(`${tabOf(big)}
        return JSON.stringify({ tabs: q.store.tabs.length, pages: tab.numPages, failure: tab.docFailure, shown: !document.querySelector('.doc-failure') })`),
      { tabs: 1, pages: 5, failure: null, shown: true },
    )
  })
})

// Above the idle-fetch bound a file is read in small chunks: its open looks
// at every page dictionary, here each one beside its page's picture, and
// reads tens of MiB of the file's 300, not the whole of it.
test('a large file with each page beside its picture is read only in part at open', async (t) => {
  const dir = await tempDir()
  const big = path.join(dir, 'interleaved.pdf')
  const size = writeLargePdf(big, { pages: 300, beside: true })
  await withApp(t, { env }, async (app) => {
    const read = await bytesReadOpening(app, big)
    assert.ok(read < 64 * 1048576, `the web process read ${read} bytes of the file's ${size}`)
  })
})

test('a file over 4 GiB is refused with a message that says why', async (t) => {
  const dir = await tempDir()
  const huge = path.join(dir, 'huge.pdf')
  writeFileSync(huge, '%PDF-1.7\n')
  truncateSync(huge, 5 * 1024 * 1048576)
  await withApp(t, { env }, async (app) => {
    await app.evaluate(`void window.__quenfel.open(${JSON.stringify(huge)}); return true`)
    const text = await app.waitFor(`${tabOf(huge)}; return tab?.loadError ?? ''`, 10000)
    assert.equal(text, 'huge.pdf is larger than 4 GiB and cannot be opened.')
  })
})
