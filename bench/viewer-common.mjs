// Shared by the viewer benchmarks: the big fixture and the program to run.
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { quenfelBin, repoRoot } from '../tests/e2e/lib/harness.mjs'

export async function bigFixture() {
  const dir = path.join(repoRoot, 'tests', 'fixtures', 'generated')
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

// Resident memory in KiB of the program's web processes (WebKit's page
// process runs the page, PDF.js's worker included).
export function webProcessRss(pgid) {
  let total = 0
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const close = stat.lastIndexOf(')')
      const comm = stat.slice(stat.indexOf('(') + 1, close)
      const fields = stat.slice(close + 2).split(' ')
      if (Number(fields[2]) !== pgid || !comm.startsWith('WebKitWebProces')) continue
      const rss = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${entry}/status`, 'utf8'))
      if (rss) total += Number(rss[1])
    } catch {
      // the process ended meanwhile
    }
  }
  return total
}

// The page's URL of PDF.js's worker script as the page build stored it.
export function workerScriptUrl() {
  const name = readdirSync(path.join(repoRoot, 'dist', 'assets')).find((n) => /^pdf\.worker.*\.js$/.test(n))
  if (!name) throw new Error('no PDF.js worker in dist/assets (run `make build`)')
  return `/assets/${name}`
}
