// Generates every fixture the suites need into tests/fixtures/generated/:
// each module in scripts/fixtures/ exports `make(outDir)` for its own files.
import { mkdirSync, readdirSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const outDir = join(here, '..', 'tests', 'fixtures', 'generated')
mkdirSync(outDir, { recursive: true })

for (const file of readdirSync(join(here, 'fixtures')).sort()) {
  if (!file.endsWith('.mjs')) continue
  const mod = await import(pathToFileURL(join(here, 'fixtures', file)).href)
  await mod.make(outDir)
}
