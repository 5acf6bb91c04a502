// read_chunk through the real command bridge (page -> native -> page) against
// a fetch of a stored asset of the same size through the same scheme, in one
// run of the real window. Prints both rates in MiB/s and their ratio
// (target: >= 0.9), and the rate of read_chunk answered inside the page's
// process by the web-process extension, at several read sizes. Needs the built program (QUENFEL_BIN, default
// build/quenfel), xvfb-run and dbus-run-session.
//
//   node bench/read_chunk_bridge.mjs [rounds]
import { existsSync, readdirSync } from 'node:fs'
import { writeFile } from 'node:fs/promises'
import { randomBytes } from 'node:crypto'
import path from 'node:path'
import { launch, quenfelBin, repoRoot, tempDir } from '../tests/e2e/lib/harness.mjs'
import { runInPage } from './viewer-common.mjs'

const rounds = Number(process.argv[2] ?? 64)

if (!existsSync(quenfelBin())) {
  console.log(`read_chunk_bridge: skipped, ${quenfelBin()} is not built`)
  process.exit(0)
}

const dir = await tempDir('quenfel-bench-chunk-')
const file = path.join(dir, 'chunks.bin')
await writeFile(file, randomBytes(64 << 20))

// Names of the built page's scripts (the worker is not in the page's
// resource list); ones the program does not store are skipped.
let builtAssets = []
try {
  builtAssets = readdirSync(path.join(repoRoot, 'dist', 'assets')).filter((n) => n.endsWith('.js')).map((n) => '/assets/' + n)
} catch {}

const app = await launch({ name: 'read_chunk_bridge' })
try {
  const script = `
    const shell = window.__QUENFEL_SHELL__
    // The largest stored script, usually the PDF library's worker.
    const candidates = performance.getEntriesByType('resource').map((e) => e.name)
      .concat([...document.scripts].map((s) => s.src))
      .concat(${JSON.stringify(builtAssets)}.map((p) => location.origin + p))
      .filter((url) => url && url.startsWith(location.origin) && url.endsWith('.js'))
    let asset = null, size = 0
    for (const url of new Set(candidates)) {
      const response = await fetch(url, { cache: 'no-store' })
      if (!response.ok) continue
      const bytes = (await response.arrayBuffer()).byteLength
      if (bytes > size) { asset = url; size = bytes }
    }
    if (!asset) return { error: 'no stored asset found' }
    const fileSize = ${64 << 20}
    const rounds = ${rounds}

    // Warm both paths once.
    await shell.invoke('read_chunk', { path: ${JSON.stringify(file)}, offset: 0, length: size })
    await (await fetch(asset, { cache: 'no-store' })).arrayBuffer()

    let bridgeBytes = 0
    const t0 = performance.now()
    for (let i = 0; i < rounds; i++) {
      const offset = (i * size) % (fileSize - size)
      const buffer = await shell.invoke('read_chunk', { path: ${JSON.stringify(file)}, offset, length: size })
      bridgeBytes += buffer.byteLength
    }
    const t1 = performance.now()
    let schemeBytes = 0
    for (let i = 0; i < rounds; i++) {
      schemeBytes += (await (await fetch(asset, { cache: 'no-store' })).arrayBuffer()).byteLength
    }
    const t2 = performance.now()
    const inPage = {}
    if (shell.readChunk) {
      for (const readSize of [65536, 1048576, 8388608, 33554432]) {
        const reads = Math.max(8, Math.floor(128 * 1048576 / readSize))
        const t = performance.now()
        for (let i = 0; i < reads; i++) {
          await shell.readChunk(${JSON.stringify(file)}, (i * readSize) % (fileSize - readSize + 1), readSize)
        }
        inPage[readSize] = reads * readSize / 1048576 / ((performance.now() - t) / 1000)
      }
    }
    return { asset, size, bridgeBytes, schemeBytes, bridgeMs: t1 - t0, schemeMs: t2 - t1, inPage }
  `
  const result = await runInPage(app, script, 600000)
  if (result.error) throw new Error(result.error)
  const mib = (bytes, ms) => bytes / 1048576 / (ms / 1000)
  const bridge = mib(result.bridgeBytes, result.bridgeMs)
  const scheme = mib(result.schemeBytes, result.schemeMs)
  console.log(`read_chunk_bridge: ${rounds} requests of ${result.size} bytes each`)
  console.log(`  read_chunk through the bridge: ${bridge.toFixed(1)} MiB/s`)
  console.log(`  stored asset through the scheme (${new URL(result.asset).pathname}): ${scheme.toFixed(1)} MiB/s`)
  console.log(`  ratio ${(bridge / scheme).toFixed(2)} (target >= 0.9)`)
  const inPage = Object.entries(result.inPage)
  if (!inPage.length) console.log('  read_chunk inside the page process: not available (web-process extension not found)')
  for (const [readSize, rate] of inPage) {
    console.log(`  read_chunk inside the page process, ${readSize / 1024} KiB reads: ${rate.toFixed(1)} MiB/s, ` +
      `${(rate / bridge).toFixed(1)}x the bridge`)
  }
} finally {
  await app.stop()
}
