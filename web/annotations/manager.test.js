import { describe, it, expect, beforeEach, afterAll, vi } from 'vitest'
import { AnnotManager, currentSidecarLabels } from './manager.js'
import { deleteAnnotation, parseSidecar, upsertAnnotation } from './sidecar.js'
import { currentLanguage, setLanguage } from '../state/i18n.js'

// A native store in memory: one sidecar text per PDF, optional delay per
// call, and writes that can be made to fail.
function fakeStore({ text = '', delay = 0 } = {}) {
  const store = {
    files: new Map(),
    writes: [],
    failWrites: null,
    failReads: null,
    delay,
    async readSidecar(pdfPath) {
      await pause(store.delay)
      if (store.failReads) throw store.failReads
      return { text: store.files.get(pdfPath) ?? '', location: pdfPath.replace(/\.pdf$/, '.annotations.md') }
    },
    async writeSidecar(pdfPath, newText) {
      await pause(store.delay)
      if (store.failWrites) throw store.failWrites
      // The bridge carries the text as JSON, which half a surrogate pair breaks.
      if (!newText.isWellFormed()) throw "the command's arguments are not valid JSON"
      store.files.set(pdfPath, newText)
      store.writes.push(newText)
      return '/fallback/0123456789abcdef.md'
    },
  }
  if (text) store.files.set('/books/river.pdf', text)
  return store
}
const pause = (ms) => new Promise((r) => setTimeout(r, ms))

function managerOn(store, stripExcerpts = false) {
  const m = new AnnotManager('/books/river.pdf', 'river.pdf', stripExcerpts, store)
  m.changes = []
  m.onChange = (list) => { m.changes.push(list) }
  return m
}

const selection = (text, extra = {}) => ({
  page: 2,
  quads: [{ x1: 10, y1: 20, x2: 30, y2: 40 }],
  text,
  pre: 'before',
  post: 'after',
  clientRect: { left: 0, top: 0, right: 0, bottom: 0, width: 0, height: 0 },
  ...extra,
})

const existing = '# 《river.pdf》Annotations\n<!-- quenfel:meta v1 name=river.pdf -->\n\n' +
  '## p.1 — Highlight <!-- quenfel:id aaaaaa -->\n> old words\nold note\n' +
  '[Jump to source](quenfel://open?file=%2Fbooks%2Friver.pdf&page=1&annot=aaaaaa)\n' +
  '<!-- quenfel:anchor aaaaaa {"page":1,"quads":[],"pre":"","post":"","text":"old words","color":"blue"} -->\n'

const language = currentLanguage.value
beforeEach(() => setLanguage('en'))
afterAll(() => setLanguage(language))

describe('loading and refreshing', () => {
  it('loads text, location and list, and tells the viewer', async () => {
    const m = managerOn(fakeStore({ text: existing }))
    await m.load()
    expect(m.text).toBe(existing)
    expect(m.sidecarLocation).toBe('/books/river.annotations.md')
    expect(m.annotations.map((a) => [a.id, a.note, a.color])).toEqual([['aaaaaa', 'old note', 'blue']])
    expect(m.changes).toEqual([m.annotations])
  })

  it('reads a white-space sidecar as no entries', async () => {
    const m = managerOn(fakeStore({ text: ' \n\n' }))
    await m.load()
    expect(m.annotations).toEqual([])
    expect(m.changes).toEqual([[]])
  })

  it('loads a sidecar whose meta name is not valid percent-encoding', async () => {
    const text = existing.replace('name=river.pdf', 'name=100%.pdf')
    const m = managerOn(fakeStore({ text }))
    await m.load()
    expect(m.annotations.map((a) => a.id)).toEqual(['aaaaaa'])
  })

  it('re-parses only when the file changed', async () => {
    const store = fakeStore({ text: existing })
    const m = managerOn(store)
    await m.load()
    await m.refresh()
    expect(m.changes).toHaveLength(1)
    store.files.set('/books/river.pdf', existing.replace('old note', 'edited elsewhere'))
    m.sidecarLocation = 'stale'
    await m.refresh()
    expect(m.changes).toHaveLength(2)
    expect(m.annotations[0].note).toBe('edited elsewhere')
    expect(m.sidecarLocation).toBe('/books/river.annotations.md')
  })

  it('keeps the list on a read that fails', async () => {
    const store = fakeStore({ text: existing })
    const m = managerOn(store)
    await m.load()
    const list = m.annotations
    store.failReads = 'boom'
    await m.refresh().catch(() => {})
    expect(m.annotations).toBe(list)
    expect(m.text).toBe(existing)
    expect(m.changes).toHaveLength(1)
  })

  it('passes on the earlier texts the store kept aside, on a load and on a refresh, and reads the text as usual', async () => {
    const store = fakeStore({ text: existing })
    const kept = [{ path: '/data/annotations/0123456789abcdef.interrupted', reason: 'a save did not finish' }]
    const read = store.readSidecar
    let answers = [kept, undefined, kept]
    store.readSidecar = async (pdfPath) => ({ ...(await read(pdfPath)), keptAside: answers.shift() })
    const m = managerOn(store)
    const told = []
    m.onKeptAside = (copies) => told.push(copies)
    await m.load()
    await m.refresh()
    await m.refresh()
    expect(told).toEqual([kept, kept])
    expect(m.annotations.map((a) => a.id)).toEqual(['aaaaaa'])
  })
})

describe('adding', () => {
  it('creates the sidecar with the first highlight and reports where it went', async () => {
    const store = fakeStore()
    const m = managerOn(store)
    await m.load()
    const record = await m.addFromSelection(selection('the Mekong'), 'green')
    expect(record).toMatchObject({
      anchor: { page: 2, quads: [{ x1: 10, y1: 20, x2: 30, y2: 40 }], pre: 'before', post: 'after', text: 'the Mekong' },
      excerpt: 'the Mekong', note: '', color: 'green',
    })
    expect(record.id).toMatch(/^[a-z0-9]{6}$/)
    expect(record.createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/)
    expect(Object.keys(record.anchor)).toEqual(['page', 'quads', 'pre', 'post', 'text'])
    expect(store.writes).toEqual([
      '# 《river.pdf》Annotations\n<!-- quenfel:meta v1 name=river.pdf -->\n\n' +
      `## p.2 — Highlight <!-- quenfel:id ${record.id} -->\n> the Mekong\n\n` +
      `[Jump to source](quenfel://open?file=%2Fbooks%2Friver.pdf&page=2&annot=${record.id})\n` +
      `<!-- quenfel:anchor ${record.id} {"page":2,"quads":[{"x1":10,"y1":20,"x2":30,"y2":40}],"pre":"before","post":"after","text":"the Mekong","color":"green"} -->\n`,
    ])
    expect(m.sidecarLocation).toBe('/fallback/0123456789abcdef.md')
    expect(m.annotations).toEqual([{ ...record, createdAt: '', orphan: false }])
    expect(m.changes.at(-1)).toBe(m.annotations)
  })

  it('cuts a long excerpt at 500 code units and keeps the whole text in the anchor', async () => {
    const m = managerOn(fakeStore())
    const long = 'abcdefghij'.repeat(60)
    const record = await m.addFromSelection(selection(long, { pre: 'p'.repeat(40), post: 'q'.repeat(40) }), 'yellow')
    expect(record.excerpt).toBe(long.slice(0, 500) + '…')
    expect(record.excerpt).toHaveLength(501)
    expect(record.anchor).toMatchObject({ text: long, pre: 'p'.repeat(32), post: 'q'.repeat(32) })
    expect(m.annotations[0].anchor.text).toBe(long)
  })

  it.each([
    ['a character across the cut', 'a'.repeat(499) + '😀' + 'b'.repeat(50), 'a'.repeat(499) + '…'],
    ['a character just before the cut', 'a'.repeat(498) + '😀' + 'b'.repeat(50), 'a'.repeat(498) + '😀…'],
  ])('never cuts the excerpt inside a character: %s', async (_, text, excerpt) => {
    const m = managerOn(fakeStore())
    const record = await m.addFromSelection(selection(text), 'yellow')
    expect(record.excerpt).toBe(excerpt)
    expect(record.anchor.text).toBe(text)
  })

  it('writes no excerpt, context or text in private mode and keeps the note', async () => {
    const store = fakeStore()
    const m = managerOn(store, true)
    const record = await m.addFromSelection(selection('secret words'), 'pink', 'my thought')
    expect(record).toMatchObject({ excerpt: '', note: 'my thought', anchor: { page: 2, pre: '', post: '' } })
    expect(record.anchor).not.toHaveProperty('text')
    expect(store.writes[0]).not.toContain('secret')
    expect(store.writes[0]).not.toMatch(/^> /m)
    expect(m.annotations[0]).toMatchObject({ color: 'pink', note: 'my thought', orphan: false })
  })

  it('appends to an existing sidecar in the current language', async () => {
    setLanguage('ja')
    const m = managerOn(fakeStore({ text: existing }))
    await m.load()
    const record = await m.addFromSelection(selection('new words'), 'yellow')
    expect(m.text.startsWith(existing + '\n')).toBe(true)
    expect(m.text).toContain(`## p.2 — ハイライト <!-- quenfel:id ${record.id} -->\n`)
    expect(m.text).toContain('\n[原文へ戻る](quenfel://')
    expect(m.annotations.map((a) => a.id)).toEqual(['aaaaaa', record.id])
  })

  it('leaves everything as it was when the write fails', async () => {
    const store = fakeStore({ text: existing })
    const m = managerOn(store)
    await m.load()
    const before = [m.text, m.annotations, m.sidecarLocation]
    store.failWrites = '伴生文件写入失败: Read-only file system (os error 30)'
    await expect(m.addFromSelection(selection('x'), 'yellow')).rejects.toBe(store.failWrites)
    expect([m.text, m.annotations, m.sidecarLocation]).toEqual(before)
    expect(m.changes).toHaveLength(1)
  })

  it('is not failed by a viewer that cannot repaint', async () => {
    const m = managerOn(fakeStore())
    m.onChange = () => Promise.reject(new Error('page text unavailable'))
    await expect(m.addFromSelection(selection('x'), 'yellow')).resolves.toMatchObject({ excerpt: 'x' })
  })

  it('tells its followers after the viewer, also when the viewer throws, until they stop', async () => {
    const m = managerOn(fakeStore())
    const heard = []
    m.onChange = (list) => { heard.push(['viewer', list.length]); throw new Error('page text unavailable') }
    const stop = m.follow((list) => heard.push(['list', list.length]))
    await expect(m.addFromSelection(selection('x'), 'yellow')).resolves.toMatchObject({ excerpt: 'x' })
    stop()
    await m.addFromSelection(selection('y'), 'yellow')
    expect(heard).toEqual([['viewer', 1], ['list', 1], ['viewer', 2]])
  })
})

describe('editing and deleting', () => {
  it('rewrites a note with its heading as it was, the back link in the current words, and keeps the colour', async () => {
    const m = managerOn(fakeStore({ text: existing }))
    await m.load()
    setLanguage('zh-CN')
    await m.updateNote('aaaaaa', 'new note\nsecond line')
    expect(m.text).toContain('## p.1 — Highlight <!-- quenfel:id aaaaaa -->\n> old words\n\nnew note\nsecond line\n\n[跳回原文](')
    expect(m.annotations[0]).toMatchObject({ note: 'new note\nsecond line', color: 'blue' })
  })

  // The entry was taken out or given another id in another editor while
  // its note was being edited: nothing is written, and the caller is told.
  it.each([
    ['removed', () => ''],
    ['re-identified', (text) => text.replaceAll('aaaaaa', 'renamed')],
    ['never there', (text) => text, 'zzzzzz'],
  ])('refuses a note for an entry %s outside', async (_, change, id = 'aaaaaa') => {
    const store = fakeStore({ text: existing })
    const m = managerOn(store)
    await m.load()
    store.files.set('/books/river.pdf', change(existing))
    await expect(m.updateNote(id, 'my draft')).rejects.toThrow(
      'This highlight is no longer in river.annotations.md; your note stays in the editor')
    expect(store.writes).toEqual([])
    expect(store.files.get('/books/river.pdf')).toBe(change(existing))
  })

  it('deletes a section; an unknown id rewrites the same text', async () => {
    const store = fakeStore({ text: existing })
    const m = managerOn(store)
    await m.load()
    await m.remove('zzzzzz')
    expect(store.writes).toEqual([existing])
    expect(m.changes.at(-1)).toEqual(m.changes[0])
    await m.remove('aaaaaa')
    expect(m.text).toBe('# 《river.pdf》Annotations\n<!-- quenfel:meta v1 name=river.pdf -->\n\n')
    expect(m.annotations).toEqual([])
  })
})

describe('one operation at a time', () => {
  it('keeps both of two adds made while the first write is in flight', async () => {
    const store = fakeStore({ delay: 20 })
    const m = managerOn(store)
    const [a, b] = await Promise.all([
      m.addFromSelection(selection('first'), 'green'),
      m.addFromSelection(selection('second'), 'blue'),
    ])
    const onDisk = parseSidecar(store.files.get('/books/river.pdf')).annotations
    expect(onDisk.map((x) => [x.id, x.color])).toEqual([[a.id, 'green'], [b.id, 'blue']])
    expect(m.annotations.map((x) => x.id)).toEqual([a.id, b.id])
  })

  it('keeps a note saved during an add, and a refresh in between does not undo either', async () => {
    const store = fakeStore({ text: existing, delay: 10 })
    const m = managerOn(store)
    await m.load()
    const add = m.addFromSelection(selection('third'), 'yellow')
    const refresh = m.refresh()
    const note = m.updateNote('aaaaaa', 'changed meanwhile')
    const [record] = await Promise.all([add, note, refresh])
    expect(parseSidecar(store.files.get('/books/river.pdf')).annotations.map((x) => [x.id, x.note]))
      .toEqual([['aaaaaa', 'changed meanwhile'], [record.id, '']])
    expect(m.text).toBe(store.files.get('/books/river.pdf'))
  })

  it('goes on after a failed operation', async () => {
    const store = fakeStore({ delay: 5 })
    const m = managerOn(store)
    store.failWrites = 'disk full'
    const failed = m.addFromSelection(selection('lost'), 'yellow')
    failed.catch(() => {})
    const next = failed.catch(() => {}).then(() => { store.failWrites = null })
    const after = m.addFromSelection(selection('kept'), 'yellow')
    await expect(failed).rejects.toBe('disk full')
    await next
    await expect(after).resolves.toMatchObject({ excerpt: 'kept' })
    expect(m.annotations.map((a) => a.excerpt)).toEqual(['kept'])
  })
})

// The file on disk changes between the manager's operations, as another
// editor or a sync tool would change it, with no refresh in between.
describe('changes made to the file outside', () => {
  const path = '/books/river.pdf'
  const outside = existing.replace('old note', 'typed in another editor') +
    '\n## p.4 — Highlight <!-- quenfel:id bbbbbb -->\n> added elsewhere\n\n' +
    '[Jump to source](quenfel://open?file=%2Fbooks%2Friver.pdf&page=4&annot=bbbbbb)\n' +
    '<!-- quenfel:anchor bbbbbb {"page":4,"quads":[],"pre":"","post":"","text":"added elsewhere"} -->\n'
  const notesOnDisk = (store) => parseSidecar(store.files.get(path)).annotations.map((a) => [a.id, a.note])

  it.each([
    ['a new highlight', (m) => m.addFromSelection(selection('new words'), 'yellow'),
      (ids) => [['aaaaaa', 'typed in another editor'], ['bbbbbb', ''], [ids[2], '']]],
    ['a note edit', (m) => m.updateNote('aaaaaa', 'mine'), () => [['aaaaaa', 'mine'], ['bbbbbb', '']]],
    ['a note edit of the entry added outside', (m) => m.updateNote('bbbbbb', 'mine'),
      () => [['aaaaaa', 'typed in another editor'], ['bbbbbb', 'mine']]],
    ['a deletion', (m) => m.remove('aaaaaa'), () => [['bbbbbb', '']]],
  ])('survive %s', async (_, operation, expected) => {
    const store = fakeStore({ text: existing })
    const m = managerOn(store)
    await m.load()
    store.files.set(path, outside)
    await operation(m)
    const onDisk = notesOnDisk(store)
    expect(onDisk).toEqual(expected(onDisk.map(([id]) => id)))
    expect(m.annotations.map((a) => [a.id, a.note])).toEqual(onDisk)
  })

  it('never give a new highlight an id already in the file', async () => {
    const store = fakeStore({ text: existing })
    const m = managerOn(store)
    await m.load()
    store.files.set(path, outside)
    // The first six draws spell "bbbbbb", taken meanwhile; the next six "cccccc".
    const draws = [...Array(6).fill(1 / 36), ...Array(6).fill(2 / 36)]
    const random = vi.spyOn(Math, 'random').mockImplementation(() => draws.shift() ?? 0.5)
    try {
      expect((await m.addFromSelection(selection('x'), 'yellow')).id).toBe('cccccc')
    } finally {
      random.mockRestore()
    }
  })

  it.each([
    ['a new highlight', (m) => m.addFromSelection(selection('x'), 'yellow')],
    ['a note edit', (m) => m.updateNote('aaaaaa', 'x')],
    ['a deletion', (m) => m.remove('aaaaaa')],
  ])('that make the file unreadable refuse %s and name the file', async (_, operation) => {
    const store = fakeStore({ text: existing })
    const m = managerOn(store)
    await m.load()
    store.failReads = 'stream did not contain valid UTF-8'
    await expect(operation(m)).rejects.toThrow(
      'The notes file river.annotations.md cannot be read (stream did not contain valid UTF-8); it is left unchanged')
    expect(store.writes).toEqual([])
    expect(store.files.get(path)).toBe(existing)
  })

  it.each([
    ['the notes file beside the PDF, while the entries came from the fallback copy',
      '/data/annotations/0123456789abcdef.md', '/books/river.annotations.md is not a text file', 'river.annotations.md'],
    ['the fallback copy, when the refusal names it',
      '/data/annotations/0123456789abcdef.md', '/data/annotations/0123456789abcdef.md is not a regular .md file',
      '0123456789abcdef.md'],
    ['the file a link beside the PDF leads to', '/notes/river.md', 'stream did not contain valid UTF-8', 'river.md'],
  ])('name the file refused: %s', async (_, location, refusal, named) => {
    const store = fakeStore({ text: existing })
    const read = store.readSidecar
    store.readSidecar = async (pdfPath) => ({ ...(await read(pdfPath)), location })
    const m = managerOn(store)
    await m.load()
    store.failReads = refusal
    await expect(m.addFromSelection(selection('x'), 'yellow')).rejects.toThrow(`The notes file ${named} cannot be read (${refusal})`)
  })

  it('refuse a write after a load that could not read the file', async () => {
    const store = fakeStore({ text: existing })
    store.failReads = 'Permission denied (os error 13)'
    const m = managerOn(store)
    await expect(m.load()).rejects.toBe('Permission denied (os error 13)')
    await expect(m.addFromSelection(selection('x'), 'yellow')).rejects.toThrow(/river\.annotations\.md cannot be read \(Permission denied/)
    expect(store.writes).toEqual([])
  })

  it('report a write that landed in a file with a hand-edited meta name as landed, once', async () => {
    const store = fakeStore({ text: existing.replace('name=river.pdf', 'name=100%.pdf') })
    const m = managerOn(store)
    await m.load()
    await expect(m.addFromSelection(selection('x'), 'yellow')).resolves.toMatchObject({ excerpt: 'x' })
    expect(store.writes).toHaveLength(1)
    expect(parseSidecar(store.files.get(path)).annotations).toHaveLength(2)
  })
})

// A double click on a swatch picks the same selection twice, the second
// time while the first write is still under way.
describe('picking one selection twice', () => {
  const entriesOnDisk = (store) => parseSidecar(store.files.get('/books/river.pdf')).annotations.map((a) => [a.id, a.color])

  it.each([
    ['the same colour', 'yellow', 'yellow'],
    ['another colour', 'yellow', 'pink'],
  ])('with %s writes one entry in the colour picked last', async (_, first, second) => {
    const store = fakeStore({ delay: 10 })
    const m = managerOn(store)
    const sel = selection('twice')
    const [a, b] = await Promise.all([m.addFromSelection(sel, first), m.addFromSelection(sel, second)])
    expect(b.id).toBe(a.id)
    expect(entriesOnDisk(store)).toEqual([[a.id, second]])
    expect(m.annotations.map((x) => [x.id, x.color])).toEqual([[a.id, second]])
    expect(store.writes).toHaveLength(first === second ? 1 : 2)
  })

  it('also when the viewer reports the selection again as a new record', async () => {
    const store = fakeStore({ delay: 10 })
    const m = managerOn(store)
    await Promise.all([m.addFromSelection(selection('twice'), 'green'), m.addFromSelection(selection('twice'), 'green')])
    expect(entriesOnDisk(store)).toHaveLength(1)
  })

  it('adds again once the first entry is gone, and adds other passages', async () => {
    const store = fakeStore()
    const m = managerOn(store)
    const first = await m.addFromSelection(selection('twice'), 'green')
    await m.remove(first.id)
    const again = await m.addFromSelection(selection('twice'), 'green')
    const other = await m.addFromSelection(selection('elsewhere'), 'green')
    expect(entriesOnDisk(store).map(([id]) => id)).toEqual([again.id, other.id])
  })
})

// A passage an entry of the file already covers (same page, same text,
// overlapping rectangles) is one entry, however many picks came between or
// whichever manager read the file.
describe('one passage, one entry', () => {
  const entriesOnDisk = (store) => parseSidecar(store.files.get('/books/river.pdf')).annotations.map((a) => [a.anchor.text ?? a.anchor.quads.length, a.color])
  const near = { quads: [{ x1: 12, y1: 22, x2: 29, y2: 39 }] }

  it.each([
    ['picked again after other picks', (m) => m, selection('twice'), [['twice', 'pink'], ['other', 'green'], ['third', 'blue']]],
    ['picked again in a manager opened afresh', (m, store) => managerOn(store), selection('twice'), [['twice', 'pink'], ['other', 'green'], ['third', 'blue']]],
    ['picked again with rectangles a little off', (m) => m, selection('twice', near), [['twice', 'pink'], ['other', 'green'], ['third', 'blue']]],
    ['the same text elsewhere on the page', (m) => m, selection('twice', { quads: [{ x1: 10, y1: 60, x2: 30, y2: 80 }] }),
      [['twice', 'yellow'], ['other', 'green'], ['third', 'blue'], ['twice', 'pink']]],
    ['the same text on another page', (m) => m, selection('twice', { page: 3 }), [['twice', 'yellow'], ['other', 'green'], ['third', 'blue'], ['twice', 'pink']]],
    ['other text over the same rectangles', (m) => m, selection('twice more'), [['twice', 'yellow'], ['other', 'green'], ['third', 'blue'], ['twice more', 'pink']]],
  ])('%s', async (_, reopen, again, onDisk) => {
    const store = fakeStore()
    const m = managerOn(store)
    await m.load()
    const first = await m.addFromSelection(selection('twice'), 'yellow')
    await m.addFromSelection(selection('other', { quads: [{ x1: 100, y1: 20, x2: 130, y2: 40 }] }), 'green')
    await m.addFromSelection(selection('third', { page: 5 }), 'blue')
    const later = reopen(m, store)
    if (later !== m) await later.load()
    const picked = await later.addFromSelection(again, 'pink')
    expect(entriesOnDisk(store)).toEqual(onDisk)
    expect(later.annotations.map((a) => a.color)).toEqual(onDisk.map(([, color]) => color))
    if (onDisk.length === 3) expect(picked).toMatchObject({ id: first.id, color: 'pink' })
  })

  it('in private form, the same rectangles picked again', async () => {
    const store = fakeStore()
    const m = managerOn(store, true)
    await m.addFromSelection(selection('secret'), 'yellow')
    await m.addFromSelection(selection('other', { quads: [{ x1: 100, y1: 20, x2: 130, y2: 40 }] }), 'green')
    await m.addFromSelection(selection('secret'), 'blue')
    await m.addFromSelection(selection('secret, more', near), 'pink')
    expect(entriesOnDisk(store)).toEqual([[1, 'blue'], [1, 'green'], [1, 'pink']])
  })
})

// Text with half a surrogate pair (a PDF's text, a paste) is saved with
// U+FFFD in its place instead of failing.
describe('text that is not well-formed', () => {
  it('is saved from a selection and from a note edit', async () => {
    const store = fakeStore()
    const m = managerOn(store)
    const record = await m.addFromSelection(selection('half \ud83d pair', { pre: 'x\ude00', post: '\ud800' }), 'green', 'n\udfff')
    expect(record).toMatchObject({ excerpt: 'half \ufffd pair', note: 'n\ufffd', anchor: { pre: 'x\ufffd', post: '\ufffd', text: 'half \ufffd pair' } })
    await m.updateNote(record.id, 'edited \udc00')
    const [entry] = parseSidecar(store.files.get('/books/river.pdf')).annotations
    expect(entry).toMatchObject({ excerpt: 'half \ufffd pair', note: 'edited \ufffd', anchor: { pre: 'x\ufffd', post: '\ufffd', text: 'half \ufffd pair' } })
    // Picked again, the passage is the same entry.
    await m.addFromSelection(selection('half \ud83d pair', { pre: 'x\ude00', post: '\ud800' }), 'blue')
    expect(parseSidecar(store.files.get('/books/river.pdf')).annotations.map((a) => [a.id, a.color])).toEqual([[record.id, 'blue']])
  })
})

// The native store as seen from the page: the file beside the PDF, which
// the reader may not be able to write, and the fallback copy with the
// adjacent text it was based on (the text the page read and merged, which
// the page names when it writes). File times are the native side's to
// ignore (its own tests move them). `beforeWrite` runs between a write's
// arrival and its landing, as an outside change racing the reader would.
const adjacentPath = '/books/river.annotations.md'
const copyPath = '/data/annotations/f.md'
function nativeLikeStore(adjacentText) {
  const s = {
    adjacent: adjacentText,
    writable: false,
    copy: null,
    base: null,
    setAside: null,
    beforeWrite: null,
    async readSidecar() {
      await pause(0)
      if (s.adjacent !== null) {
        if (s.copy === null) return { text: s.adjacent, location: adjacentPath }
        if (s.base === s.adjacent) return { text: s.copy, location: copyPath, basedOn: s.base }
        const base = s.base === null ? {} : { fallbackBase: s.base }
        return { text: s.adjacent, location: adjacentPath, fallback: s.copy, fallbackLocation: copyPath, ...base }
      }
      // No file beside the PDF is not an empty one: the copy's base stays.
      if (s.copy !== null) return { text: s.copy, location: copyPath, basedOn: s.base ?? '' }
      return { text: '', location: adjacentPath }
    },
    async writeSidecar(_, text, basedOn) {
      await pause(0)
      s.beforeWrite?.(s)
      s.beforeWrite = null
      if (s.writable) {
        s.adjacent = text
        if (s.copy !== null) [s.setAside, s.copy, s.base] = [s.copy, null, null]
        return adjacentPath
      }
      s.copy = text
      s.base = typeof basedOn === 'string' ? basedOn : s.adjacent ?? ''
      return copyPath
    },
  }
  return s
}

const outsideSection = (id, note = '') => `## p.7 — Highlight <!-- quenfel:id ${id} -->\n> ${id}\n${note}\n` +
  `[Jump to source](quenfel://open?file=%2Fbooks%2Friver.pdf&page=7&annot=${id})\n` +
  `<!-- quenfel:anchor ${id} {"page":7,"quads":[],"pre":"","post":"","text":"${id}"} -->\n`
const ownerEntry = '\n' + outsideSection('owner1')

// The steps of a sequence. The reader's entries are named by their excerpt,
// the owner's by their id (which is their excerpt too).
const idOf = (m, name) => m.annotations.find((a) => a.excerpt === name)?.id ?? name
const outsideEntries = (s) => parseSidecar(s.adjacent).annotations
const steps = {
  readOnly: (s) => { s.writable = false },
  writable: (s) => { s.writable = true },
  add: (s, m, name) => m.addFromSelection(selection(name), 'green'),
  note: (s, m, name, note) => m.updateNote(idOf(m, name), note),
  remove: (s, m, name) => m.remove(idOf(m, name)),
  refresh: (s, m) => m.refresh(),
  outsideAdd: (s, m, id) => { s.adjacent = appendOutside(s.adjacent, outsideSection(id)) },
  outsideNote: (s, m, name, note) => {
    const entry = outsideEntries(s).find((a) => a.excerpt === name)
    s.adjacent = upsertAnnotation(s.adjacent, { ...entry, note }, '/books/river.pdf', m.meta, currentSidecarLabels())
  },
  outsideRemove: (s, m, name) => {
    s.adjacent = deleteAnnotation(s.adjacent, outsideEntries(s).find((a) => a.excerpt === name).id)
  },
  // A sync tool writes the file again with the very same bytes.
  sync: (s) => { s.adjacent = String(s.adjacent) },
  // The share goes (its mount point holds no file) and comes back as it
  // was; a sync tool deleting the file and writing it anew looks the same.
  gone: (s) => { [s.away, s.adjacent] = [s.adjacent, null] },
  back: (s) => { [s.adjacent, s.away] = [s.away, null] },
}
function appendOutside(text, section) {
  return text + (text.endsWith('\n\n') ? '' : '\n') + section
}

async function runSequence(s, m, sequence) {
  for (const [step, ...args] of sequence) await steps[step](s, m, ...args)
  await m.refresh()
}
const listed = (m) => m.annotations.map((a) => [a.excerpt, a.note])

describe('the fallback copy', () => {
  const idsIn = (text) => (text ? parseSidecar(text).annotations.map((a) => a.id) : [])

  it.each([
    ['adjacent edited by its owner', (s) => { s.adjacent += ownerEntry }, ['aaaaaa', 'owner1']],
    ['adjacent edited, its clock ahead', (s) => { s.adjacent = s.adjacent.replace('old note', 'ahead') }, ['aaaaaa']],
    ['adjacent edited, old time kept', (s) => { s.adjacent += ownerEntry }, ['aaaaaa', 'owner1']],
    ['adjacent only touched', () => {}, ['aaaaaa']],
    ['made writable again', (s) => { s.writable = true }, ['aaaaaa']],
    ['edited, then made writable again', (s) => { s.adjacent += ownerEntry; s.writable = true }, ['aaaaaa', 'owner1']],
    ['adjacent deleted', (s) => { s.adjacent = null }, ['aaaaaa']],
    ['deleted, then written anew', (s) => { s.adjacent = null; s.writable = true }, ['aaaaaa']],
  ])('keeps every entry the reader wrote: %s', async (_, outside, othersKept) => {
    const s = nativeLikeStore(existing)
    const m = managerOn(s)
    await m.load()
    const mine = await m.addFromSelection(selection('mine'), 'green')
    expect(s.copy).toBe(m.text)

    outside(s)
    await m.refresh()
    const shown = m.annotations.map((a) => a.id)
    expect(shown).toEqual([...othersKept, mine.id])
    // The reader's entries are in the copy until a write lands beside the
    // PDF: that is the place the window names.
    expect(m.sidecarLocation).toBe(copyPath)

    // The next write carries them all, wherever it goes.
    const next = await m.addFromSelection(selection('next'), 'blue')
    expect(m.annotations.map((a) => a.id)).toEqual([...othersKept, mine.id, next.id])
    expect(m.sidecarLocation).toBe(s.writable ? adjacentPath : copyPath)
    expect(idsIn(s.writable ? s.adjacent : s.copy)).toEqual([...othersKept, mine.id, next.id])
    await m.refresh()
    expect(m.annotations.map((a) => a.id)).toEqual([...othersKept, mine.id, next.id])
  })

  it('shows the note edited in the copy while the adjacent text is unchanged', async () => {
    const s = nativeLikeStore(existing)
    const m = managerOn(s)
    await m.load()
    await m.updateNote('aaaaaa', 'edited in the copy')
    await m.refresh()
    expect(m.annotations.map((a) => a.note)).toEqual(['edited in the copy'])
    expect(m.sidecarLocation).toBe(copyPath)
  })

  it('does not bring back an entry deleted after the folder became writable', async () => {
    const s = nativeLikeStore(existing)
    const m = managerOn(s)
    await m.load()
    const mine = await m.addFromSelection(selection('mine'), 'green')
    s.adjacent += ownerEntry
    s.writable = true
    await m.remove(mine.id)
    await m.remove('owner1')
    await m.refresh()
    expect(m.annotations.map((a) => a.id)).toEqual(['aaaaaa'])
    expect(idsIn(s.adjacent)).toEqual(['aaaaaa'])
  })

  // before: the adjacent file holds "old words" (note "old note") and the
  // folder cannot be written; each sequence ends with a refresh, and a
  // manager opened afterwards must list the same.
  it.each([
    ['read-only, add, writable, add, read-only, add',
      [['add', 'one'], ['writable'], ['add', 'two'], ['readOnly'], ['add', 'three']],
      [['old words', 'old note'], ['one', ''], ['two', ''], ['three', '']]],
    ['an entry the owner adds between the reader\'s adds is kept',
      [['add', 'one'], ['outsideAdd', 'owner1'], ['add', 'two'], ['writable'], ['add', 'three']],
      [['old words', 'old note'], ['owner1', ''], ['one', ''], ['two', ''], ['three', '']]],
    ['an entry the owner deletes does not come back',
      [['add', 'one'], ['outsideRemove', 'old words'], ['add', 'two'], ['writable'], ['add', 'three']],
      [['one', ''], ['two', ''], ['three', '']]],
    ['an entry the reader deletes in the copy does not come back when the owner adds one',
      [['remove', 'old words'], ['outsideAdd', 'owner1'], ['refresh'], ['add', 'one'], ['writable'], ['add', 'two']],
      [['owner1', ''], ['one', ''], ['two', '']]],
    ['the reader deletes its own entry, the owner edits another',
      [['add', 'one'], ['remove', 'one'], ['outsideNote', 'old words', 'owner typed'], ['add', 'two']],
      [['old words', 'owner typed'], ['two', '']]],
    ['a note edited in the copy stands when the owner adds an entry',
      [['note', 'old words', 'mine typed'], ['outsideAdd', 'owner1'], ['refresh'], ['add', 'one']],
      [['old words', 'mine typed'], ['owner1', ''], ['one', '']]],
    ['a note edited on both sides keeps both texts',
      [['note', 'old words', 'mine typed'], ['outsideNote', 'old words', 'owner typed'], ['refresh']],
      [['old words', 'mine typed\n\nowner typed']]],
    ['an entry deleted by the owner but edited in the copy stays',
      [['note', 'old words', 'mine typed'], ['outsideRemove', 'old words'], ['refresh']],
      [['old words', 'mine typed']]],
    ['an entry edited by the owner but deleted in the copy stays',
      [['remove', 'old words'], ['outsideNote', 'old words', 'owner typed'], ['refresh']],
      [['old words', 'owner typed']]],
    ['the share goes and comes back: an entry deleted meanwhile stays deleted',
      [['outsideAdd', 'owner1'], ['add', 'one'], ['gone'], ['refresh'], ['remove', 'owner1'], ['back'], ['refresh'], ['add', 'two']],
      [['old words', 'old note'], ['one', ''], ['two', '']]],
    ['a sync tool deletes the file and writes it anew, the reader deleting between',
      [['add', 'one'], ['gone'], ['remove', 'old words'], ['back'], ['refresh'], ['add', 'two']],
      [['one', ''], ['two', '']]],
    ['the file comes back changed by its owner: the deletion and the owner\'s entry both stand',
      [['add', 'one'], ['gone'], ['refresh'], ['remove', 'old words'], ['back'], ['outsideAdd', 'owner1'], ['refresh']],
      [['owner1', ''], ['one', '']]],
    ['a note edited while the file is gone stands when it comes back',
      [['add', 'one'], ['gone'], ['note', 'old words', 'mine typed'], ['back'], ['refresh'], ['add', 'two']],
      [['old words', 'mine typed'], ['one', ''], ['two', '']]],
    ['a sync tool rewriting the same bytes changes nothing',
      [['add', 'one'], ['sync'], ['remove', 'old words'], ['sync'], ['refresh'], ['add', 'two']],
      [['one', ''], ['two', '']]],
    ['the folder made writable after outside changes: one file with both sides',
      [['add', 'one'], ['outsideAdd', 'owner1'], ['outsideRemove', 'old words'], ['writable'], ['note', 'one', 'n']],
      [['owner1', ''], ['one', 'n']]],
    ['no copy in use at all: outside and own changes meet in the adjacent file',
      [['writable'], ['add', 'one'], ['outsideAdd', 'owner1'], ['remove', 'old words'], ['outsideNote', 'one', 'x']],
      [['one', 'x'], ['owner1', '']]],
  ])('%s', async (_, sequence, after) => {
    const s = nativeLikeStore(existing)
    const m = managerOn(s)
    await m.load()
    await runSequence(s, m, sequence)
    expect(listed(m)).toEqual(after)
    const reopened = managerOn(s)
    await reopened.load()
    expect(listed(reopened)).toEqual(after)
  })

  // The owner retitles an entry's heading while the reader changes its note
  // or colour in the copy: the merge keeps both, in either order of events.
  const headingOf = (text, id) => text.split('\n').find((line) => line.startsWith('## ') && line.includes(`quenfel:id ${id} `))
  const retitle = (s, id) => { s.adjacent = s.adjacent.replace(/^## .*(<!-- quenfel:id (\w+) -->)$/gm, (line, comment, lineId) => (lineId === id ? `## Rivers, retitled ${comment}` : line)) }
  it.each([
    ['the note in the copy, then the heading beside the PDF', async (s, m, id) => { await m.updateNote(id, 'mine typed'); retitle(s, id) }, 'mine typed', 'green'],
    ['the heading beside the PDF, then the note in the copy', async (s, m, id) => { retitle(s, id); await m.updateNote(id, 'mine typed') }, 'mine typed', 'green'],
    ['the colour in the copy, then the heading beside the PDF', async (s, m, id) => { await m.addFromSelection(selection('one'), 'pink'); retitle(s, id) }, '', 'pink'],
    ['the heading beside the PDF, then the colour in the copy', async (s, m, id) => { retitle(s, id); await m.addFromSelection(selection('one'), 'pink') }, '', 'pink'],
  ])('keeps a heading retitled outside and %s', async (_, change, note, color) => {
    const s = nativeLikeStore(existing)
    s.writable = true
    const m = managerOn(s)
    await m.load()
    const { id } = await m.addFromSelection(selection('one'), 'green')
    s.writable = false
    await change(s, m, id)
    await m.refresh()
    expect(m.annotations.find((a) => a.id === id)).toMatchObject({ note, color })
    expect(headingOf(m.text, id)).toBe(`## Rivers, retitled <!-- quenfel:id ${id} -->`)
    const reopened = managerOn(s)
    await reopened.load()
    expect(reopened.annotations.find((a) => a.id === id)).toMatchObject({ note, color })
    expect(headingOf(reopened.text, id)).toBe(`## Rivers, retitled <!-- quenfel:id ${id} -->`)
  })

  it('keeps an entry the owner added while the reader\'s write was under way', async () => {
    const s = nativeLikeStore(existing)
    const m = managerOn(s)
    await m.load()
    s.beforeWrite = (store) => { store.adjacent += ownerEntry }
    await m.addFromSelection(selection('one'), 'green')
    expect(s.base).toBe(existing)
    await m.refresh()
    expect(listed(m)).toEqual([['old words', 'old note'], ['owner1', ''], ['one', '']])
  })

  it('names a copy the native store moved aside, and the next write leaves it be', async () => {
    const s = nativeLikeStore(existing)
    const kept = { path: copyPath + '.unreadable', reason: 'stream did not contain valid UTF-8' }
    const read = s.readSidecar
    s.readSidecar = async () => ({ ...(await read()), keptAside: [kept] })
    const m = managerOn(s)
    const heard = []
    const followed = []
    m.onKeptAside = (files) => heard.push(...files)
    m.follow(() => followed.push(m.keptAside.length))
    await m.load()
    s.readSidecar = read
    await m.addFromSelection(selection('one'), 'green')
    expect(heard).toEqual([kept])
    expect(m.keptAside).toEqual([kept])
    expect(followed[0]).toBe(1)
    expect(listed(m)).toEqual([['old words', 'old note'], ['one', '']])
  })

  it('keeps every entry of both sides when the copy knows no base (an older copy)', async () => {
    const s = nativeLikeStore(existing)
    s.copy = existing.replace('old note', 'mine') + '\n' + outsideSection('copy01')
    s.adjacent = existing + ownerEntry
    const m = managerOn(s)
    await m.load()
    expect(listed(m)).toEqual([['old words', 'old note'], ['owner1', ''], ['copy01', '']])
  })
})

describe('a section copied by hand', () => {
  const copied = existing + '\n' + existing.slice(existing.indexOf('## p.1')).replace('old note', 'the copy')

  it.each([
    ['edits the copy, not the first', (m) => m.updateNote('aaaaaa', 'edited', 1), [['aaaaaa', 'old note'], ['aaaaaa', 'edited']]],
    ['edits the first, not the copy', (m) => m.updateNote('aaaaaa', 'edited'), [['aaaaaa', 'edited'], ['aaaaaa', 'the copy']]],
    ['deletes the copy, not the first', (m) => m.remove('aaaaaa', 1), [['aaaaaa', 'old note']]],
  ])('%s', async (_, operation, expected) => {
    const store = fakeStore({ text: copied })
    const m = managerOn(store)
    await m.load()
    expect(m.annotations.map((a) => a.note)).toEqual(['old note', 'the copy'])
    await operation(m)
    expect(parseSidecar(store.files.get('/books/river.pdf')).annotations.map((a) => [a.id, a.note])).toEqual(expected)
  })
})

describe('labels', () => {
  it.each([
    ['en', { annotations: 'Annotations', highlight: 'Highlight', jumpBack: 'Jump to source' }],
    ['zh-TW', { annotations: '批註', highlight: '螢光筆', jumpBack: '跳回原文' }],
    ['ja', { annotations: '注釈', highlight: 'ハイライト', jumpBack: '原文へ戻る' }],
  ])('follow the language in force (%s)', (code, labels) => {
    setLanguage(code)
    expect(currentSidecarLabels()).toEqual(labels)
  })
})
