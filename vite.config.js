import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { copyPdfjsAssets } from './web/build/copy-pdfjs-assets.js'
import { devServer } from './web/build/dev-server.js'
import { lazyDocumentBuffer } from './web/build/lazy-document-buffer.js'

// The page: sources in web/, built into dist/ (compiled into the program).
export default defineConfig({
  root: 'web',
  base: '/',
  plugins: [vue(), copyPdfjsAssets(), devServer(), lazyDocumentBuffer()],
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'safari16',
    chunkSizeWarningLimit: 4096,
  },
  server: { port: 1430, strictPort: true, host: '127.0.0.1' },
  worker: { format: 'es', plugins: () => [lazyDocumentBuffer()] },
  test: {
    include: ['**/*.test.js'],
    exclude: ['**/node_modules/**'],
    environment: 'node',
    // Tests wait for states, not for times; these bounds only end a test
    // that hangs, and are wide enough for a machine busy with other work.
    testTimeout: 60000,
    hookTimeout: 60000,
  },
})
