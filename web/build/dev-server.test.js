import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { devFixtureDir, devRoutes, insideFolder, parseRange } from './dev-server.js'

describe('parseRange', () => {
  it.each([
    ['bytes=0-0', 100, { start: 0, end: 0 }],
    ['bytes=10-19', 100, { start: 10, end: 19 }],
    ['bytes=90-1000', 100, { start: 90, end: 99 }], // clamped to the file
    ['bytes=50-', 100, { start: 50, end: 99 }],
    ['bytes=100-200', 100, { unsatisfiable: true }],
    ['bytes=5-4', 100, null], // not a range: whole file
    ['bytes=0-1,5-6', 100, null],
    [undefined, 100, null],
  ])('%s of %i bytes', (header, size, expected) => expect(parseRange(header, size)).toEqual(expected))
})

describe('insideFolder', () => {
  it.each([
    ['/fx/a.annotations.md', '/fx/a.annotations.md'],
    ['/fx/sub/a.md', '/fx/sub/a.md'],
    ['/fx/../etc/passwd', null],
    ['/etc/passwd', null],
    ['/fxother/a.md', null],
    ['/fx', null],
    ['', null],
  ])('%s -> %s', (path, expected) => expect(insideFolder('/fx', path)).toBe(expected))
})

describe('devFixtureDir', () => {
  it('takes the environment variable first', () => {
    expect(devFixtureDir({ QUENFEL_DEV_FIXTURES: '/some/where' })).toBe('/some/where')
    expect(devFixtureDir({})).toMatch(/(web\/dev-fixtures|tests\/fixtures\/generated)$/)
  })
})

describe('routes', () => {
  let folder, server, base
  beforeAll(async () => {
    folder = mkdtempSync(join(tmpdir(), 'quenfel-dev-'))
    writeFileSync(join(folder, 'a b.pdf'), Buffer.from('0123456789'))
    writeFileSync(join(folder, 'empty.pdf'), Buffer.alloc(0))
    writeFileSync(join(folder, 'a b.annotations.md'), '# notes')
    const routes = devRoutes(folder)
    server = createServer((req, res) => routes(req, res, () => ((res.statusCode = 404), res.end('next'))))
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
    base = `http://127.0.0.1:${server.address().port}`
  })
  afterAll(() => {
    server.close()
    rmSync(folder, { recursive: true, force: true })
  })

  it('lists the PDF fixtures', async () => {
    expect(await (await fetch(`${base}/__fixtures`)).json()).toEqual(['a b.pdf', 'empty.pdf'])
  })

  it('answers ranges with 206 and content-range, whole files with 200', async () => {
    const partial = await fetch(`${base}/__fixtures/a%20b.pdf`, { headers: { range: 'bytes=2-5' } })
    expect(partial.status).toBe(206)
    expect(partial.headers.get('content-range')).toBe('bytes 2-5/10')
    expect(await partial.text()).toBe('2345')
    const whole = await fetch(`${base}/__fixtures/a%20b.pdf`)
    expect([whole.status, await whole.text()]).toEqual([200, '0123456789'])
    const beyond = await fetch(`${base}/__fixtures/a%20b.pdf`, { headers: { range: 'bytes=20-30' } })
    expect([beyond.status, beyond.headers.get('content-range')]).toEqual([416, 'bytes */10'])
    const empty = await fetch(`${base}/__fixtures/empty.pdf`, { headers: { range: 'bytes=0-0' } })
    expect([empty.status, empty.headers.get('content-length')]).toEqual([200, '0'])
    expect((await fetch(`${base}/__fixtures/missing.pdf`)).status).toBe(404)
  })

  it('stores a PUT under its name and refuses names that leave the folder', async () => {
    const put = await fetch(`${base}/__fixtures/new%20one.pdf`, { method: 'PUT', body: 'PDF!' })
    expect(put.status).toBe(200)
    expect(readFileSync(join(folder, 'new one.pdf'), 'utf8')).toBe('PDF!')
    for (const name of ['..%2Fescape.pdf', 'sub%2Fx.pdf', '%2Fetc%2Fpasswd', '..%5Cx.pdf']) {
      expect((await fetch(`${base}/__fixtures/${name}`, { method: 'PUT', body: 'x' })).status).toBe(400)
    }
  })

  it('reads and writes sidecars inside the folder only', async () => {
    const inside = encodeURIComponent(join(folder, 'c.annotations.md'))
    expect((await fetch(`${base}/__sidecar?p=${inside}`)).status).toBe(404)
    expect((await fetch(`${base}/__sidecar?p=${inside}`, { method: 'PUT', body: '# ✓' })).status).toBe(200)
    expect(await (await fetch(`${base}/__sidecar?p=${inside}`)).text()).toBe('# ✓')
    const outside = encodeURIComponent(join(folder, '..', 'stolen.md'))
    expect((await fetch(`${base}/__sidecar?p=${outside}`, { method: 'PUT', body: 'x' })).status).toBe(403)
    expect((await fetch(`${base}/__sidecar?p=%2Fetc%2Fpasswd`)).status).toBe(403)
  })

  it("serves PDF.js's support files", async () => {
    const cmap = await fetch(`${base}/pdfjs/cmaps/78-EUC-H.bcmap`)
    expect(cmap.status).toBe(200)
    expect((await fetch(`${base}/pdfjs/cmaps/..%2F..%2Fpackage.json`)).status).toBe(404)
  })
})
