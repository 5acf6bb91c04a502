// Runs every tests/e2e/*.e2e.mjs suite, one after another (they share the
// debug bridge's port), and exits non-zero when any of them failed. The
// failing cases' reports are repeated at the end, where a log cut to its
// last lines still shows why they failed.
//   node tests/e2e/run.mjs [name-filter...]
import { spawn } from 'node:child_process'
import { existsSync, readdirSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { quenfelBin } from './lib/harness.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const filters = process.argv.slice(2)
const suites = readdirSync(here)
  .filter((file) => file.endsWith('.e2e.mjs'))
  .filter((file) => !filters.length || filters.some((f) => file.includes(f)))
  .sort()

if (!existsSync(quenfelBin())) {
  console.error(`e2e: program not found: ${quenfelBin()} (run \`make build\`, or set QUENFEL_BIN)`)
  process.exit(1)
}
if (!suites.length) {
  console.error('e2e: no suites found')
  process.exit(1)
}

// A suite's output, passed through as it comes and kept.
function runSuite(suite) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['--test', '--test-reporter=spec', path.join(here, suite)], {
      stdio: ['ignore', 'pipe', 'inherit'],
    })
    let output = ''
    child.stdout.on('data', (chunk) => {
      process.stdout.write(chunk)
      output += chunk
    })
    child.on('close', (status, signal) => resolve({ status: status ?? signal, output }))
  })
}

// The spec reporter's own summary of the failing cases, at most `limit` characters.
function failingReport(output, limit = 6000) {
  const start = output.lastIndexOf('failing tests:')
  const report = start < 0 ? output.slice(-limit) : output.slice(start)
  return report.length > limit ? `${report.slice(0, limit)}\n[...]` : report
}

const failed = []
for (const suite of suites) {
  console.log(`\n=== e2e ${suite}`)
  const { status, output } = await runSuite(suite)
  if (status !== 0) failed.push({ suite, status, report: failingReport(output) })
}

console.log('')
if (failed.length) {
  for (const { suite, report } of failed) console.error(`\n=== e2e ${suite}, again: ${report.trim()}`)
  const names = failed.map(({ suite, status }) => `${suite} (${status})`)
  console.error(`\ne2e: ${failed.length} of ${suites.length} suites failed:\n  ${names.join('\n  ')}`)
  console.error('e2e: screenshots and standard error of failed cases are in test-artifacts/e2e/')
  process.exit(1)
}
console.log(`e2e: all ${suites.length} suites passed`)
