import { describe, expect, it, vi } from 'vitest'
import { plainSession } from '../test-support/plain-session.js'
import { buildMarkdownExport, exportFileName, exportMd, exportTimestamp, flatOutline, pageText } from './export.js'
import { setLanguage } from '../state/i18n.js'

// A stand-in for a PDF.js document: page refs are objects, pages give their
// text items, named destinations resolve through a table.
function fakeDoc({ pages = [], outline = null, named = {}, outlineFails = false, failTextOn = 0 } = {}) {
  const refs = pages.map((_, i) => ({ num: 10 + i, gen: 0 }))
  return {
    numPages: pages.length,
    refs,
    getOutline: async () => {
      if (outlineFails) throw new Error('bad outline')
      return outline
    },
    getDestination: async (name) => named[name] ?? null,
    getPageIndex: async (ref) => {
      const index = refs.indexOf(ref)
      if (index < 0) throw new Error('Invalid pageIndex request.')
      return index
    },
    getPage: async (n) => ({
      getTextContent: async () => {
        if (n === failTextOn) throw new Error('text unreadable')
        return { items: pages[n - 1] }
      },
    }),
  }
}

const item = (str, hasEOL = false) => ({ str, hasEOL })
const entry = (title, dest, items = []) => ({ title, dest, items })
const at = new Date('2024-03-01T17:30:45Z')
const t = (key, params) => (params ? `${key}(${JSON.stringify(params)})` : key)

describe('flatOutline', () => {
  const doc = fakeDoc({ pages: [[], [], [], []], named: {} })
  const [p1, p2, p3, p4] = doc.refs
  doc.getDestination = async (name) => ({ intro: [p1, { name: 'XYZ' }], empty: [] })[name] ?? null

  it('walks depth-first, resolves named destinations and orders by page, stably', async () => {
    doc.getOutline = async () => [
      entry('Chapter 3', [p3]),
      entry('Named', 'intro'),
      entry('Broken', 'missing', [entry('Child of broken', [p2], [entry('Grandchild', [p4])])]),
      entry('', [p2]),
      entry('Empty dest', 'empty'),
      entry('Null dest', null),
      entry('Unknown ref', [{ num: 99, gen: 0 }]),
      entry('Also page 3', [p3]),
    ]
    expect(await flatOutline(plainSession(doc))).toEqual([
      { title: 'Named', page: 1, depth: 0 },
      { title: 'Child of broken', page: 2, depth: 1 },
      { title: '', page: 2, depth: 0 },
      { title: 'Chapter 3', page: 3, depth: 0 },
      { title: 'Also page 3', page: 3, depth: 0 },
      { title: 'Grandchild', page: 4, depth: 2 },
    ])
  })

  it.each([
    ['no outline', { outline: null }],
    ['an empty outline', { outline: [] }],
    ['an unreadable outline', { outlineFails: true }],
  ])('answers an empty list for %s', async (_, options) => {
    expect(await flatOutline(plainSession(fakeDoc({ pages: [[]], ...options })))).toEqual([])
  })
})

describe('pageText', () => {
  it('joins strings, breaks lines only at hasEOL, skips items without a string and trims', async () => {
    const doc = fakeDoc({
      pages: [[item('  Hello'), item(' world', true), { type: 'beginMarkedContent' }, item('next'), item(' \u3000', true)]],
    })
    expect(await pageText(plainSession(doc), 1)).toBe('Hello world\nnext')
  })
})

describe('buildMarkdownExport', () => {
  it('writes the title, source line and page marks for a document without outline or highlights', async () => {
    const doc = fakeDoc({ pages: [[item('First page.')], [], [item('Third', true), item('page.')]] })
    const text = await buildMarkdownExport(plainSession(doc), 'Report.PDF', [], { now: at, t })
    expect(text).toBe(
      [
        '# Report',
        '',
        '> ex.source: Report.PDF · ex.pages: 3 · ex.exportedAt: 2024-03-01 17:30',
        '',
        '<!-- ex.page({"n":1}) / p.1 -->',
        'First page.',
        '',
        '<!-- ex.page({"n":2}) / p.2 -->',
        '<!-- ex.page({"n":3}) / p.3 -->',
        'Third\npage.',
        '',
      ].join('\n'),
    )
  })

  it('puts outline headings before their page, capped at level 6, and highlights at the end', async () => {
    const doc = fakeDoc({ pages: [[item('One')], [item('Two')], []] })
    const [p1, , p3] = doc.refs
    const deep = (depth) => (depth === 0 ? [] : [entry(`Depth ${6 - depth}`, [p3], deep(depth - 1))])
    doc.getOutline = async () => [entry('Top', [p3], deep(5)), entry('Start', [p1])]
    const annotations = [
      { id: 'a', anchor: { page: 1 }, excerpt: 'line one\nline two', note: 'my note\nsecond line' },
      { id: 'b', anchor: { page: 2, pre: '', post: '' }, excerpt: '', note: 'private note' },
      { id: 'c', anchor: { page: 3 }, excerpt: 'quote only', note: '' },
      { id: 'd', anchor: { page: 0 }, excerpt: '', note: '' },
    ]
    const text = await buildMarkdownExport(plainSession(doc), 'book.pdf', annotations, { now: at, t })
    expect(text.split('\n').slice(4)).toEqual([
      '## Start',
      '',
      '<!-- ex.page({"n":1}) / p.1 -->',
      'One',
      '',
      '<!-- ex.page({"n":2}) / p.2 -->',
      'Two',
      '',
      '## Top',
      '',
      '### Depth 1',
      '',
      '#### Depth 2',
      '',
      '##### Depth 3',
      '',
      '###### Depth 4',
      '',
      '###### Depth 5',
      '',
      '<!-- ex.page({"n":3}) / p.3 -->',
      '## ex.annotSection',
      '',
      '> line one',
      '> line two (p.1)',
      'my note',
      'second line',
      '',
      'private note',
      '',
      '> quote only (p.3)',
      '',
      // The last entry has neither excerpt nor note: only its empty line.
      '',
    ])
  })

  it('writes its fixed words in the language in force and yields after every tenth page', async () => {
    setLanguage('en')
    const doc = fakeDoc({ pages: Array.from({ length: 21 }, (_, i) => [item(`p${i + 1}`)]) })
    const spy = vi.spyOn(globalThis, 'setTimeout')
    const text = await buildMarkdownExport(plainSession(doc), 'a.pdf.bak', [{ anchor: { page: 2 }, excerpt: 'x', note: '' }], { now: at })
    expect(spy.mock.calls.filter(([, delay]) => delay === 0)).toHaveLength(2)
    spy.mockRestore()
    expect(text).toContain('# a.pdf.bak\n\n> Source: a.pdf.bak · Pages: 21 · Exported: 2024-03-01 17:30\n')
    expect(text).toContain('<!-- Page 21 / p.21 -->\np21\n\n## Annotations\n\n> x (p.2)\n')
  })

  it('stops when a page text cannot be read', async () => {
    const doc = fakeDoc({ pages: [[item('a')], [item('b')]], failTextOn: 2 })
    await expect(buildMarkdownExport(plainSession(doc), 'x.pdf', [], { now: at, t })).rejects.toThrow('text unreadable')
  })
})

describe('export names and times', () => {
  it.each([
    ['Report.PDF', 'Report.md'],
    ['a.pdf.bak', 'a.pdf.bak.md'],
    ['scan.pdf.pdf', 'scan.pdf.md'],
    ['notes', 'notes.md'],
  ])('%s is proposed as %s', (name, proposed) => {
    expect(exportFileName(name)).toBe(proposed)
  })

  it('shows UTC whatever the local zone', () => {
    // 01:30 on 2 March in UTC+8 is 17:30 on 1 March in UTC.
    expect(exportTimestamp(new Date('2024-03-02T01:30:00+08:00'))).toBe('2024-03-01 17:30')
  })
})

describe('exportMd', () => {
  const tab = { id: 't1', name: 'Report.PDF' }
  const doc = fakeDoc({ pages: [[item('Body')]] })

  async function run({ saveText, manager, withDoc = true, withTab = true }) {
    const toasts = []
    const backend = { saveText: vi.fn(saveText) }
    await exportMd({
      showToast: (text, options) => toasts.push(options?.until ? `${text} until built` : text),
      tab: withTab ? tab : null,
      openDocs: new Map(withDoc ? [['t1', { doc, manager, session: plainSession(doc) }]] : []),
      backend,
      t,
    })
    return { toasts, backend }
  }

  it('saves the text under the proposed name and names the chosen file', async () => {
    const manager = { annotations: [{ anchor: { page: 1 }, excerpt: 'Body', note: 'n' }] }
    const { toasts, backend } = await run({ saveText: async () => '/home/x/Desktop/out.md', manager })
    const [name, text] = backend.saveText.mock.calls[0]
    expect(name).toBe('Report.md')
    expect(text).toMatch(/^# Report\n/)
    expect(text).toContain('> Body (p.1)\nn\n')
    expect(toasts).toEqual(['app.exportPrep until built', 'app.exported({"file":"out.md"})'])
  })

  it.each([
    ['a cancelled dialog', async () => null, []],
    ['a native failure text', async () => { throw '保存失败: No space left on device (os error 28)' },
      ['app.exportFail({"msg":"保存失败: No space left on device (os error 28)"})']],
    ['a failure object', async () => { throw new Error('dialog broke') }, ['app.exportFail({"msg":"dialog broke"})']],
  ])('shows the right message for %s', async (_, saveText, expected) => {
    expect((await run({ saveText })).toasts).toEqual(['app.exportPrep until built', ...expected])
  })

  // Building a long book's text takes many seconds before the save dialog;
  // a second click meanwhile must not build a second one.
  it('starts nothing on a second export while one is being built, and exports again once it is done', async () => {
    let release
    const held = new Promise((resolve) => (release = resolve))
    const slowDoc = { ...doc, getPage: async (n) => (await held, doc.getPage(n)) }
    const backend = { saveText: vi.fn(async () => '/x/out.md') }
    const exportOnce = () =>
      exportMd({ showToast: () => {}, tab, openDocs: new Map([['t1', { doc: slowDoc, session: plainSession(slowDoc) }]]), backend, t })
    const first = exportOnce()
    await exportOnce()
    release()
    await first
    expect(backend.saveText).toHaveBeenCalledOnce()
    await exportOnce()
    expect(backend.saveText).toHaveBeenCalledTimes(2)
  })

  it.each([
    ['no active tab', { withTab: false }],
    ['no document', { withDoc: false }],
  ])('does nothing with %s', async (_, options) => {
    const { toasts, backend } = await run({ saveText: async () => '/x.md', ...options })
    expect(backend.saveText).not.toHaveBeenCalled()
    expect(toasts).toEqual([])
  })
})
