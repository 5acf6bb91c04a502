// Browser suite: runs page modules in Debian's Chromium against the Vite dev
// server, for what needs a real engine (PDF.js's display layer does not load
// in Node).
//
//   node tests/browser/run.mjs [filter]     filter: substring of "file > test"
//
// Spec files: every tests/browser/*.spec.mjs. Each exported async function is
// one test, called as `test(page, ctx)`:
//   page  a fresh Playwright page (playwright-core), already on the blank
//         harness page tests/browser/harness.html (an empty <div id="host">,
//         the ReadableStream iterator polyfill applied), served by the dev
//         server, so `page.evaluate(async () => { const m = await
//         import('/bridge/load-pdf.js'); ... })` loads the page's own modules
//         from web/ (bare imports such as 'pdfjs-dist' and 'vue' resolved by Vite).
//         Pages share one browser profile: local storage persists across
//         tests of a run (clear what a test relies on).
//   ctx   { baseUrl, harnessUrl, fixtureDir, fixturePath(name), assert }
//         fixtureDir is a fresh folder holding the generated fixtures
//         (tests/fixtures/generated/, made first when missing), which the dev
//         server serves as WebBackend's fixture folder; tests may write in it.
//         assert is node:assert/strict.
// Spec files declare tests only by exporting them: a file that registers
// node:test suites on import would run them outside this runner's reporting.
// A test fails when it throws or runs longer than 60 s; the page's console
// errors and uncaught errors are printed with a failure. Exit status 1 when
// any test failed.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdtempSync, readdirSync, rmSync, statSync, symlinkSync } from 'node:fs'
import { createServer as createNetServer } from 'node:net'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const repoRoot = resolve(here, '..', '..')
const generatedDir = join(repoRoot, 'tests', 'fixtures', 'generated')
const TEST_TIMEOUT_MS = 60_000
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createNetServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolvePort(port))
    })
  })
}

// A private copy, so tests that save files leave the generated set alone;
// big files are linked rather than copied.
function prepareFixtures(scratch) {
  const hasFixtures = existsSync(generatedDir) && readdirSync(generatedDir).some((n) => n.endsWith('.pdf'))
  if (!hasFixtures) execFileSync(process.execPath, [join(repoRoot, 'scripts', 'make-fixtures.mjs')], { stdio: 'inherit' })
  const fixtureDir = join(scratch, 'fixtures')
  execFileSync('mkdir', ['-p', fixtureDir])
  for (const name of readdirSync(generatedDir)) {
    const from = join(generatedDir, name)
    if (!statSync(from).isFile()) continue
    if (statSync(from).size > 16 * 1024 * 1024) symlinkSync(from, join(fixtureDir, name))
    else copyFileSync(from, join(fixtureDir, name))
  }
  return fixtureDir
}

async function startDevServer(scratch, fixtureDir) {
  // The dev server's plugin reads the fixture folder when the config loads.
  process.env.QUENFEL_DEV_FIXTURES = fixtureDir
  const { createServer } = await import('vite')
  const port = await freePort()
  const server = await createServer({
    configFile: join(repoRoot, 'vite.config.js'),
    logLevel: 'warn',
    cacheDir: join(scratch, 'vite-cache'),
    clearScreen: false,
    // Other work in the tree must not reload pages mid-test.
    server: { port, strictPort: true, host: '127.0.0.1', hmr: false, watch: null },
    optimizeDeps: { include: ['vue', 'pdfjs-dist'], noDiscovery: true },
  })
  await server.listen()
  return { server, baseUrl: `http://127.0.0.1:${port}` }
}

async function collectTests(filter) {
  const files = readdirSync(here).filter((n) => n.endsWith('.spec.mjs')).sort()
  const tests = []
  for (const file of files) {
    const mod = await import(pathToFileURL(join(here, file)).href)
    for (const [name, fn] of Object.entries(mod)) {
      const label = `${file} > ${name}`
      if (typeof fn === 'function' && (!filter || label.includes(filter))) tests.push({ label, fn })
    }
  }
  return tests
}

function withTimeout(promise, ms) {
  let timer
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms`)), ms)
  })
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer))
}

async function runTest(context, ctx, test) {
  const page = await context.newPage()
  const pageLog = []
  page.on('console', (m) => m.type() === 'error' && pageLog.push(`console.error: ${m.text()}`))
  page.on('pageerror', (e) => pageLog.push(`page error: ${e.message}`))
  try {
    await page.goto(ctx.harnessUrl)
    await page.waitForFunction(() => window.__harnessReady === true)
    await withTimeout(test.fn(page, ctx), TEST_TIMEOUT_MS)
    console.log(`  ok    ${test.label}`)
    return true
  } catch (error) {
    console.log(`  FAIL  ${test.label}\n        ${String(error?.stack ?? error).replace(/\n/g, '\n        ')}`)
    for (const line of pageLog) console.log(`        ${line}`)
    return false
  } finally {
    await page.close().catch(() => {})
  }
}

async function main() {
  const filter = process.argv[2] ?? ''
  const scratch = mkdtempSync(join(tmpdir(), 'quenfel-browser-'))
  let server, context
  try {
    const tests = await collectTests(filter)
    const fixtureDir = prepareFixtures(scratch)
    const dev = await startDevServer(scratch, fixtureDir)
    server = dev.server
    const { chromium } = await import('playwright-core')
    context = await chromium.launchPersistentContext(join(scratch, 'profile'), {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: CHROMIUM_ARGS,
    })
    const ctx = {
      baseUrl: dev.baseUrl,
      harnessUrl: `${dev.baseUrl}/@fs${join(here, 'harness.html')}`,
      fixtureDir,
      fixturePath: (name) => `${fixtureDir}/${name}`,
      assert,
    }
    let failed = 0
    for (const test of tests) if (!(await runTest(context, ctx, test))) failed++
    console.log(`browser tests: ${tests.length - failed} passed, ${failed} failed`)
    return failed === 0 ? 0 : 1
  } finally {
    await context?.close().catch(() => {})
    await server?.close().catch(() => {})
    rmSync(scratch, { recursive: true, force: true })
  }
}

main().then(
  // A failure reported elsewhere in the process (exitCode set) is not masked.
  (status) => process.exit(status || process.exitCode || 0),
  (error) => {
    console.error(error)
    process.exit(1)
  },
)
