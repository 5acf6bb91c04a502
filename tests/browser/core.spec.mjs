// openPdf through WebBackend and the development server, in a real engine.
import { createHash } from 'node:crypto'
import { readFileSync, statSync } from 'node:fs'

// Loads a fixture in the page, recording every readChunk and which reads
// were made before the document object existed. With `idleUntil`, the
// document is then left alone until its reads cover that many bytes (at most
// 10 s); `covered` is how many they cover before any page is asked for.
async function loadRecording(page, path, answers = [], { idleUntil = 0 } = {}) {
  return page.evaluate(
    async ({ path, answers, idleUntil }) => {
      const { getBackend } = await import('/bridge/backend.js')
      const { openPdf } = await import('/bridge/load-pdf.js')
      const backend = getBackend()
      const reads = []
      const readChunk = backend.readChunk.bind(backend)
      backend.readChunk = (p, offset, length) => {
        reads.push([offset, length])
        return readChunk(p, offset, length)
      }
      const coveredBytes = () => {
        let end = 0
        let total = 0
        for (const [offset, length] of reads.slice().sort((x, y) => x[0] - y[0])) {
          total += Math.max(0, offset + length - Math.max(offset, end))
          end = Math.max(end, offset + length)
        }
        return total
      }
      const asked = []
      try {
        const session = openPdf(path, async (retry) => {
          asked.push(retry)
          return answers.shift() ?? null
        })
        const { doc, size } = await session.opening
        const before = reads.slice()
        for (let i = 0; i < 200 && coveredBytes() < idleUntil; i++) await new Promise((r) => setTimeout(r, 50))
        const covered = coveredBytes()
        const numPages = doc.numPages
        await doc.getPage(numPages)
        await session.close()
        return { ok: true, numPages, size, before, covered, asked }
      } catch (error) {
        return { ok: false, error: String(error?.message ?? error), before: reads.slice(), asked }
      } finally {
        backend.readChunk = readChunk
      }
    },
    { path, answers, idleUntil },
  )
}

export async function smallFileOpensFromItsFirstRead(page, { fixturePath, assert }) {
  const size = statSync(fixturePath('text.pdf')).size
  assert.ok(size < 65536, 'the text fixture fits in the first read')
  const result = await loadRecording(page, fixturePath('text.pdf'))
  assert.equal(result.ok, true, result.error)
  assert.equal(result.numPages, 5)
  assert.equal(result.size, size)
  assert.deepEqual(result.before, [[0, size]])
}

export async function largerFileStartsWith64KiBAndWidensReads(page, { fixturePath, assert }) {
  const size = statSync(fixturePath('image.pdf')).size
  assert.ok(size > 65536)
  const result = await loadRecording(page, fixturePath('image.pdf'))
  assert.equal(result.ok, true, result.error)
  assert.equal(result.numPages, 1)
  assert.deepEqual(result.before[0], [0, 65536])
  for (const [offset, length] of result.before.slice(1)) {
    assert.ok(length >= 1048576 || offset + length === size, `read ${offset}+${length} widened`)
  }
}

// A file read in ranges is fetched whole while the reader does nothing, so
// that scrolling later finds its pages' bytes already there.
export async function restOfAFileIsFetchedWhileIdle(page, { fixturePath, assert }) {
  const size = statSync(fixturePath('bench-book.pdf')).size
  assert.ok(size > 2 * 1048576, 'the book needs more than the first view reads')
  const result = await loadRecording(page, fixturePath('bench-book.pdf'), [], { idleUntil: size })
  assert.equal(result.ok, true, result.error)
  assert.equal(result.covered, size)
}

export async function passwordIsAskedAgainAfterAWrongOne(page, { fixturePath, assert }) {
  const opened = await loadRecording(page, fixturePath('encrypted.pdf'), ['wrong', 'secret'])
  assert.equal(opened.ok, true, opened.error)
  assert.equal(opened.numPages, 2)
  assert.deepEqual(opened.asked, [false, true])

  const cancelled = await loadRecording(page, fixturePath('encrypted.pdf'), ['wrong', null])
  assert.equal(cancelled.ok, false)
  assert.deepEqual(cancelled.asked, [false, true])
}

export async function textAndRenderingWork(page, { fixturePath, assert }) {
  const result = await page.evaluate(async (path) => {
    const { openPdf } = await import('/bridge/load-pdf.js')
    const session = openPdf(path, async () => null)
    const { doc } = await session.opening
    const first = await doc.getPage(1)
    const text = (await first.getTextContent()).items.map((item) => item.str).join('\n')
    const viewport = first.getViewport({ scale: 1 })
    const canvas = document.createElement('canvas')
    canvas.width = viewport.width
    canvas.height = viewport.height
    await first.render({ canvas, viewport }).promise
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data
    let dark = 0
    for (let i = 0; i < pixels.length; i += 4) if (pixels[i] < 128 && pixels[i + 3] > 0) dark++
    const other = openPdf(path.replace('text.pdf', 'outline.pdf'), async () => null)
    const outline = await (await other.opening).doc.getOutline()
    await Promise.all([session.close(), other.close()])
    return { text, dark, outline: outline.map((o) => [o.title, o.items.map((i) => i.title)]) }
  }, fixturePath('text.pdf'))
  assert.match(result.text, /The quick brown fox jumps over the lazy dog\./)
  assert.ok(result.dark > 100, 'page 1 drew its text')
  assert.deepEqual(result.outline, [
    ['Chapter 1', ['Section 1.1', 'Section 1.2']],
    ['Chapter 2', []],
    ['Chapter 3', []],
  ])
}

export async function webBackendListsAndSavesInTheFixtureFolder(page, { fixtureDir, fixturePath, assert }) {
  const result = await page.evaluate(async () => {
    const { getBackend } = await import('/bridge/backend.js')
    const backend = getBackend()
    const saved = await backend.savePdf('saved copy.pdf', new Uint8Array([37, 80, 68, 70]))
    return { saved, picked: await backend.pickFiles() }
  })
  assert.equal(result.saved, `${fixtureDir}/saved copy.pdf`)
  assert.ok(result.picked.includes(fixturePath('text.pdf')))
  assert.ok(result.picked.includes(fixturePath('saved copy.pdf')))
  assert.equal(readFileSync(fixturePath('saved copy.pdf'), 'latin1'), '%PDF')
}

export async function webBackendServesHashesAndSidecars(page, { fixturePath, assert }) {
  const result = await page.evaluate(async (path) => {
    const { getBackend } = await import('/bridge/backend.js')
    const backend = getBackend()
    const before = await backend.readSidecar(path)
    const written = await backend.writeSidecar(path, '# notes ✓\n')
    const after = await backend.readSidecar(path)
    return { kind: backend.kind, before, written, after, hash: await backend.fileHash(path), meta: await backend.fileMeta(path) }
  }, fixturePath('image.pdf'))
  const bytes = readFileSync(fixturePath('image.pdf'))
  assert.equal(result.kind, 'web')
  assert.deepEqual(result.before, { text: '', location: fixturePath('image.annotations.md') })
  assert.equal(result.written, fixturePath('image.annotations.md'))
  assert.equal(result.after.text, '# notes ✓\n')
  assert.equal(readFileSync(fixturePath('image.annotations.md'), 'utf8'), '# notes ✓\n')
  assert.equal(result.hash, createHash('sha256').update(bytes.subarray(0, 1048576)).digest('hex'))
  const { version, ...meta } = result.meta
  assert.deepEqual(meta, { path: fixturePath('image.pdf'), name: 'image.pdf', size: bytes.length })
  assert.match(version, /^"\d+-\d+-\d+-[\d.]+"$/)
}
