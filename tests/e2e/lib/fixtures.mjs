// What the end-to-end suites share besides the harness: the generated
// fixtures, an English interface and a plain sleep.
import { execFileSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import path from 'node:path'
import { repoRoot } from './harness.mjs'

export const generated = path.join(repoRoot, 'tests', 'fixtures', 'generated')

// The interface language follows the system's; runs with this environment
// read English.
export const englishEnv = { LANGUAGE: 'en', LANG: 'C.UTF-8', LC_ALL: undefined, LC_MESSAGES: undefined }

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// The path of a generated fixture, generating them all when it is missing.
export function fixture(name) {
  if (!existsSync(path.join(generated, name))) {
    execFileSync(process.execPath, [path.join(repoRoot, 'scripts', 'make-fixtures.mjs')], { stdio: 'inherit' })
  }
  return path.join(generated, name)
}
