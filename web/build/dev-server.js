import { createReadStream, existsSync, mkdirSync, readdirSync, readFileSync, renameSync, statSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, extname, join, resolve, sep } from 'node:path'
import { fileURLToPath } from 'node:url'

// The development server behind WebBackend, so the page runs in a plain
// browser: "/__fixtures" lists the fixture folder, "/__fixtures/NAME" serves a
// file with byte ranges and stores a PUT, "/__sidecar?p=PATH" reads and writes
// a sidecar inside that folder, and "/pdfjs/..." serves PDF.js's character
// maps, fonts and decoders as the built page has them.
//
// The fixture folder is $QUENFEL_DEV_FIXTURES when set; otherwise
// web/dev-fixtures/ when it holds any PDF, else the generated test fixtures
// (tests/fixtures/generated/, made by `npm run fixtures`).

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..')

export function devFixtureDir(env = process.env) {
  if (env.QUENFEL_DEV_FIXTURES) return resolve(env.QUENFEL_DEV_FIXTURES)
  const own = join(repoRoot, 'web', 'dev-fixtures')
  if (existsSync(own) && readdirSync(own).some((name) => name.toLowerCase().endsWith('.pdf'))) return own
  return join(repoRoot, 'tests', 'fixtures', 'generated')
}

export function devServer() {
  const fixtureDir = devFixtureDir()
  return {
    name: 'quenfel-dev-server',
    // A built page runs only in the shell: it gets no fixture folder and no routes.
    config(_, { command }) {
      return { define: { __DEV_FIXTURE_DIR__: JSON.stringify(command === 'serve' ? fixtureDir : '') } }
    },
    configureServer(server) {
      server.middlewares.use(devRoutes(fixtureDir))
    },
  }
}

export function devRoutes(fixtureDir) {
  const pdfjsRoot = dirname(createRequire(import.meta.url).resolve('pdfjs-dist/package.json'))
  return (req, res, next) => {
    const url = new URL(req.url, 'http://localhost')
    try {
      if (url.pathname === '/__fixtures') return listFixtures(fixtureDir, res)
      if (url.pathname.startsWith('/__fixtures/')) {
        const file = fixtureFile(fixtureDir, decodeURIComponent(url.pathname.slice('/__fixtures/'.length)))
        if (!file) return sendText(res, 400, 'bad fixture name')
        return req.method === 'PUT' ? storeBody(req, res, file) : sendRange(req, res, file)
      }
      if (url.pathname === '/__sidecar') {
        const file = insideFolder(fixtureDir, url.searchParams.get('p') ?? '')
        if (!file) return sendText(res, 403, 'sidecar path outside the fixture folder')
        if (req.method === 'PUT') return storeBody(req, res, file)
        if (!existsSync(file)) return sendText(res, 404, 'no sidecar')
        return sendText(res, 200, readFileSync(file, 'utf8'), 'text/markdown; charset=utf-8')
      }
      const asset = /^\/pdfjs\/(cmaps|standard_fonts|wasm)\/([^/]+)$/.exec(url.pathname)
      if (asset) {
        const file = join(pdfjsRoot, asset[1], asset[2])
        if (!existsSync(file)) return sendText(res, 404, 'no such asset')
        return sendRange(req, res, file)
      }
    } catch (error) {
      return sendText(res, 500, String(error?.message ?? error))
    }
    next()
  }
}

// Only PDFs: the list stands in for the open panel, which is filtered to PDF.
function listFixtures(fixtureDir, res) {
  const isPdf = (name) => name.toLowerCase().endsWith('.pdf') && statSync(join(fixtureDir, name)).isFile()
  const names = existsSync(fixtureDir) ? readdirSync(fixtureDir).filter(isPdf).sort() : []
  res.setHeader('content-type', 'application/json')
  res.end(JSON.stringify(names))
}

// A fixture is a plain file name directly in the folder.
function fixtureFile(fixtureDir, name) {
  if (!name || name.includes('/') || name.includes('\\') || name === '.' || name === '..') return null
  return join(fixtureDir, name)
}

// Sidecar paths arrive absolute; anything resolving outside the folder
// (via "..", or simply elsewhere) is refused.
export function insideFolder(folder, path) {
  if (!path) return null
  const full = resolve(folder, path)
  return full.startsWith(resolve(folder) + sep) ? full : null
}

// "bytes=a-b" or "bytes=a-": the satisfiable part of one range, or null to
// answer the whole file (no range, several ranges, or not a valid range).
export function parseRange(header, size) {
  const match = /^bytes=(\d+)-(\d*)$/.exec(header ?? '')
  if (!match) return null
  const start = Number(match[1])
  const end = match[2] === '' ? size - 1 : Math.min(Number(match[2]), size - 1)
  if (match[2] !== '' && Number(match[2]) < start) return null
  if (start >= size) return { unsatisfiable: true }
  return { start, end }
}

const MIME = {
  '.pdf': 'application/pdf',
  '.wasm': 'application/wasm',
  '.mjs': 'text/javascript',
  '.js': 'text/javascript',
  '.md': 'text/markdown; charset=utf-8',
}

function sendRange(req, res, file) {
  if (!existsSync(file) || !statSync(file).isFile()) return sendText(res, 404, 'no such file')
  const stat = statSync(file)
  const size = stat.size
  res.setHeader('accept-ranges', 'bytes')
  // Which file this is, as the reader's native reads tell it: a replaced or
  // rewritten file answers another tag.
  res.setHeader('etag', `"${stat.dev}-${stat.ino}-${size}-${stat.mtimeMs}"`)
  res.setHeader('content-type', MIME[extname(file).toLowerCase()] ?? 'application/octet-stream')
  // An empty file has no satisfiable range; it is answered whole (empty).
  const range = size > 0 ? parseRange(req.headers.range, size) : null
  if (range?.unsatisfiable) {
    res.statusCode = 416
    res.setHeader('content-range', `bytes */${size}`)
    return res.end()
  }
  if (range) {
    res.statusCode = 206
    res.setHeader('content-range', `bytes ${range.start}-${range.end}/${size}`)
    res.setHeader('content-length', String(range.end - range.start + 1))
    return createReadStream(file, { start: range.start, end: range.end }).pipe(res)
  }
  res.statusCode = 200
  res.setHeader('content-length', String(size))
  createReadStream(file).pipe(res)
}

function storeBody(req, res, file) {
  const parts = []
  req.on('data', (part) => parts.push(part))
  req.on('error', (error) => sendText(res, 500, error.message))
  req.on('end', () => {
    try {
      mkdirSync(dirname(file), { recursive: true })
      // Written beside and renamed over, so a failed write leaves the old file.
      const temporary = `${file}.${process.pid}.tmp`
      writeFileSync(temporary, Buffer.concat(parts))
      renameSync(temporary, file)
      sendText(res, 200, 'stored')
    } catch (error) {
      sendText(res, 500, error.message)
    }
  })
}

function sendText(res, status, text, type = 'text/plain; charset=utf-8') {
  res.statusCode = status
  res.setHeader('content-type', type)
  res.end(text)
}
