import { afterEach, describe, expect, it, vi } from 'vitest'
import { NativeBackend, WebBackend, fixtureUrl, getBackend, isNative, stateStorageKey } from './backend.js'
import { adjacentSidecarPath } from './path-name.js'

describe('path helpers', () => {
  // The names the native store gives the notes file beside a PDF.
  it.each([
    ['/x/Book.PDF', '/x/Book.annotations.md'],
    ['/x/book.pdf.bak', '/x/book.pdf.annotations.md'],
    ['/x/a.Pdf', '/x/a.annotations.md'],
    ['/x/notes', '/x/notes.annotations.md'],
    ['/x/a.b.c.pdf', '/x/a.b.c.annotations.md'],
    ['/x/archive.tar.gz', '/x/archive.tar.annotations.md'],
    ['/x/.hidden', '/x/.hidden.annotations.md'],
    ['/x/.pdf', '/x/.pdf.annotations.md'],
    ['/x/a.', '/x/a.annotations.md'],
    ['/x/..x', '/x/..annotations.md'],
    ['/x/文档 1.pdf', '/x/文档 1.annotations.md'],
    ['report.pdf', 'report.annotations.md'],
    ['dir/report.pdf', 'dir/report.annotations.md'],
    ['/report.pdf', '/report.annotations.md'],
    ['./a.pdf', './a.annotations.md'],
    // Repeated and trailing separators and "." components are not
    // components; "..", a lone "." and the root have no file name.
    ['/x//y.pdf', '/x/y.annotations.md'],
    ['/x/y.pdf/', '/x/y.annotations.md'],
    ['/x/./y.pdf', '/x/y.annotations.md'],
    ['/x/y.pdf/.', '/x/y.annotations.md'],
    ['/x/..', '/x/../.annotations.md'],
    ['..', '../.annotations.md'],
    ['.', './.annotations.md'],
    ['/', '/.annotations.md'],
    ['//', '//.annotations.md'],
    ['', '.annotations.md'],
  ])('adjacentSidecarPath(%j) = %j', (path, expected) => expect(adjacentSidecarPath(path)).toBe(expected))

  it.each([
    ['/dev/fixtures/a b+c%.pdf', '/__fixtures/a%20b%2Bc%25.pdf'],
    ['/d/日本.pdf', '/__fixtures/%E6%97%A5%E6%9C%AC.pdf'],
    ['plain.pdf', '/__fixtures/plain.pdf'],
  ])('fixtureUrl(%s) = %s', (path, expected) => expect(fixtureUrl(path)).toBe(expected))
})

function fakeInvoke(answers = {}) {
  const calls = []
  const invoke = vi.fn(async (command, args, options) => {
    calls.push({ command, args, options })
    const answer = answers[command]
    return typeof answer === 'function' ? answer(args) : answer
  })
  invoke.calls = calls
  return invoke
}

describe('NativeBackend', () => {
  it.each([
    ['a single path', '/a.pdf', ['/a.pdf']],
    ['a list', ['/b.pdf', '/a.pdf'], ['/b.pdf', '/a.pdf']],
    ['a cancel', null, null],
  ])('pickFiles answers a list for %s', async (_, answer, expected) => {
    const invoke = fakeInvoke({ 'plugin:dialog|open': answer })
    expect(await new NativeBackend(invoke).pickFiles()).toEqual(expected)
    expect(invoke.calls[0].args).toEqual({
      options: { multiple: true, filters: [{ name: 'PDF', extensions: ['pdf'] }] },
    })
  })

  it('sends nothing when the save panel is cancelled', async () => {
    const invoke = fakeInvoke({ 'plugin:dialog|save': null })
    expect(await new NativeBackend(invoke).savePdf('a.pdf', new Uint8Array([1]))).toBeNull()
    expect(invoke.calls.map((c) => c.command)).toEqual(['plugin:dialog|save'])
  })

  it('saves text as UTF-8 with the destination percent-encoded in x-dest', async () => {
    const dest = "/tmp/my notes+100%/日本 (1)!'~*.md"
    const invoke = fakeInvoke({ 'plugin:dialog|save': dest, save_pdf_bytes: null })
    expect(await new NativeBackend(invoke).saveText('Book.md', 'é日')).toBe(dest)
    const [panel, save] = invoke.calls
    expect(panel.args).toEqual({ options: { defaultPath: 'Book.md', filters: [{ name: 'Markdown', extensions: ['md'] }] } })
    expect(Array.from(save.args)).toEqual([0xc3, 0xa9, 0xe6, 0x97, 0xa5])
    const header = save.options.headers['x-dest']
    expect(header).toBe("%2Ftmp%2Fmy%20notes%2B100%25%2F%E6%97%A5%E6%9C%AC%20(1)!'~*.md")
    expect(decodeURIComponent(header)).toBe(dest)
  })

  it('passes a failed command on as its text', async () => {
    const invoke = fakeInvoke({ 'plugin:dialog|save': '/x.pdf', save_pdf_bytes: () => Promise.reject('保存失败: denied') })
    await expect(new NativeBackend(invoke).savePdf('x.pdf', new Uint8Array())).rejects.toBe('保存失败: denied')
  })

  it('wraps read_chunk answers as bytes, empty for an empty body', async () => {
    const backend = new NativeBackend(fakeInvoke({ read_chunk: ({ length }) => new Uint8Array(length).fill(7).buffer }))
    const bytes = await backend.readChunk('/a.pdf', 10, 3)
    expect(bytes).toBeInstanceOf(Uint8Array)
    expect(Array.from(bytes)).toEqual([7, 7, 7])
    expect((await backend.readChunk('/a.pdf', 0, 0)).length).toBe(0)
  })

  it('reads ranges in the page process when the shell offers it, failures as their text', async () => {
    const invoke = fakeInvoke()
    const inPage = vi.fn(async (path, offset, length) => {
      if (path === '/gone.pdf') throw '打开失败: No such file or directory (os error 2)'
      return new Uint8Array(length).fill(offset)
    })
    const backend = new NativeBackend(invoke, inPage)
    expect(Array.from(await backend.readChunk('/a.pdf', 4, 2))).toEqual([4, 4])
    await expect(backend.readChunk('/gone.pdf', 0, 1)).rejects.toBe('打开失败: No such file or directory (os error 2)')
    expect(inPage.mock.calls).toEqual([['/a.pdf', 4, 2, undefined], ['/gone.pdf', 0, 1, undefined]])
    expect(invoke).not.toHaveBeenCalled()
  })

  it('maps the methods to their commands', async () => {
    const invoke = fakeInvoke()
    const b = new NativeBackend(invoke)
    await b.fileMeta('/a.pdf'); await b.readSidecar('/a.pdf'); await b.writeSidecar('/a.pdf', 't')
    await b.loadState(); await b.saveState({ x: 1 }); await b.fileHash('/a.pdf'); await b.revealFile('/a.pdf')
    expect(invoke.calls.map(({ command, args }) => [command, args])).toEqual([
      ['file_meta', { path: '/a.pdf' }],
      ['read_sidecar', { pdfPath: '/a.pdf' }],
      ['write_sidecar', { pdfPath: '/a.pdf', text: 't' }],
      ['load_state', undefined],
      ['save_state', { state: { x: 1 } }],
      ['file_hash', { path: '/a.pdf' }],
      ['reveal_file', { path: '/a.pdf' }],
    ])
    expect(b.kind).not.toBe('web')
  })
})

function memoryStorage(initial = {}) {
  const items = new Map(Object.entries(initial))
  return { getItem: (k) => (items.has(k) ? items.get(k) : null), setItem: (k, v) => items.set(k, String(v)), items }
}

function fakeFetch(respond) {
  const calls = []
  const fetch = vi.fn(async (url, init = {}) => {
    calls.push({ url, init })
    const { status = 200, body = '', headers = {} } = respond(url, init) ?? {}
    return new Response(status === 204 ? null : body, { status, headers })
  })
  fetch.calls = calls
  return fetch
}

describe('WebBackend', () => {
  const web = (respond, storage = memoryStorage()) =>
    new WebBackend({ fixtureDir: '/dev/fx', fetch: fakeFetch(respond), storage })

  it.each([
    ['content-range', { 'content-range': 'bytes 0-0/12345', 'content-length': '1' }, 12345],
    ['content-length only', { 'content-length': '77' }, 77],
    ['neither', {}, 0],
  ])('fileMeta takes the size from %s', async (_, headers, size) => {
    const b = web(() => ({ status: 206, body: null, headers }))
    expect(await b.fileMeta('/dev/fx/a b.pdf')).toMatchObject({ path: '/dev/fx/a b.pdf', name: 'a b.pdf', size })
    expect(b.fetch.calls[0]).toMatchObject({ url: '/__fixtures/a%20b.pdf', init: { headers: { range: 'bytes=0-0' } } })
  })

  it('reads that name the version fileMeta gave fail once the served file is another one', async () => {
    let served = { 'content-range': 'bytes 0-0/100', 'last-modified': 'Wed, 16 Dec 2026 09:00:00 GMT' }
    const b = web(() => ({ status: 206, body: 'x', headers: served }))
    const { version } = await b.fileMeta('/dev/fx/a.pdf')
    await expect(b.readChunk('/dev/fx/a.pdf', 0, 1, version)).resolves.toHaveLength(1)
    for (const changed of [
      { ...served, 'content-range': 'bytes 0-0/90' },
      { ...served, 'last-modified': 'Wed, 16 Dec 2026 09:00:01 GMT' },
    ]) {
      served = changed
      await expect(b.readChunk('/dev/fx/a.pdf', 0, 1, version)).rejects.toMatchObject({ code: 'file-changed', message: '文件已在磁盘上更改' })
    }
  })

  it.each([
    ['fileMeta', (b) => b.fileMeta('/dev/fx/a.pdf'), '无法打开文件: /dev/fx/a.pdf (404)'],
    ['readChunk', (b) => b.readChunk('/dev/fx/a.pdf', 0, 10), '读取失败: 404'],
    ['writeSidecar', (b) => b.writeSidecar('/dev/fx/a.pdf', 'x'), '伴生文件写入失败: 404'],
    ['savePdf', (b) => b.savePdf('a.pdf', new Uint8Array()), '保存失败: 404'],
    ['saveText', (b) => b.saveText('a.md', 'x'), '保存失败: 404'],
  ])('%s fails with its own text', async (_, call, message) => {
    await expect(call(web(() => ({ status: 404 })))).rejects.toThrow(new Error(message))
  })

  it('reads a range and asks nothing for zero bytes', async () => {
    const b = web(() => ({ status: 206, body: new Uint8Array([1, 2, 3]) }))
    expect(Array.from(await b.readChunk('/dev/fx/a.pdf', 100, 3))).toEqual([1, 2, 3])
    expect(b.fetch.calls[0].init.headers.range).toBe('bytes=100-102')
    expect((await b.readChunk('/dev/fx/a.pdf', 0, 0)).length).toBe(0)
    expect(b.fetch).toHaveBeenCalledOnce()
  })

  it('reads and writes sidecars beside the fixture', async () => {
    const b = web((url, init) => (init.method === 'PUT' ? { status: 200 } : { status: 404 }))
    expect(await b.readSidecar('/dev/fx/B.PDF')).toEqual({ text: '', location: '/dev/fx/B.annotations.md' })
    expect(await b.writeSidecar('/dev/fx/B.PDF', '# x')).toBe('/dev/fx/B.annotations.md')
    expect(b.fetch.calls[1].url).toBe('/__sidecar?p=%2Fdev%2Ffx%2FB.annotations.md')
    expect(b.fetch.calls[1].init.body).toBe('# x')
  })

  it('lists fixtures as paths and saves under the fixture folder', async () => {
    const b = web((url) => (url === '/__fixtures' ? { body: '["a.pdf","b.pdf"]' } : { status: 200 }))
    expect(await b.pickFiles()).toEqual(['/dev/fx/a.pdf', '/dev/fx/b.pdf'])
    expect(await b.savePdf('a b.pdf', new Uint8Array([1]))).toBe('/dev/fx/a b.pdf')
    expect(b.fetch.calls[1]).toMatchObject({ url: '/__fixtures/a%20b.pdf', init: { method: 'PUT' } })
  })

  it.each([
    [undefined, {}],
    ['not json', {}],
    ['{"recents":["/a.pdf"]}', { recents: ['/a.pdf'] }],
  ])('loadState of %j', async (stored, expected) => {
    const storage = memoryStorage(stored === undefined ? {} : { [stateStorageKey]: stored })
    expect(await web(() => ({}), storage).loadState()).toEqual(expected)
  })

  it('saves the state as JSON under its key', async () => {
    const storage = memoryStorage()
    await web(() => ({}), storage).saveState({ hashes: { a: 'b' } })
    expect(storage.items.get('quenfel-state')).toBe('{"hashes":{"a":"b"}}')
  })

  it('hashes the first MiB with SHA-256', async () => {
    const b = web(() => ({ status: 206, body: new TextEncoder().encode('abc') }))
    expect(await b.fileHash('/dev/fx/a.pdf')).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad')
    expect(b.fetch.calls[0].init.headers.range).toBe('bytes=0-1048575')
  })
})

describe('getBackend', () => {
  afterEach(() => vi.unstubAllGlobals())

  it('makes one backend, native when the shell is present', async () => {
    vi.resetModules()
    vi.stubGlobal('__QUENFEL_SHELL__', { invoke: async () => null })
    const mod = await import('./backend.js')
    expect(mod.isNative()).toBe(true)
    expect(mod.getBackend()).toBeInstanceOf(mod.NativeBackend)
    expect(mod.getBackend()).toBe(mod.getBackend())
    expect(isNative()).toBe(true)
  })

  it('is the web backend in a plain browser', async () => {
    vi.resetModules()
    vi.stubGlobal('localStorage', memoryStorage())
    const mod = await import('./backend.js')
    expect(mod.isNative()).toBe(false)
    expect(mod.getBackend().kind).toBe('web')
    expect(getBackend).toBeTypeOf('function')
  })
})
