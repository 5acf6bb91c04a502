// Shared by the viewer benchmarks: the big fixture and the program to run.
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { quenfelBin, repoRoot } from '../tests/e2e/lib/harness.mjs'

const fixtureDir = path.join(repoRoot, 'tests', 'fixtures', 'generated')

// The paper and the book, made when missing.
export async function benchDocuments() {
  const { make } = await import('../scripts/fixtures/bench.mjs')
  await make(fixtureDir)
  return {
    paper: path.join(fixtureDir, 'bench-paper.pdf'),
    book: path.join(fixtureDir, 'bench-book.pdf'),
  }
}

export async function bigFixture() {
  const dir = fixtureDir
  const file = path.join(dir, 'viewer-big.pdf')
  if (existsSync(file)) return file
  if (process.env.QUENFEL_BIG_FIXTURE !== '1') {
    console.log('viewer benchmarks skipped: set QUENFEL_BIG_FIXTURE=1 to make the 2,000 page fixture')
    return null
  }
  const { make } = await import('../scripts/fixtures/viewer.mjs')
  await make(dir)
  return file
}

export function programMissing() {
  if (existsSync(quenfelBin())) return false
  console.log(`viewer benchmarks skipped: program not found: ${quenfelBin()} (build it, or set QUENFEL_BIN)`)
  return true
}

// The program's web processes (WebKit's page process runs the page, PDF.js's
// worker included), by the process group the program leads.
function webProcesses(pgid) {
  const pids = []
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const close = stat.lastIndexOf(')')
      const comm = stat.slice(stat.indexOf('(') + 1, close)
      const fields = stat.slice(close + 2).split(' ')
      if (Number(fields[2]) === pgid && comm.startsWith('WebKitWebProces')) pids.push(entry)
    } catch {
      // the process ended meanwhile
    }
  }
  return pids
}

// Sums a figure read from each web process's /proc file (0 for one that ended).
function sumOver(pgid, file, pattern) {
  let total = 0
  for (const pid of webProcesses(pgid)) {
    try {
      const match = pattern.exec(readFileSync(`/proc/${pid}/${file}`, 'utf8'))
      if (match) total += Number(match[1])
    } catch {
      // the process ended meanwhile
    }
  }
  return total
}

// Resident memory in KiB of the program's web processes.
export function webProcessRss(pgid) {
  return sumOver(pgid, 'status', /VmRSS:\s+(\d+) kB/)
}

// Bytes the program's web processes have read from files (the PDF's bytes
// are read inside the page's process).
export function webProcessBytesRead(pgid) {
  return sumOver(pgid, 'io', /rchar: (\d+)/)
}

// The page's URL of PDF.js's worker script as the page build stored it.
export function workerScriptUrl() {
  const name = readdirSync(path.join(repoRoot, 'dist', 'assets')).find((n) => /^pdf\.worker.*\.js$/.test(n))
  if (!name) throw new Error('no PDF.js worker in dist/assets (run `make build`)')
  return `/assets/${name}`
}

// Runs an async script body in the page and answers its value. A bridge call
// answers within 20 s, so longer page work runs in the background and is
// polled for.
export async function runInPage(app, script, timeoutMs = 180000) {
  await app.evaluate(`
    window.__bench = null
    ;(async () => { ${script} })().then(
      (value) => { window.__bench = { value } },
      (error) => { window.__bench = { error: String(error) } })
    return true`)
  const answer = JSON.parse(await app.waitFor('return window.__bench && JSON.stringify(window.__bench)', timeoutMs, 200))
  if (answer.error) throw new Error(answer.error)
  return answer.value
}

// The loader's own PDF.js options without the range transport, as page
// script text inside a getDocument({ data, ... }) call.
export const loaderOptions = `
    cMapUrl: '/pdfjs/cmaps/',
    cMapPacked: true,
    standardFontDataUrl: '/pdfjs/standard_fonts/',
    wasmUrl: '/pdfjs/wasm/',`

// Page script closing every tab through the tab bar, as a user does;
// answers whether all views went.
export const closeTabs = `
  const q = window.__quenfel
  const views = () => q.store.tabs.filter((t) => q.documentFor(t.id)?.controller).length
  for (const button of document.querySelectorAll('.tab-close')) button.click()
  for (let i = 0; i < 100 && views(); i++) await new Promise((r) => setTimeout(r, 50))
  return views() === 0`

export const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)]
