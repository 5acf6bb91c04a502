import { describe, expect, it, vi } from 'vitest'
import { filledCopyName, saveFilledForm } from './save-filled.js'

describe('filledCopyName', () => {
  it.each([
    ['Report.PDF', 'Report-filled.pdf'],
    ['scan.pdf.pdf', 'scan.pdf-filled.pdf'],
    ['notes', 'notes-filled.pdf'],
    ['a.pdf.bak', 'a.pdf.bak-filled.pdf'],
  ])('%s -> %s', (name, proposed) => {
    expect(filledCopyName(name)).toBe(proposed)
  })
})

describe('saveFilledForm', () => {
  const tab = { id: 't1', name: 'Report.PDF', formsDirty: true }
  const bytes = new Uint8Array([1, 2, 3])
  const t = (key, params) => `${key}${JSON.stringify(params)}`

  async function run({ savePdf = async () => '/Users/x/Desktop/out.pdf', saveFilled = async () => bytes, withCtrl = true } = {}) {
    const toasts = []
    const backend = { savePdf: vi.fn(savePdf) }
    const ctrl = { saveFilled: vi.fn(saveFilled) }
    await saveFilledForm({
      showToast: (text) => toasts.push(text),
      tab,
      openDocs: new Map(withCtrl ? [['t1', { controller: ctrl }]] : []),
      backend,
      t,
    })
    return { toasts, backend }
  }

  it('writes the filled bytes under the proposed name and names the chosen file', async () => {
    const { toasts, backend } = await run()
    expect(backend.savePdf).toHaveBeenCalledWith('Report-filled.pdf', bytes)
    expect(toasts).toEqual(['app.saved{"file":"out.pdf"}'])
    expect(tab.formsDirty).toBe(true)
  })

  it.each([
    ['a cancelled dialog', { savePdf: async () => null }, []],
    ['a failed write (native text)', { savePdf: async () => { throw '保存失败: Not a directory (os error 20)' } },
      ['app.saveFail{"msg":"保存失败: Not a directory (os error 20)"}']],
    ['a document PDF.js cannot save', { saveFilled: async () => { throw new Error('cannot save') } },
      ['app.saveFail{"msg":"cannot save"}']],
  ])('shows the right message for %s', async (_, options, expected) => {
    expect((await run(options)).toasts).toEqual(expected)
  })

  it('does nothing for a tab without a controller', async () => {
    const { toasts, backend } = await run({ withCtrl: false })
    expect(backend.savePdf).not.toHaveBeenCalled()
    expect(toasts).toEqual([])
  })
})
