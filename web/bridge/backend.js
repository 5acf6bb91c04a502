import { shellInvoke, shellReadChunk } from './shell.js'
import { adjacentSidecarPath, lastPathSegment } from './path-name.js'
import { FILE_CHANGED } from './document-failure.js'

// Where WebBackend keeps the persisted state in the browser's local storage.
export const stateStorageKey = 'quenfel-state'

const ONE_MIB = 1048576
const PDF_FILTER = { name: 'PDF', extensions: ['pdf'] }
const MARKDOWN_FILTER = { name: 'Markdown', extensions: ['md'] }

// The development server's fixture folder, put in by the dev config; empty in
// a built page, which only ever runs inside the shell.
function devFixtureDir() {
  return typeof __DEV_FIXTURE_DIR__ === 'string' ? __DEV_FIXTURE_DIR__ : ''
}

export function fixtureUrl(path) {
  return '/__fixtures/' + encodeURIComponent(lastPathSegment(path))
}

function sidecarUrl(pdfPath) {
  return '/__sidecar?p=' + encodeURIComponent(adjacentSidecarPath(pdfPath))
}

export class NativeBackend {
  kind = 'native'

  // readChunkInPage: the shell's in-process read_chunk, or null to read
  // through the command.
  constructor(invoke = shellInvoke(), readChunkInPage = shellReadChunk()) {
    this.invoke = invoke
    this.readChunkInPage = readChunkInPage
  }

  // Whether ranges are read inside the page's process (cheap enough to read
  // ahead of need).
  get readsInPage() {
    return Boolean(this.readChunkInPage)
  }

  fileMeta(path) {
    return this.invoke('file_meta', { path })
  }

  // version: the file's version as fileMeta answered it, which makes the read
  // fail once the file is another one.
  // An undefined version is left out of the command's JSON.
  async readChunk(path, offset, length, version) {
    if (this.readChunkInPage) return this.readChunkInPage(path, offset, length, version)
    const answer = await this.invoke('read_chunk', { path, offset, length, version })
    return answer ? new Uint8Array(answer) : new Uint8Array(0)
  }

  readSidecar(pdfPath) {
    return this.invoke('read_sidecar', { pdfPath })
  }

  // basedOn: the adjacent text `text` was built from, as a read answered it.
  writeSidecar(pdfPath, text, basedOn) {
    return this.invoke('write_sidecar', typeof basedOn === 'string' ? { pdfPath, text, basedOn } : { pdfPath, text })
  }

  async pickFiles() {
    const chosen = await this.invoke('plugin:dialog|open', {
      options: { multiple: true, filters: [PDF_FILTER] },
    })
    if (chosen == null) return null
    return Array.isArray(chosen) ? chosen : [chosen]
  }

  loadState() {
    return this.invoke('load_state')
  }

  // base: the state this one was built from, so the native side can tell
  // this page's changes from what another instance wrote meanwhile.
  async saveState(state, base = null) {
    await this.invoke('save_state', base ? { state, base } : { state })
  }

  fileHash(path) {
    return this.invoke('file_hash', { path })
  }

  async revealFile(path) {
    await this.invoke('reveal_file', { path })
  }

  savePdf(name, bytes) {
    return this.#saveBytes(name, bytes, PDF_FILTER)
  }

  saveText(name, text) {
    return this.#saveBytes(name, new TextEncoder().encode(text), MARKDOWN_FILTER)
  }

  async #saveBytes(name, bytes, filter) {
    const dest = await this.invoke('plugin:dialog|save', {
      options: { defaultPath: name, filters: [filter] },
    })
    if (dest == null) return null
    await this.invoke('save_pdf_bytes', bytes, { headers: { 'x-dest': encodeURIComponent(dest) } })
    return dest
  }
}

// Serves the same methods from the development server and local storage, so
// the page can be worked on in a plain browser.
// The served file's version: its entity tag, else its total size and its
// modification time, as the development server tells them; null when it
// tells none of them.
function versionOf(response) {
  const tag = response.headers.get('etag')
  if (tag) return tag
  const range = response.headers.get('content-range')
  const modified = response.headers.get('last-modified')
  if (!range && !modified) return null
  return `${range ? range.slice(range.indexOf('/') + 1) : ''}|${modified ?? ''}`
}

// As the shell fails a read of a file that changed: its text, and the code
// the page decides by.
function fileChangedFailure() {
  return Object.assign(new Error('文件已在磁盘上更改'), { code: FILE_CHANGED })
}

export class WebBackend {
  kind = 'web'

  constructor({ fixtureDir = devFixtureDir(), fetch = globalThis.fetch.bind(globalThis), storage } = {}) {
    this.fixtureDir = fixtureDir
    this.fetch = fetch
    this.storage = storage ?? globalThis.localStorage
  }

  async fileMeta(path) {
    const response = await this.fetch(fixtureUrl(path), { headers: { range: 'bytes=0-0' } })
    if (!response.ok) throw new Error(`无法打开文件: ${path} (${response.status})`)
    await response.arrayBuffer()
    const range = response.headers.get('content-range')
    const length = response.headers.get('content-length')
    let size = 0
    if (range) size = Number(range.slice(range.indexOf('/') + 1))
    else if (length) size = Number(length)
    const meta = { path, name: lastPathSegment(path), size }
    const version = versionOf(response)
    return version === null ? meta : { ...meta, version }
  }

  async readChunk(path, offset, length, version) {
    // "bytes=N-(N-1)" is not a valid range and a server answers it with the
    // whole file; nothing is asked for instead.
    if (length <= 0) return new Uint8Array(0)
    const response = await this.fetch(fixtureUrl(path), {
      headers: { range: `bytes=${offset}-${offset + length - 1}` },
    })
    if (!response.ok) throw new Error(`读取失败: ${response.status}`)
    const bytes = new Uint8Array(await response.arrayBuffer())
    if (version !== undefined && versionOf(response) !== version) throw fileChangedFailure()
    return bytes
  }

  async readSidecar(pdfPath) {
    const response = await this.fetch(sidecarUrl(pdfPath))
    const text = response.ok ? await response.text() : ''
    return { text, location: adjacentSidecarPath(pdfPath) }
  }

  async writeSidecar(pdfPath, text) {
    const response = await this.fetch(sidecarUrl(pdfPath), { method: 'PUT', body: text })
    if (!response.ok) throw new Error(`伴生文件写入失败: ${response.status}`)
    return adjacentSidecarPath(pdfPath)
  }

  async pickFiles() {
    const response = await this.fetch('/__fixtures')
    const names = await response.json()
    return names.map((name) => this.#fixturePath(name))
  }

  async loadState() {
    const text = this.storage.getItem(stateStorageKey) ?? '{}'
    try {
      return JSON.parse(text)
    } catch {
      return {}
    }
  }

  async saveState(state) {
    this.storage.setItem(stateStorageKey, JSON.stringify(state))
  }

  async fileHash(path) {
    const bytes = await this.readChunk(path, 0, ONE_MIB)
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))
    return Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('')
  }

  async revealFile() {}

  savePdf(name, bytes) {
    return this.#putFixture(name, bytes)
  }

  saveText(name, text) {
    return this.#putFixture(name, text)
  }

  async #putFixture(name, body) {
    const response = await this.fetch('/__fixtures/' + encodeURIComponent(name), { method: 'PUT', body })
    if (!response.ok) throw new Error(`保存失败: ${response.status}`)
    return this.#fixturePath(name)
  }

  #fixturePath(name) {
    return `${this.fixtureDir}/${name}`
  }
}

export function isNative() {
  return Boolean(globalThis.__QUENFEL_SHELL__)
}

let backend = null

export function getBackend() {
  backend ??= isNative() ? new NativeBackend() : new WebBackend()
  return backend
}
