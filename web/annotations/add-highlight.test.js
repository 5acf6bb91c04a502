import { describe, it, expect, beforeEach, afterAll } from 'vitest'
import { addHighlight, privacyQuestion } from './add-highlight.js'
import { currentLanguage, setLanguage } from '../state/i18n.js'

const language = currentLanguage.value
beforeEach(() => setLanguage('en'))
afterAll(() => setLanguage(language))

const selection = { page: 1, quads: [{ x1: 1, y1: 2, x2: 3, y2: 4 }], text: 'words', pre: '', post: '' }

function scene({ encrypted = false, fail = null, answer = false } = {}) {
  const s = {
    toasts: [],
    asked: 0,
    cleared: 0,
    adds: [],
    privacyAsked: new Map(),
    tab: { id: 7, encrypted, stripExcerpts: false },
    manager: {
      stripExcerpts: false,
      sidecarLocation: '/books/river.annotations.md',
      async addFromSelection(sel, color) {
        s.adds.push([sel, color, this.stripExcerpts])
        if (fail) throw fail
        this.sidecarLocation = '/data/annotations/0123456789abcdef.md'
        return {}
      },
    },
    controller: { clearSelection: () => { s.cleared++ } },
  }
  s.args = (color = 'green') => ({
    color, selection, tab: s.tab, manager: s.manager, controller: s.controller, privacyAsked: s.privacyAsked,
    askPrivacy: async () => { s.asked++; return answer },
    showToast: (text) => s.toasts.push(text),
  })
  return s
}

describe('adding a highlight', () => {
  it('writes it, clears the selection and names the file written', async () => {
    const s = scene()
    await addHighlight(s.args('blue'))
    expect(s.adds).toEqual([[selection, 'blue', false]])
    expect(s.cleared).toBe(1)
    expect(s.toasts).toEqual(['Highlighted → 0123456789abcdef.md'])
    expect(s.asked).toBe(0)
  })

  it.each(['selection', 'tab', 'manager', 'controller'])('does nothing without a %s', async (missing) => {
    const s = scene()
    await addHighlight({ ...s.args(), [missing]: null })
    expect([s.adds, s.toasts]).toEqual([[], []])
  })

  it.each([
    ['a native error text', '伴生文件写入失败: Read-only file system (os error 30)', 'Failed to save note: 伴生文件写入失败: Read-only file system (os error 30)'],
    ['an error object', new Error('伴生文件写入失败: 500'), 'Failed to save note: 伴生文件写入失败: 500'],
  ])('shows the failure for %s and keeps the selection', async (_, fail, toast) => {
    const s = scene({ fail })
    await addHighlight(s.args())
    expect(s.toasts).toEqual([toast])
    expect(s.cleared).toBe(0)
  })

  it.each([[true], [false]])('asks an encrypted tab once and keeps the answer %s', async (answer) => {
    const s = scene({ encrypted: true, answer })
    await addHighlight(s.args())
    await addHighlight(s.args())
    expect(s.asked).toBe(1)
    expect(s.tab.stripExcerpts).toBe(answer)
    expect(s.adds.map((a) => a[2])).toEqual([answer, answer])
  })

  it('holds a second pick made while the question is open until it is answered', async () => {
    const s = scene({ encrypted: true })
    let answer
    const args = { ...s.args(), askPrivacy: () => { s.asked++; return new Promise((r) => { answer = r }) } }
    const first = addHighlight(args)
    const second = addHighlight({ ...args, color: 'pink' })
    await new Promise((r) => setTimeout(r, 10))
    expect(s.adds).toEqual([])
    answer(true)
    await Promise.all([first, second])
    expect(s.asked).toBe(1)
    expect(s.adds.map((a) => [a[1], a[2]])).toEqual([['green', true], ['pink', true]])
  })
})

describe('the private-mode question', () => {
  it.each([[true], [false]])('shows through the prompt and clears it on the answer %s', async (answer) => {
    const prompt = { value: null }
    const asked = privacyQuestion(prompt)()
    expect(typeof prompt.value.resolve).toBe('function')
    prompt.value.resolve(answer)
    expect(prompt.value).toBeNull()
    await expect(asked).resolves.toBe(answer)
  })
})

// A double click on a swatch, here in an encrypted document whose first
// pick waits for the private-mode answer: both picks wait, one entry results.
describe('a double pick', () => {
  it('writes one entry', async () => {
    const { AnnotManager } = await import('./manager.js')
    const { parseSidecar } = await import('./sidecar.js')
    let onDisk = ''
    const backend = {
      async readSidecar() { return { text: onDisk, location: '/books/river.annotations.md' } },
      async writeSidecar(_, text) {
        await new Promise((resolve) => setTimeout(resolve, 5))
        onDisk = text
        return '/books/river.annotations.md'
      },
    }
    const s = scene({ encrypted: true })
    s.manager = new AnnotManager('/books/river.pdf', 'river.pdf', false, backend)
    await Promise.all([addHighlight(s.args('green')), addHighlight(s.args('pink'))])
    expect(s.asked).toBe(1)
    expect(parseSidecar(onDisk).annotations.map((a) => [a.excerpt, a.color])).toEqual([['words', 'pink']])
  })
})
