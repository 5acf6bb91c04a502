// The form layer, printing and the Markdown export with the real PDF.js in
// Chromium: the viewer's test host page opens the generated fixtures through
// WebBackend and the development server.
import { PDFDocument } from 'pdf-lib'

async function openHost(page, ctx, name) {
  const warnings = []
  page.on('console', (m) => /form layer failed/.test(m.text()) && warnings.push(m.text()))
  await page.setViewportSize({ width: 1200, height: 900 })
  await page.goto(`${ctx.baseUrl}/test-host/viewer.html`)
  await page.waitForFunction(() => window.viewerHost)
  await page.evaluate(async (file) => {
    await import('/styles/forms.css')
    await window.viewerHost.open(file)
    window.dirtyCalls = 0
    window.viewerHost.ctrl.onFormsDirty = () => window.dirtyCalls++
  }, name)
  return { warnings }
}

const dirtyCalls = (page) => page.evaluate(() => window.dirtyCalls)

export async function fillingTheFormMarksItDirtyOnceAndTheCopyHoldsTheValues(page, ctx) {
  const { assert } = ctx
  const { warnings } = await openHost(page, ctx, 'form.pdf')
  const field = page.locator('.pv-page .annotationLayer .textWidgetAnnotation input')
  const box = page.locator('.pv-page .annotationLayer .buttonWidgetAnnotation.checkBox input')
  assert.equal(await field.count(), 1)
  assert.equal(await dirtyCalls(page), 0)

  const printImage = () =>
    page.evaluate(async () => {
      const { rasterizePages } = await import('/features/print.js')
      return (await rasterizePages(window.viewerHost.ctrl.session))[0]
    })
  const printedBefore = await printImage()

  // The layer sits above the text layer, so a click reaches the control.
  await field.click()
  await page.keyboard.type('Ada')
  assert.equal(await dirtyCalls(page), 1)
  await page.keyboard.type(' Lovelace')
  await box.click()
  assert.equal(await dirtyCalls(page), 1)
  assert.equal(await page.evaluate(() => window.viewerHost.ctrl.formsDirty), true)
  // A print draws the file's own appearances, not the values typed here.
  assert.equal(await printImage(), printedBefore)

  // A release and a redraw build the layer again from the document's storage.
  await page.evaluate(async () => {
    const ctrl = window.viewerHost.ctrl
    ctrl.invalidateRendered()
    ctrl.releasePage(ctrl.slots[0])
    ctrl.update()
    await window.viewerHost.settled()
  })
  assert.equal(await field.inputValue(), 'Ada Lovelace')
  assert.equal(await box.isChecked(), true)

  const saved = await page.evaluate(async () => {
    const { pdfjs } = await import('/bridge/load-pdf.js')
    const { createPdfWorker } = await import('/bridge/pdf-worker.js')
    const bytes = await window.viewerHost.ctrl.saveFilled()
    const webWorker = createPdfWorker()
    const worker = new pdfjs.PDFWorker({ port: webWorker })
    const copy = await pdfjs.getDocument({ data: bytes.slice(), worker }).promise
    const widgets = await (await copy.getPage(1)).getAnnotations()
    const result = Object.fromEntries(widgets.map((w) => [w.fieldName, w.fieldValue]))
    await copy.destroy()
    worker.destroy()
    webWorker.terminate()
    return result
  })
  assert.deepEqual(saved, { name: 'Ada Lovelace', agree: 'Yes' })
  assert.deepEqual(warnings, [])
}

export async function pagesWithoutFormFieldsGetNoFormLayer(page, ctx) {
  const { assert } = ctx
  const { warnings } = await openHost(page, ctx, 'outline.pdf')
  assert.equal(await page.locator('.annotationLayer').count(), 0)
  assert.deepEqual(warnings, [])
}

export async function darkThemeKeepsFormControlsLight(page, ctx) {
  const { assert } = ctx
  await openHost(page, ctx, 'form.pdf')
  await page.evaluate(() => window.viewerHost.setTheme(true))
  const scheme = await page
    .locator('.annotationLayer .textWidgetAnnotation input')
    .evaluate((el) => getComputedStyle(el).colorScheme)
  assert.equal(scheme, 'light')
}

export async function nativePrintPutsOnePageImagePerSheetAndKeepsItUntilThePrintEnds(page, ctx) {
  const { assert } = ctx
  await openHost(page, ctx, 'outline.pdf')
  const prepared = await page.evaluate(async () => {
    await import('/styles/print.css')
    const { printNative } = await import('/features/print.js')
    const calls = []
    await printNative(window.viewerHost.ctrl.session, { invoke: async (command) => calls.push(command) })
    const images = [...document.querySelectorAll('.print-overlay img')]
    return {
      calls,
      sizes: images.map((img) => [img.naturalWidth, img.naturalHeight]),
      jpeg: images.every((img) => img.src.startsWith('data:image/jpeg')),
      onScreen: getComputedStyle(document.querySelector('.print-overlay')).display,
    }
  })
  assert.deepEqual(prepared.calls, ['print_webview'])
  assert.deepEqual(prepared.sizes, [[1275, 1650], [1275, 1650], [1275, 1650]])
  assert.equal(prepared.jpeg, true)
  assert.equal(prepared.onScreen, 'none')

  // What a print of the page lays out now: the three images, one per sheet.
  // The test host's frame stands where the application's root would.
  await page.evaluate(() => document.getElementById('frame').classList.add('app'))
  const pdf = await PDFDocument.load(await page.pdf({ width: '8.5in', height: '11in', preferCSSPageSize: true }))
  assert.equal(pdf.getPageCount(), 3)

  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')))
  const after = await page.evaluate(() => ({
    overlay: document.querySelectorAll('.print-overlay').length,
    mode: document.documentElement.classList.contains('print-mode'),
  }))
  assert.deepEqual(after, { overlay: 0, mode: false })
}

export async function exportOfTheOutlineFixtureHasHeadingsAtTheirPages(page, ctx) {
  const { assert } = ctx
  await openHost(page, ctx, 'outline.pdf')
  const text = await page.evaluate(async () => {
    const { buildMarkdownExport } = await import('/features/export.js')
    const { setLanguage } = await import('/state/i18n.js')
    setLanguage('en')
    const annotations = [{ id: 'a', anchor: { page: 2 }, excerpt: 'Chapter 2', note: 'read again' }]
    return buildMarkdownExport(window.viewerHost.ctrl.session, 'outline.pdf', annotations, {
      now: new Date('2024-01-02T03:04:05Z'),
    })
  })
  assert.equal(
    text,
    [
      '# outline',
      '',
      '> Source: outline.pdf · Pages: 3 · Exported: 2024-01-02 03:04',
      '',
      '## Chapter 1',
      '',
      '### Section 1.1',
      '',
      '<!-- Page 1 / p.1 -->',
      'Chapter 1 starts here.',
      '',
      '### Section 1.2',
      '',
      '## Chapter 2',
      '',
      '<!-- Page 2 / p.2 -->',
      'Chapter 2 starts here.',
      '',
      '## Chapter 3',
      '',
      '<!-- Page 3 / p.3 -->',
      'Chapter 3 starts here.',
      '',
      '## Annotations',
      '',
      '> Chapter 2 (p.2)',
      'read again',
      '',
    ].join('\n'),
  )
}
