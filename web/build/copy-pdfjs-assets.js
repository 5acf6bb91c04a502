import { cpSync, existsSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { createRequire } from 'node:module'

// PDF.js loads its character maps, standard fonts and wasm decoders by URL at
// run time; they are copied beside the page as dist/pdfjs/{cmaps,standard_fonts,wasm}.
export function copyPdfjsAssets() {
  let outDir
  return {
    name: 'quenfel-copy-pdfjs-assets',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir)
    },
    writeBundle() {
      const require = createRequire(import.meta.url)
      const pdfjsRoot = dirname(require.resolve('pdfjs-dist/package.json'))
      for (const folder of ['cmaps', 'standard_fonts', 'wasm']) {
        const from = join(pdfjsRoot, folder)
        if (!existsSync(from)) throw new Error(`pdfjs-dist has no ${folder} folder`)
        cpSync(from, join(outDir, 'pdfjs', folder), { recursive: true })
      }
    },
  }
}
