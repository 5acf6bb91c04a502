// The program starts, shows the stored page, and a second launch hands its
// files to the running window instead of opening another.
import assert from 'node:assert/strict'
import { writeFile } from 'node:fs/promises'
import path from 'node:path'
import { test } from 'node:test'
import { PDFDocument, StandardFonts } from 'pdf-lib'
import { tempDir, withApp } from './lib/harness.mjs'

async function makePdf(file, text) {
  const pdf = await PDFDocument.create()
  const page = pdf.addPage([300, 200])
  page.drawText(text, { x: 20, y: 100, size: 18, font: await pdf.embedFont(StandardFonts.Helvetica) })
  await writeFile(file, await pdf.save())
  return file
}

test('the window shows the stored page and the root component mounted', async (t) => {
  await withApp(t, {}, async (app) => {
    assert.equal(await app.evaluate('return location.href'), 'quenfel-app://localhost/index.html')
    assert.equal(await app.evaluate("return document.querySelector('#app').children.length > 0"), 'true')
    assert.equal(await app.evaluate('return document.title'), 'Quenfel')
    const script = await app.evaluate("return document.querySelector('script[type=module]').src")
    assert.match(script, /^quenfel-app:\/\/localhost\/assets\/index-[\w-]+\.js$/)
    assert.equal(await app.evaluate("return typeof window.__QUENFEL_SHELL__.invoke === 'function'"), 'true')

    const windows = await app.topLevelWindows()
    assert.equal(windows.filter((w) => w.name === 'Quenfel').length, 1, JSON.stringify(windows))
    assert.equal(app.appProcesses().length, 1)
    assert.equal(app.stderr.match(/debug bridge listening on 127\.0\.0\.1:14310\n/g)?.length, 1, app.stderr)
  })
})

test('a second launch with a PDF exits 0 and hands the file to the running window', async (t) => {
  const dir = await tempDir()
  const pdf = await makePdf(path.join(dir, 'a.pdf'), 'second launch')
  await withApp(t, {}, async (app) => {
    await app.evaluate(`
      window.__e2eOpenFiles = []
      await window.__QUENFEL_SHELL__.listen('quenfel://open-files', (event) => window.__e2eOpenFiles.push(event.payload))
      return true`)
    const windowsBefore = await app.topLevelWindows()

    const code = await app.secondLaunch([pdf])
    assert.equal(code, 0, `second launch stderr:\n${app.lastSecondLaunch.stderr}`)

    const payloads = JSON.parse(await app.waitFor('return window.__e2eOpenFiles.length && JSON.stringify(window.__e2eOpenFiles)'))
    assert.equal(payloads.length, 1)
    assert.ok(payloads[0].some((entry) => entry.endsWith('a.pdf')), JSON.stringify(payloads))

    // Still one program and one window on the display.
    assert.deepEqual(app.appProcesses().length, 1)
    const names = (windows) => windows.map((w) => w.name).sort()
    const windowsAfter = await app.topLevelWindows()
    assert.deepEqual(names(windowsAfter), names(windowsBefore))
    assert.equal(windowsAfter.filter((w) => w.name === 'Quenfel').length, 1)
  })
})
