// What the end-to-end suites share besides the harness: the generated
// fixtures, an English interface, a notes file of one highlight and a plain
// sleep.
import { execFileSync } from 'node:child_process'
import { copyFileSync, existsSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { serializeSidecar } from '../../../web/annotations/sidecar.js'
import { repoRoot, tempDir } from './harness.mjs'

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

// Resolves once the tab for the path has ended its open flow and drawn a page.
export function documentReady(app, file) {
  return app.waitFor(`
    const q = window.__quenfel
    const tab = q.store.tabs.find((t) => t.path === ${JSON.stringify(file)})
    const ctrl = tab && q.documentFor(tab.id)?.controller
    return Boolean(ctrl && tab.numPages > 0 && tab.sidecarLocation && ctrl.slots.some((slot) => slot.canvas))`, 30000)
}

// The state file under the data folder once it passes the test.
export async function stateFile(dataDir, test, timeoutMs = 5000) {
  const file = path.join(dataDir, 'app.quenfel', 'state.json')
  const deadline = Date.now() + timeoutMs
  for (;;) {
    if (existsSync(file)) {
      const state = JSON.parse(readFileSync(file, 'utf8'))
      if (test(state)) return state
    }
    if (Date.now() > deadline) throw new Error(`state file never matched: ${existsSync(file) ? readFileSync(file, 'utf8') : '(none)'}`)
    await sleep(100)
  }
}

// Copies of fixtures in a folder of their own: [source name, copy name].
export async function fixtureCopies(...pairs) {
  const dir = await tempDir('quenfel-copies-')
  return pairs.map(([from, to = from]) => {
    const file = path.join(dir, to)
    copyFileSync(fixture(from), file)
    return file
  })
}

// The labels an English interface writes into a sidecar.
export const englishSidecarLabels = { annotations: 'Annotations', highlight: 'Highlight', jumpBack: 'Jump to source' }

// The text of a notes file for `pdf` that holds one highlight without a
// note, of `text` on `page` (found again by its text alone), as an English
// interface writes it.
export function oneHighlightNotes(pdf, { id, page, text, color }) {
  return serializeSidecar({
    meta: { version: 1, pdfName: path.basename(pdf) },
    annotations: [{ id, anchor: { page, quads: [], pre: '', post: '', text }, excerpt: text, note: '', color }],
  }, pdf, englishSidecarLabels)
}

// That notes file, written where the reader looks for it: beside the PDF.
export function writeOneHighlightNotes(pdf, highlight) {
  writeFileSync(pdf.replace(/\.pdf$/, '.annotations.md'), oneHighlightNotes(pdf, highlight))
}

// From now on the page keeps the id of every highlight that starts to
// flash in window.__flashes (a flash is over within two seconds).
export function watchFlashes(app) {
  return app.evaluate(`
    window.__flashes = []
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.target.classList?.contains('pv-hl-flash')) window.__flashes.push(r.target.getAttribute('data-annot'))
      }
    }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class'] })
    return 'watching'`)
}

// Asks the page a trivial question over and over while `during` runs and
// answers the longest wait for an answer, in ms.
export async function longestAnswer(app, during) {
  let longest = 0
  let done = false
  const asking = (async () => {
    while (!done) {
      const started = Date.now()
      await app.evaluate('return 1')
      longest = Math.max(longest, Date.now() - started)
      await sleep(50)
    }
  })()
  try {
    await during()
  } finally {
    done = true
    await asking
  }
  return longest
}
