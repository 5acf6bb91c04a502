// Memory while scrolling a large document from its first page to its last in
// the real window: the web process's resident memory once the document is
// open and the reader at rest (PDF.js has fetched the rest of a file up to
// the idle-fetch bound by then and keeps it; the bytes the web process has
// read are printed), and the peak while scrolling.
//   QUENFEL_BIG_FIXTURE=1 node bench/viewer-memory.mjs   (makes the fixture once)
//   node bench/viewer-memory.mjs <file.pdf>              (any other document)
import { launch } from '../tests/e2e/lib/harness.mjs'
import { statSync } from 'node:fs'
import { bigFixture, programMissing, webProcessBytesRead, webProcessRss } from './viewer-common.mjs'

const fixture = process.argv[2] ?? (await bigFixture())
if (!fixture || programMissing()) process.exit(0)

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`

const app = await launch({ name: 'bench-viewer-memory', args: [fixture] })
try {
  await app.waitFor(`
    const ctrl = window.__quenfel.activeDocument()?.controller
    return !!ctrl && !!ctrl.slots[0] && ctrl.slots[0].rendered`, 120000)
  // The reader at rest after the open: the pages around page 1 drawn and the
  // worker for the next document started (a couple of seconds after an open).
  await app.waitFor(`
    const ctrl = window.__quenfel.activeDocument()?.controller
    return !ctrl.slots.some((s) => s.rendering)`, 60000)
  await sleep(3000)
  const afterOpen = webProcessRss(app.pgid)
  if (!afterOpen) throw new Error('no web process found in the program\'s process group')
  console.log(`  web process after open: ${mib(afterOpen)}, bytes read ${mib(webProcessBytesRead(app.pgid) / 1024)} ` +
    `of the file's ${mib(statSync(fixture).size / 1024)}`)

  // The page scrolls on its own, one page per step, two frames apart, and
  // lets every twentieth step finish drawing; the benchmark samples memory
  // meanwhile.
  await app.evaluate(`
    const ctrl = window.__quenfel.activeDocument()?.controller
    window.__benchScroll = { page: 1, done: false }
    ;(async () => {
      const frame = () => new Promise((r) => requestAnimationFrame(r))
      for (let p = 1; p <= ctrl.numPages; p++) {
        ctrl.scrollToPage(p)
        await frame()
        await frame()
        if (p % 20 === 0) while (ctrl.slots.some((s) => s.rendering)) await frame()
        window.__benchScroll.page = p
      }
      window.__benchScroll.done = true
    })()
    return true`)
  let peak = afterOpen
  let lastReport = Date.now()
  for (;;) {
    peak = Math.max(peak, webProcessRss(app.pgid))
    if (Date.now() - lastReport > 10000) {
      lastReport = Date.now()
      console.log(`  ... page ${await app.evaluate('return window.__benchScroll.page')}, peak so far ${mib(peak)}`)
    }
    if ((await app.evaluate('return window.__benchScroll.done')) === 'true') break
    await sleep(200)
  }
  const drawn = await app.evaluate(`
    const ctrl = window.__quenfel.activeDocument()?.controller
    return ctrl.slots.filter((s) => s.canvas).length`)
  console.log(`viewer-memory ${fixture.slice(fixture.lastIndexOf('/') + 1)}: web process after open ${mib(afterOpen)}, peak while scrolling ${mib(peak)}, ` +
    `ratio ${(peak / afterOpen).toFixed(2)} (target <= 1.5); pages holding canvases at the end: ${drawn}`)
} finally {
  await app.stop()
}
