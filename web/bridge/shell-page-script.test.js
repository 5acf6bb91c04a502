// The shell's page script (src/shell/page_script.js) as the page meets it: a
// failed command, over the command transport or read inside the page's
// process, rejects with a failure that prints as the native text and carries
// the code beside it, and the page tells a changed file by that code.
import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { NativeBackend } from './backend.js'
import { FileChangedError, ReadFailedError, readFailure } from './document-failure.js'

const pageScript = readFileSync(new URL('../../src/shell/page_script.js', import.meta.url), 'utf8')

// The script run over a stand-in window: `answer` plays the custom scheme
// for the command transport, `readInPage` the web-process extension.
function loadShell({ answer = () => new Response('null'), readInPage } = {}) {
  const window = readInPage ? { __quenfelReadChunk: readInPage } : {}
  const fetch = async (url, init) => answer(url, init)
  new Function('window', 'fetch', pageScript)(window, fetch)
  return window.__QUENFEL_SHELL__
}

// The extension as it answers: later, from its reading thread, through the
// callback (the array as long as asked, the count read), or at once with the
// failure for a call it refuses.
const answersLater = (answer, count) => (...args) => {
  setTimeout(() => args[5](answer, count), 0)
}
const refuses = (failure) => () => failure

const failed = (status, text, headers = {}) => () =>
  new Response(text, { status, headers: { 'Content-Type': 'text/plain; charset=utf-8', ...headers } })

async function rejection(promise) {
  try {
    await promise
  } catch (failure) {
    return failure
  }
  throw new Error('it did not fail')
}

describe("the shell's invoke", () => {
  it.each([
    ['a coded failure', failed(400, '文件已在磁盘上更改', { 'Quenfel-Error-Code': 'file-changed' }), 'file-changed'],
    ['a failure without a code', failed(400, 'Command nope not found'), 'failed'],
    ['a refused request', failed(403, 'forbidden'), 'failed'],
  ])('rejects %s with its text and code', async (_, answer, code) => {
    const text = await answer().text()
    const failure = await rejection(loadShell({ answer }).invoke('read_chunk', { path: '/a.pdf' }))
    expect(failure.code).toBe(code)
    // Every way a caller prints it gives the text alone.
    expect([String(failure), `${failure}`, 'ERR: ' + failure, failure.message]).toEqual([text, text, 'ERR: ' + text, text])
  })

  it('still resolves JSON, null and bytes', async () => {
    const answers = [
      new Response('{"a":1}', { headers: { 'Content-Type': 'application/json' } }),
      new Response('', { headers: { 'Content-Type': 'application/json' } }),
      new Response(new Uint8Array([7, 8]), { headers: { 'Content-Type': 'application/octet-stream' } }),
    ]
    const shell = loadShell({ answer: () => answers.shift() })
    expect(await shell.invoke('x')).toEqual({ a: 1 })
    expect(await shell.invoke('x')).toBeNull()
    expect(new Uint8Array(await shell.invoke('x'))).toEqual(new Uint8Array([7, 8]))
  })
})

describe('a read that fails, decided by its code', () => {
  const changed = { text: '文件已在磁盘上更改', code: 'file-changed' }
  const gone = { text: '打开失败: No such file or directory (os error 2)', code: 'open-failed' }
  // A text that reads like the changed file's but is coded otherwise is not
  // taken for it: only the code decides.
  const lookalike = { text: '文件已在磁盘上更改', code: 'read-failed' }

  const throughCommand = (failure) =>
    new NativeBackend(loadShell({ answer: failed(400, failure.text, { 'Quenfel-Error-Code': failure.code }) }).invoke, null)
  const inPage = (play) => (failure) => {
    const shell = loadShell({ readInPage: play(failure) })
    return new NativeBackend(shell.invoke, shell.readChunk)
  }

  it.each([
    ['through the command', throughCommand],
    ['inside the page', inPage(answersLater)],
    ['inside the page, refused at once', inPage(refuses)],
  ])('%s', async (_, backendFor) => {
    const outcome = async (failure) => readFailure('a.pdf', await rejection(backendFor(failure).readChunk('/d/a.pdf', 0, 10)))
    expect(await outcome(changed)).toBeInstanceOf(FileChangedError)
    for (const failure of [gone, lookalike]) {
      const read = await outcome(failure)
      expect(read).toBeInstanceOf(ReadFailedError)
      expect(read.params).toEqual({ file: 'a.pdf', reason: failure.text })
    }
  })

  it('inside the page answers the bytes read, later, and hands the arguments on', async () => {
    const calls = []
    const read = answersLater(new Uint8Array([1, 2, 3, 0, 0]), 3)
    const shell = loadShell({ readInPage: (...args) => calls.push(args.slice(1, 5)) && read(...args) })
    const bytes = new NativeBackend(shell.invoke, shell.readChunk).readChunk('/d/a.pdf', 7, 5, 'v1')
    expect(calls).toEqual([['/d/a.pdf', 7, 5, 'v1']])
    expect(await bytes).toEqual(new Uint8Array([1, 2, 3]))
  })
})
