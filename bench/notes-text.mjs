// What a focus costs the page while a fallback copy is in use, on notes files
// of a few megabytes: the merge of the file beside the PDF with the copy and
// its base, then the read of the merged text, as the notes list does it. A
// crafted file holds one entry whose note holds a long run of one unit
// (empty lines, lines of spaces, comment starts, headings, quote marks) in
// its middle; the ordinary one holds many short entries of the same total
// size. Times are
// the median of three runs after one to warm up; the ratio is crafted over
// ordinary. Nothing is asserted.
//   node bench/notes-text.mjs [megabytes] [run name...]
import { parseSidecar, upsertAnnotation } from '../web/annotations/sidecar.js'
import { mergeFallbackCopy } from '../web/annotations/fallback-entries.js'

const size = Math.round((Number(process.argv[2]) || 5) * 1_000_000)
const labels = { annotations: 'Annotations', highlight: 'Highlight', jumpBack: 'Jump to source' }
const head = '# 《r.pdf》Annotations\n<!-- quenfel:meta v1 name=r.pdf -->\n\n'
const section = (id, note) => `## p.1 — Highlight <!-- quenfel:id ${id} -->\n> words ${id}\n\n${note}\n\n` +
  `[Jump to source](quenfel://open?file=%2Fr.pdf&page=1&annot=${id})\n` +
  `<!-- quenfel:anchor ${id} {"page":1,"quads":[],"pre":"","post":"","text":"words ${id}"} -->\n`
const fill = (unit, length) => unit.repeat(Math.ceil(length / unit.length)).slice(0, length)

const crafted = (unit) => head + section('aaaaaa', 'note ' + fill(unit, size) + '\nend') + '\n' + section('bbbbbb', 'last')
const ordinary = (() => {
  const parts = [head, section('aaaaaa', 'note')]
  let length = parts[0].length + parts[1].length
  for (let i = 0; length < size; i++) {
    const s = '\n' + section(`e${String(i).padStart(6, '0')}`, `On ${i}:\n- one\n- two\n\nSee p. ${i + 1}.`)
    parts.push(s)
    length += s.length
  }
  parts.push('\n' + section('bbbbbb', 'last'))
  return parts.join('')
})()

const edited = {
  id: 'aaaaaa', excerpt: 'words aaaaaa', note: 'edited', color: 'yellow', createdAt: '',
  anchor: { page: 1, quads: [], pre: '', post: '', text: 'words aaaaaa' },
}
const steps = {
  read: (text) => parseSidecar(text),
  noteEdit: (text) => upsertAnnotation(text, edited, '/r.pdf', { version: 1, pdfName: 'r.pdf' }, labels),
  // The copy changed the first entry's note, the file beside the PDF the
  // last one's: each side's section stands.
  focus: (text) => focus(text.replace('\nlast\n', '\ntheirs\n'), text.replace('note ', 'mine '), text),
  // The file beside the PDF retitled the first entry, the copy changed its
  // note: that entry is written again, with the copy's note.
  rewrite: (text) => focus(text.replace('— Highlight', '— Retitled'), text.replace('note ', 'mine '), text),
}

function focus(adjacent, copy, base) {
  return parseSidecar(mergeFallbackCopy({ adjacent, copy, base, pdfPath: '/r.pdf', labels }))
}

const median = (values) => values.sort((a, b) => a - b)[values.length >> 1]
function timeOf(step, text) {
  step(text)
  const times = []
  for (let i = 0; i < 3; i++) {
    const start = performance.now()
    step(text)
    times.push(performance.now() - start)
  }
  return median(times)
}

const units = {
  'empty lines': '\n', 'lines of spaces': ' \n', 'spaces': ' ', 'CRLF lines': '\r\n', 'CR lines': '\r',
  'comment starts': '<!--', 'anchor comment starts': '<!-- quenfel:anchor a {', 'anchor comment lines': '<!-- quenfel:anchor a {\n',
  'back link lines': '[x](quenfel://open?annot=zz)\n', 'headings': '## \n',
  'quote lines': '>\n', 'quote marks': '> ', 'escaped headings': ' ## \n', 'U+2028': '\u2028',
}
console.log(`notes text, ${(size / 1e6).toFixed(1)} M code units: ms (crafted / ordinary)`)
const base = Object.fromEntries(Object.entries(steps).map(([name, step]) => [name, timeOf(step, ordinary)]))
console.log(['ordinary'.padEnd(22), ...Object.keys(steps).map((name) => `${name} ${base[name].toFixed(0)}`.padEnd(24))].join(''))
const picked = process.argv.slice(3)
for (const [label, unit] of Object.entries(units)) {
  if (picked.length > 0 && !picked.includes(label)) continue
  const text = crafted(unit)
  const cells = Object.entries(steps).map(([name, step]) => {
    const ms = timeOf(step, text)
    return `${name} ${ms.toFixed(0)} (${(ms / Math.max(base[name], 1)).toFixed(1)}×)`.padEnd(24)
  })
  console.log([label.padEnd(22), ...cells].join(''))
}
