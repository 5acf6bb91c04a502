// Runs every tests/e2e/*.e2e.mjs suite, one after another (they share the
// debug bridge's port), and exits non-zero when any of them failed.
//   node tests/e2e/run.mjs [name-filter...]
import { spawnSync } from 'node:child_process'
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

const failed = []
for (const suite of suites) {
  console.log(`\n=== e2e ${suite}`)
  const result = spawnSync(process.execPath, ['--test', '--test-reporter=spec', path.join(here, suite)], {
    stdio: 'inherit',
  })
  if (result.status !== 0) failed.push(`${suite} (${result.status ?? result.signal})`)
}

console.log('')
if (failed.length) {
  console.error(`e2e: ${failed.length} of ${suites.length} suites failed:\n  ${failed.join('\n  ')}`)
  console.error('e2e: screenshots and standard error of failed cases are in test-artifacts/e2e/')
  process.exit(1)
}
console.log(`e2e: all ${suites.length} suites passed`)
