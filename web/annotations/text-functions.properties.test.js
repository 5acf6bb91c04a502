// Every function the page applies to a notes file's text (the export of its
// entries among them) takes time in proportion to its size, whatever the
// text: an entry whose note holds a long run of empty lines, spaces, comment
// starts, headings, back links or quote marks costs within a bound of an ordinary file of the same size, both measured
// in this run (the median of three, after one to warm up). The ratios are
// printed; the bound is generous (lines of comment starts cost more to look
// at than lines of words, and the machine may be busy), since a quadratic
// cost at this size is thousands of times the ordinary one.
import { describe, expect, it } from 'vitest'
import { fc } from '../test-support/property-runs.js'
import { deleteAnnotation, idsInSidecar, parseSidecar, upsertAnnotation } from './sidecar.js'
import { mergeFallbackCopy, withFallbackEntries } from './fallback-entries.js'
import { noteToSave } from './manager.js'
import { buildMarkdownExport } from '../features/export.js'
import { plainSession } from '../test-support/plain-session.js'

const size = 150_000
const bound = 200
const labels = { annotations: 'Annotations', highlight: 'Highlight', jumpBack: 'Jump to source' }
const meta = { version: 1, pdfName: 'r.pdf' }
const head = '# 《r.pdf》Annotations\n<!-- quenfel:meta v1 name=r.pdf -->\n\n'
const section = (id, note) => `## p.1 — Highlight <!-- quenfel:id ${id} -->\n> words ${id}\n\n${note}\n\n` +
  `[Jump to source](quenfel://open?file=%2Fr.pdf&page=1&annot=${id})\n` +
  `<!-- quenfel:anchor ${id} {"page":1,"quads":[],"pre":"","post":"","text":"words ${id}"} -->\n`
const fill = (unit, length) => unit.repeat(Math.ceil(length / unit.length)).slice(0, length)

// One entry whose note is the crafted run, then an ordinary entry.
const run = fc.tuple(
  fc.constantFrom('\n', ' ', ' \n', '\t\n', '\r\n', '\r', '<!--', '<!-- quenfel:anchor a {', '<!-- quenfel:anchor a {\n', '<!--\n',
    '## \n', ' ## \n', '## p.1 <!-- quenfel:id', '[x](quenfel://open?annot=aaaaaa)\n', '>\n', '> ', '>', '"', '\u2028', '\u3000\n'),
  fc.constantFrom('', 'x', '}', '-->', '\n## tail'),
)
// The crafted file of a run: built inside the property, so that a failure
// names the run rather than printing the whole text.
const craftedFile = ([unit, end]) => head + section('aaaaaa', 'note ' + fill(unit, size) + end) + '\n' + section('bbbbbb', 'last')

const ordinary = (() => {
  let text = head + section('aaaaaa', 'note')
  for (let i = 0; text.length < size; i++) text += '\n' + section(`e${String(i).padStart(5, '0')}`, `On ${i}:\n- one\n- two\n\nSee p. ${i + 1}.`)
  return text + '\n' + section('bbbbbb', 'last')
})()

const edited = { id: 'aaaaaa', excerpt: 'words aaaaaa', note: 'edited', color: 'yellow', createdAt: '', anchor: { page: 1, quads: [], pre: '', post: '', text: 'words aaaaaa' } }
const functions = {
  read: (text) => parseSidecar(text),
  ids: (text) => idsInSidecar(text),
  noteEdit: (text) => upsertAnnotation(text, edited, '/r.pdf', meta, labels),
  delete: (text) => deleteAnnotation(text, 'aaaaaa'),
  // The copy changed the first entry's note, the adjacent side the last one's.
  merge: (text) => mergeFallbackCopy({ adjacent: text.replace('\nlast\n', '\ntheirs\n'), copy: text.replace('note ', 'mine '), base: text, pdfPath: '/r.pdf', labels }),
  mergeWithoutBase: (text) => withFallbackEntries(head, text),
  editorSave: (text) => noteToSave(text, text + 'typed', text.slice(1)),
  // The entries as read, with a document of no pages: only the notes part.
  export: (text) => buildMarkdownExport(noPages, 'r.pdf', parseSidecar(text).annotations, { t: (key) => key }),
}
const noPages = plainSession({ numPages: 0, getOutline: async () => null })

const median = (values) => values.sort((a, b) => a - b)[values.length >> 1]
async function timeOf(f, text) {
  const times = []
  for (let i = 0; i < 3; i++) {
    const start = performance.now()
    await f(text)
    times.push(performance.now() - start)
  }
  return median(times)
}

describe('text functions on a notes file', () => {
  it.each(Object.keys(functions))('%s stays within the bound of an ordinary file of the same size', async (name) => {
    const f = functions[name]
    await f(ordinary)
    const worst = []
    await fc.assert(
      fc.asyncProperty(run, async (picked) => {
        const text = craftedFile(picked)
        await f(text)
        // A floor under the ordinary time: below a few milliseconds a ratio
        // measures the timer, not the function.
        const ratio = (await timeOf(f, text)) / Math.max(await timeOf(f, ordinary), 5)
        worst.push(ratio)
        expect(ratio).toBeLessThan(bound)
      }),
      { numRuns: 4 },
    )
    console.log(`${name}: crafted / ordinary at most ${Math.max(...worst).toFixed(1)}`)
  }, 180_000)
})
