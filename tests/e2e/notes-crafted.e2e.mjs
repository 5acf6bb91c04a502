// A notes file of a few megabytes crafted to be slow to read: five million
// empty lines inside one entry. A fallback copy of it is in use and the file
// beside the PDF was changed by another editor since, so every read of the
// notes merges the three texts (the file, the copy and the base the copy
// was made from). Switching back to its tab by a real click reads them
// again; meanwhile the window answers the debug bridge within the bound the
// other suites use, takes a real key and shows its effect on the screen.
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { test } from 'node:test'
import { tempDir, withApp } from './lib/harness.mjs'
import { englishEnv, englishSidecarLabels, fixture, longestAnswer, sleep } from './lib/fixtures.mjs'
import { serializeSidecar } from '../../web/annotations/sidecar.js'

const canType = spawnSync('sh', ['-c', 'command -v xdotool']).status === 0

// The longest the page may take to answer a question on this machine while
// it works (the same bound as the suite of a medium that stops answering);
// a page held by a read of the notes takes as long as the read.
const answersWithinMs = 5000

// The store names a file's copies by the XXH3-64 of its path.
function xxh3Hex(text) {
  const out = execFileSync('xxhsum', ['-H3', '-'], { input: Buffer.from(text, 'utf8') }).toString()
  return /([0-9a-f]{16})/.exec(out)[1]
}

const entry = (id, note) => ({
  id, note, excerpt: `passage ${id}`, color: 'yellow', createdAt: '',
  anchor: { page: 1, quads: [], pre: '', post: '', text: `passage ${id}` },
})

// The notes as the copy was made from them, with the run of empty lines
// between the first entry's note and its back link.
function craftedBase(pdf) {
  const text = serializeSidecar({
    meta: { version: 1, pdfName: 'crafted.pdf' },
    annotations: [entry('aaaaaa', 'first'), entry('bbbbbb', 'second'), entry('cccccc', 'third')],
  }, pdf, englishSidecarLabels)
  return text.replace('first\n', 'first\n' + '\n'.repeat(5_000_000))
}

// The mean grey of the box on the screen once `shows` holds for it (the
// window paints a moment after the page has changed).
async function greyUntil(app, box, shows, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const grey = await app.greyOf(box)
    if (shows(grey)) return grey
    if (Date.now() > deadline) assert.fail(`the screen never showed what was expected there (grey ${grey})`)
    await sleep(250)
  }
}

// The notes listed for the file, as [id, note] pairs, in `notes`.
const notesOf = (file) => `
  const q = window.__quenfel
  const tab = q.store.tabs.find((t) => t.path === ${JSON.stringify(file)})
  const manager = tab && q.documentFor(tab.id)?.manager
  const notes = JSON.stringify(manager ? manager.annotations.map((a) => [a.id, a.note]) : null)`

const isActive = (file) => `
  const q = window.__quenfel
  return q.store.tabs.find((t) => t.id === q.store.activeTabId)?.path === ${JSON.stringify(file)}`

test('a 5 MB notes file of empty lines merged with its fallback copy on every read: the window answers and takes real input', { skip: !canType && 'xdotool is needed for real input' }, async (t) => {
  const dir = await tempDir('quenfel-crafted-')
  const pdf = path.join(dir, 'crafted.pdf')
  const other = path.join(dir, 'other.pdf')
  copyFileSync(fixture('text.pdf'), pdf)
  copyFileSync(fixture('sidebar-long.pdf'), other)
  const sidecar = path.join(dir, 'crafted.annotations.md')
  const base = craftedBase(pdf)
  writeFileSync(sidecar, base.replace('third\n', 'third, edited elsewhere\n'))
  // The copy the reader wrote while the folder could not be written, and
  // the text beside the PDF it was made from.
  const data = path.join(dir, 'data')
  const store = path.join(data, 'app.quenfel', 'annotations')
  mkdirSync(store, { recursive: true })
  const copy = path.join(store, `${xxh3Hex(pdf)}.md`)
  writeFileSync(copy, base.replace('second\n', 'second, from the copy\n'))
  writeFileSync(`${copy}.base`, base)
  writeFileSync(path.join(data, 'app.quenfel', 'state.json'),
    JSON.stringify({ settings: { sidebarOpen: true, sidebarTab: 'annots' }, recents: [], positions: {}, hashes: {} }))

  await withApp(t, { args: [pdf, other], env: { ...englishEnv, XDG_DATA_HOME: data } }, async (app) => {
    // Each side's change stands: the copy's in the second entry, the other
    // editor's in the third.
    const merged = (third) => `${notesOf(pdf)}
      return notes === ${JSON.stringify(JSON.stringify([['aaaaaa', 'first'], ['bbbbbb', 'second, from the copy'], ['cccccc', third]]))}`
    await app.waitFor(merged('third, edited elsewhere'), 60000)
    await app.clickOn(`.tab[title="${pdf}"]`)
    await app.waitFor(isActive(pdf))
    // The first entry's excerpt, dark text beside its colour bar, on the screen.
    const box = await app.box('.annot-item[data-annot="aaaaaa"] .ai-excerpt')
    const shownBefore = await greyUntil(app, box, (grey) => grey < 0.95)
    await app.clickOn(`.tab[title="${other}"]`)
    await app.waitFor(isActive(other))
    // Edited once more elsewhere while the other tab is in front.
    writeFileSync(sidecar, base.replace('third\n', 'third, edited again\n'))

    const longest = await longestAnswer(app, async () => {
      // Back to the notes' tab: its notes are read, and merged, again. Ctrl+B
      // at once hides the sidebar, while that read runs.
      await app.clickOn(`.tab[title="${pdf}"]`)
      await app.keys('ctrl+b')
      await app.waitFor(`${isActive(pdf)} && window.__quenfel.store.settings.sidebarOpen === false`)
      await app.waitFor(merged('third, edited again'), 30000)
    })
    t.diagnostic(`longest answer while the notes were read and merged: ${longest} ms`)
    t.diagnostic(`one read of the notes, merge included, in the page: ${await app.evaluate(`${notesOf(pdf)}
      const started = performance.now()
      await manager.refresh()
      return (performance.now() - started).toFixed(0)`)} ms`)
    assert.ok(longest < answersWithinMs, `the page took ${longest} ms to answer while the notes were read and merged`)
    // The entries are in the copy until a write lands beside the PDF: the
    // toolbar names the copy, not the file it was merged with.
    assert.equal(await app.evaluate(`return document.querySelector('.hint')?.textContent ?? ''`), `Notes → ${path.basename(copy)}`)

    // Where the first entry was listed, the screen now shows the document.
    const shownAfter = await greyUntil(app, box, (grey) => grey > shownBefore + 0.03)
    t.diagnostic(`grey where the first entry was listed: ${shownBefore.toFixed(3)} before, ${shownAfter.toFixed(3)} after`)
  })
})
