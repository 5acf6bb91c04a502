// A "web worker" whose other end is PDF.js's own worker code on this thread,
// for tests that load documents through the real PDF.js (its legacy build
// runs in Node). Each worker made is pushed onto `workers`.
export async function inThreadPdfWorkerModule(workers) {
  const { WorkerMessageHandler } = await import('pdfjs-dist/legacy/build/pdf.worker.mjs')
  return {
    createPdfWorker() {
      const { port1, port2 } = new MessageChannel()
      WorkerMessageHandler.initializeFromPort(port2)
      port1.start()
      port2.start()
      const worker = {
        terminated: false,
        postMessage: (...args) => port1.postMessage(...args),
        addEventListener: (...args) => port1.addEventListener(...args),
        removeEventListener: (...args) => port1.removeEventListener(...args),
        terminate() {
          worker.terminated = true
          port1.close()
          port2.close()
        },
      }
      workers.push(worker)
      return worker
    },
  }
}
