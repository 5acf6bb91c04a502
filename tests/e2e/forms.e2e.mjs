// Forms, export and printing in the real window: a filled form saved as a
// copy and the Markdown export both reach the disk through save_pdf_bytes
// (the save dialog answers a chosen path: it cannot be driven in Xvfb), and a
// print prepares its page images, asks the shell to print and keeps them in
// the page while the system's print dialog is open.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import { copyFileSync, existsSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { withApp, tempDir } from './lib/harness.mjs'
import { englishEnv as env, fixture, sleep } from './lib/fixtures.mjs'



async function copyOf(name) {
  const dir = await tempDir('quenfel-forms-')
  const file = path.join(dir, name)
  copyFileSync(fixture(name), file)
  return { dir, file }
}

const activeParts = `
  const q = window.__quenfel
  const tab = q.store.tabs.find((t) => t.id === q.store.activeTabId)
  const ctrl = q.activeDocument()?.controller
  const doc = q.activeDocument()?.doc
  const session = q.activeDocument()?.session
`

const firstPageDrawn = `${activeParts}
  return Boolean(tab && tab.sidecarLocation && ctrl && ctrl.slots[0]?.rendered)`

// The save dialog answers `dest` (or null); every other command goes to the
// shell. The page's backend is the one the annotation managers use.
function answerSaveDialogWith(dest) {
  return `
    const backend = window.__quenfel.activeDocument().manager.backend
    backend.realInvoke ??= backend.invoke
    backend.saveDialogs = []
    backend.invoke = (command, args, options) => {
      if (command !== 'plugin:dialog|save') return backend.realInvoke(command, args, options)
      backend.saveDialogs.push(args.options)
      return Promise.resolve(${JSON.stringify(dest)})
    }`
}

const toastText = `return document.querySelector('.toast')?.textContent ?? ''`

async function fieldValuesOf(file) {
  const pdfjs = await import('pdfjs-dist/legacy/build/pdf.mjs')
  const doc = await pdfjs.getDocument({ data: new Uint8Array(readFileSync(file)), verbosity: 0 }).promise
  const widgets = await (await doc.getPage(1)).getAnnotations()
  await doc.destroy()
  return Object.fromEntries(widgets.map((w) => [w.fieldName, w.fieldValue]))
}

test('a filled form is saved as a copy and the opened file stays as it was', async (t) => {
  const { dir, file } = await copyOf('form.pdf')
  const original = readFileSync(file)
  const dest = path.join(dir, 'chosen', '..', 'form-copy.pdf')
  await withApp(t, { args: [file], env }, async (app) => {
    await app.waitFor(firstPageDrawn, 30000)
    const before = await app.evaluateJson(`${activeParts}
      return { dirty: tab.formsDirty, button: !!document.querySelector('.save-filled') }`)
    assert.deepEqual(before, { dirty: false, button: false })

    // PDF.js's text control stores its value on "input".
    await app.evaluate(`
      const input = document.querySelector('.pv-page .annotationLayer .textWidgetAnnotation input')
      input.focus()
      input.value = 'Grace Hopper'
      input.dispatchEvent(new Event('input', { bubbles: true }))`)
    await app.waitFor(`return !!document.querySelector('.save-filled')`)

    await app.evaluate(answerSaveDialogWith(dest))
    await app.evaluate(`document.querySelector('.save-filled').click()`)
    const toast = await app.waitFor(toastText)
    assert.equal(toast, 'Saved: form-copy.pdf')
    const dialog = await app.evaluateJson(`return window.__quenfel.activeDocument().manager.backend.saveDialogs`)
    assert.equal(dialog[0].defaultPath, 'form-filled.pdf')
    assert.deepEqual(dialog[0].filters, [{ name: 'PDF', extensions: ['pdf'] }])

    assert.deepEqual(await fieldValuesOf(path.join(dir, 'form-copy.pdf')), { name: 'Grace Hopper', agree: 'Off' })
    assert.deepEqual(readFileSync(file), original)
    // The flag stays, so the button stays for further saves.
    assert.equal(await app.evaluate(`${activeParts} return tab.formsDirty`), 'true')
  })
})

test('the Markdown export is written where the save dialog points, and a failed write says why', async (t) => {
  const { dir, file } = await copyOf('outline.pdf')
  const dest = path.join(dir, 'export.md')
  await withApp(t, { args: [file], env }, async (app) => {
    await app.waitFor(firstPageDrawn, 30000)
    await app.evaluate(answerSaveDialogWith(dest))
    await app.evaluate(`await window.__quenfel.exportMd()`)
    assert.equal(await app.waitFor(toastText), 'Exported: export.md')
    const dialog = await app.evaluateJson(`return window.__quenfel.activeDocument().manager.backend.saveDialogs`)
    assert.equal(dialog[0].defaultPath, 'outline.md')
    assert.deepEqual(dialog[0].filters, [{ name: 'Markdown', extensions: ['md'] }])

    const text = readFileSync(dest, 'utf8')
    assert.match(text, /^# outline\n\n> Source: outline\.pdf · Pages: 3 · Exported: \d{4}-\d\d-\d\d \d\d:\d\d\n\n/)
    assert.ok(
      text.endsWith('## Chapter 3\n\n<!-- Page 3 / p.3 -->\nChapter 3 starts here.\n'),
      JSON.stringify(text.slice(-120)),
    )
    assert.ok(text.includes('## Chapter 1\n\n### Section 1.1\n\n<!-- Page 1 / p.1 -->\n'), text)

    // A destination whose parent is a regular file cannot be written.
    await app.evaluate(answerSaveDialogWith(path.join(file, 'export.md')))
    await app.evaluate(`await window.__quenfel.exportMd()`)
    const failure = await app.waitFor(`const text = document.querySelector('.toast')?.textContent ?? ''
      return text.startsWith('Export failed') && text`)
    assert.match(failure, /^Export failed: Saving failed: .*Not a directory \(os error 20\)/)

    // Cancelling the dialog writes nothing and says nothing.
    await app.waitFor(`return !document.querySelector('.toast')`)
    await app.evaluate(answerSaveDialogWith(null))
    const quiet = await app.evaluate(`
      await window.__quenfel.exportMd()
      await new Promise((r) => setTimeout(r, 300))
      return document.querySelector('.toast')?.textContent ?? 'none'`)
    assert.equal(quiet, 'none')
  })
})

test('printing puts one page image per page into the overlay and keeps it while the print dialog is open', async (t) => {
  const { file } = await copyOf('outline.pdf')
  await withApp(t, { args: [file], env }, async (app) => {
    await app.waitFor(firstPageDrawn, 30000)
    const windowsBefore = (await app.topLevelWindows()).length
    // print_webview answers null before the dialog shows; printDocument then
    // resolves and the overlay waits for the shell to report the end.
    const printed = await app.evaluateJson(`${activeParts}
      const outcome = await window.__quenfel.printDocument(session).then(() => 'ok', (e) => 'failed: ' + e)
      const images = [...document.querySelectorAll('.print-overlay img')]
      return {
        outcome,
        sizes: images.map((img) => [img.naturalWidth, img.naturalHeight]),
        printMode: document.documentElement.classList.contains('print-mode'),
        onScreen: getComputedStyle(document.querySelector('.print-overlay')).display,
      }`)
    assert.deepEqual(printed, {
      outcome: 'ok',
      sizes: [[1275, 1650], [1275, 1650], [1275, 1650]],
      printMode: true,
      onScreen: 'none',
    })

    // The dialog opens on the loop after the answer; the overlay outlives it.
    const deadline = Date.now() + 15000
    while ((await app.topLevelWindows()).length <= windowsBefore && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 200))
    }
    assert.ok((await app.topLevelWindows()).length > windowsBefore, 'no print dialog appeared')
    assert.equal(await app.evaluate(`return document.querySelectorAll('.print-overlay img').length`), '3')
  })
})

// Clicks at display coordinates through the X test extension (there is no
// window manager in Xvfb, so pointer and keys go to the window underneath).
const xClicker = `
import ctypes, sys, time
x = ctypes.cdll.LoadLibrary('libX11.so.6')
t = ctypes.cdll.LoadLibrary('libXtst.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XFlush.argtypes = [ctypes.c_void_p]
t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
d = x.XOpenDisplay(None)
if not d:
    sys.exit('cannot open the display')
for point in sys.argv[1:]:
    px, py = map(int, point.split(','))
    t.XTestFakeMotionEvent(d, -1, px, py, 0)
    t.XTestFakeButtonEvent(d, 1, 1, 0)
    t.XTestFakeButtonEvent(d, 1, 0, 0)
    x.XFlush(d)
    time.sleep(0.4)
`

const canClick = spawnSync('python3', ['-c', "import ctypes; ctypes.cdll.LoadLibrary('libXtst.so.6')"]).status === 0

async function clickAt(app, points) {
  const { DISPLAY, XAUTHORITY } = app.session()
  const args = points.map(([x, y]) => `${Math.round(x)},${Math.round(y)}`)
  execFileSync('python3', ['-c', xClicker, ...args], { env: { ...process.env, DISPLAY, XAUTHORITY } })
}

async function printDialog(app) {
  const deadline = Date.now() + 15000
  for (;;) {
    const { DISPLAY, XAUTHORITY } = app.session()
    const tree = execFileSync('xwininfo', ['-root', '-children'], { env: { ...process.env, DISPLAY, XAUTHORITY } })
    const m = tree.toString().match(/"Print": \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/)
    if (m) {
      const [width, height, x, y] = m.slice(1).map(Number)
      return { width, height, x, y }
    }
    if (Date.now() > deadline) throw new Error('no print dialog appeared')
    await sleep(200)
  }
}

async function printDialogGone(app) {
  const deadline = Date.now() + 15000
  while ((await app.topLevelWindows()).some((w) => w.name === 'Print')) {
    if (Date.now() > deadline) throw new Error('the print dialog stayed open')
    await sleep(200)
  }
}

const overlayState = `return {
  images: document.querySelectorAll('.print-overlay img').length,
  printMode: document.documentElement.classList.contains('print-mode'),
}`

// Starts a print with the script and answers the dialog: the only printer
// here is "Print to File", writing output.pdf into the working folder; once
// it is chosen, Print (the right-hand button) is enabled. Answers the file
// once the overlay has gone.
async function printToFile(app, startPrint) {
  await app.evaluate(startPrint)
  const dialog = await printDialog(app)
  await clickAt(app, [[dialog.x + 80, dialog.y + 86]])
  await clickAt(app, [[dialog.x + dialog.width - 56, dialog.y + dialog.height - 30]])
  await printDialogGone(app)
  const output = path.join(app.dirs.work, 'output.pdf')
  const deadline = Date.now() + 20000
  while (!existsSync(output) && Date.now() < deadline) await sleep(200)
  await app.waitFor(`const s = (() => { ${overlayState} })(); return s.images === 0 && !s.printMode`)
  return output
}

test('a print to file holds the page images alone, and the overlay goes when the print has ended', { skip: !canClick && 'python3 with libXtst is needed to answer the print dialog' }, async (t) => {
  const { file } = await copyOf('outline.pdf')
  await withApp(t, { args: [file], env }, async (app) => {
    await app.waitFor(firstPageDrawn, 30000)
    const startPrint = `${activeParts} await window.__quenfel.printDocument(session); return true`

    // Cancelled: the shell reports the end at once.
    await app.evaluate(startPrint)
    const dialog = await printDialog(app)
    assert.deepEqual(await app.evaluateJson(overlayState), { images: 3, printMode: true })
    // Cancel is the left one of the two buttons at the dialog's bottom right.
    await clickAt(app, [[dialog.x + dialog.width - 130, dialog.y + dialog.height - 30]])
    await printDialogGone(app)
    await app.waitFor(`const s = (() => { ${overlayState} })(); return s.images === 0 && !s.printMode`)

    // Printed to a file.
    const output = await printToFile(app, startPrint)

    const info = execFileSync('pdfinfo', [output]).toString()
    assert.match(info, /^Pages:\s+3$/m)
    const images = execFileSync('pdfimages', ['-list', output]).toString().trim().split('\n').slice(2)
    assert.deepEqual(images.map((line) => line.trim().split(/\s+/).slice(0, 5)), [
      ['1', '0', 'image', '1275', '1650'],
      ['2', '1', 'image', '1275', '1650'],
      ['3', '2', 'image', '1275', '1650'],
    ])
    // Nothing of the window itself is printed: no text besides the images.
    assert.equal(execFileSync('pdftotext', [output, '-']).toString().trim(), '')
  })
})

// Grey levels of page 1 of a PDF, rendered small: { width, height, at(x, y) }.
function greyPixels(pdf) {
  const prefix = pdf.replace(/\.pdf$/, '-sheet')
  execFileSync('pdftoppm', ['-r', '20', '-gray', '-f', '1', '-l', '1', '-singlefile', pdf, prefix])
  const bytes = readFileSync(`${prefix}.pgm`)
  // P5 <width> <height> <max> then one byte per pixel
  const header = bytes.toString('latin1', 0, 40).match(/^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/)
  const [width, height] = [Number(header[1]), Number(header[2])]
  const data = bytes.subarray(header[0].length)
  return { width, height, at: (x, y) => data[y * width + x] }
}

test('a print in the dark theme leaves the sheet white where the page image does not reach', { skip: !canClick && 'python3 with libXtst is needed to answer the print dialog' }, async (t) => {
  const { file } = await copyOf('wide.pdf')
  await withApp(t, { args: [file], env }, async (app) => {
    await app.waitFor(firstPageDrawn, 30000)
    await app.evaluate(`window.__quenfel.store.settings.theme = 'dark'`)
    await app.waitFor(`return document.documentElement.classList.contains('dark')`)
    const output = await printToFile(app, `${activeParts} await window.__quenfel.printDocument(session); return true`)

    const sheet = greyPixels(output)
    // The 2:1 page image fills the sheet's width and less than its upper
    // half; everything from 60 % of the sheet's height down is bare paper.
    const bare = []
    for (let y = Math.ceil(sheet.height * 0.6); y < sheet.height; y++) {
      for (let x = 0; x < sheet.width; x++) bare.push(sheet.at(x, y))
    }
    assert.ok(bare.length > 0)
    assert.equal(Math.min(...bare), 255, 'the uncovered part of the sheet is not white')
    // The image itself is there: its white page holds dark text.
    const top = []
    for (let y = 0; y < sheet.height * 0.3; y++) for (let x = 0; x < sheet.width; x++) top.push(sheet.at(x, y))
    assert.ok(Math.min(...top) < 128, 'no page image at the top of the sheet')
  })
})
