// The shell's page interface, injected before the page's own script. The
// shell fills in the invoke key and the platform name when it loads this.
(function () {
  'use strict'
  if (window.__QUENFEL_SHELL__) return

  const INVOKE_KEY = '@INVOKE_KEY@'
  const PLATFORM = '@PLATFORM@'
  const IPC_BASE = 'quenfel-app://localhost/__ipc/'

  // The web-process extension's read_chunk, when the shell found it: taken
  // off the global object before any other script can see it.
  const nativeReadChunk = typeof window.__quenfelReadChunk === 'function' ? window.__quenfelReadChunk : null
  delete window.__quenfelReadChunk
  // Its figures of the page's process and the machine's memory, likewise.
  const nativeMemory = typeof window.__quenfelMemory === 'function' ? window.__quenfelMemory : null
  delete window.__quenfelMemory

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value)
  }

  // A failed command. It prints as the native side's text (String(), a
  // template, `message`), for callers that show or log it; `code` names the
  // kind of failure ("file-changed", "read-failed", ...) for callers that
  // decide by it, "failed" when the answer named none.
  class CommandError extends Error {
    constructor(text, code) {
      super(text)
      this.name = 'CommandError'
      this.code = code || 'failed'
    }

    toString() {
      return this.message
    }
  }

  // Answers: 200 JSON -> the parsed value (null included), 200 octet-stream
  // -> an ArrayBuffer, anything else -> rejected with a CommandError of the
  // error text and the code the answer carries beside it.
  async function invoke(cmd, args = {}, options = {}) {
    const headers = {}
    for (const [name, value] of Object.entries((options && options.headers) || {})) {
      headers[name] = String(value)
    }
    let body
    if (isBytes(args)) {
      body = args
      headers['Content-Type'] = 'application/octet-stream'
    } else {
      body = JSON.stringify(args === undefined ? {} : args)
      headers['Content-Type'] = 'application/json'
    }
    headers['Quenfel-Invoke-Key'] = INVOKE_KEY
    const response = await fetch(IPC_BASE + encodeURIComponent(cmd), {
      method: 'POST',
      headers,
      body,
    })
    if (!response.ok) throw new CommandError(await response.text(), response.headers.get('Quenfel-Error-Code'))
    const type = response.headers.get('Content-Type') || ''
    if (type.startsWith('application/octet-stream')) return await response.arrayBuffer()
    const text = await response.text()
    return text === '' ? null : JSON.parse(text)
  }

  // read_chunk answered inside the page's process: the bytes as a
  // Uint8Array, or rejected as the command would be. The engine will
  // not transfer a buffer its C interface has written into (PDF.js hands
  // every range on to its worker that way), so the page gets its own copy.
  // A file version (from file_meta) makes the read fail once the file
  // changed; an undefined one is no version to the native side.
  // The read runs on a thread of the page's process; the page's thread is
  // free meanwhile and hears the answer through the callback.
  function readChunk(path, offset, length, version) {
    return new Promise((resolve, reject) => {
      const refused = nativeReadChunk(INVOKE_KEY, path, offset, length, version, (answer, count) => {
        if (ArrayBuffer.isView(answer)) resolve(answer.slice(0, count))
        else reject(new CommandError(answer.text, answer.code))
      })
      if (refused !== undefined) reject(new CommandError(refused.text, refused.code))
    })
  }

  // event name -> Map(handler id -> handler)
  const listeners = new Map()
  let nextHandlerId = 1

  async function listen(event, handler) {
    const id = nextHandlerId++
    if (!listeners.has(event)) listeners.set(event, new Map())
    listeners.get(event).set(id, handler)
    try {
      await invoke('plugin:event|listen', { event, handler: id })
    } catch (error) {
      listeners.get(event).delete(id)
      throw error
    }
    return () => unlisten(event, id)
  }

  async function unlisten(event, id) {
    const handlers = listeners.get(event)
    if (handlers) handlers.delete(id)
    await invoke('plugin:event|unlisten', { event, eventId: id })
  }

  // Called by the shell for an emitted event the page listens to.
  function __emit(event, payload) {
    const handlers = listeners.get(event)
    if (!handlers) return
    for (const [id, handler] of [...handlers]) {
      try {
        handler({ event, id, payload })
      } catch (error) {
        console.error(error)
      }
    }
  }

  // Called by the shell before it quits: runs the event's handlers and
  // settles once every promise they returned has settled.
  async function __emitAndWait(event, payload) {
    const handlers = listeners.get(event)
    if (!handlers) return
    const pending = [...handlers].map(async ([id, handler]) => handler({ event, id, payload }))
    for (const outcome of await Promise.allSettled(pending)) {
      if (outcome.status === 'rejected') console.error(outcome.reason)
    }
  }

  const shell = { platform: PLATFORM, invoke, listen, unlisten, __emit, __emitAndWait }
  if (nativeReadChunk) shell.readChunk = readChunk
  // () -> { resident, available, total } in bytes, or null.
  if (nativeMemory) shell.memory = () => nativeMemory()
  Object.defineProperty(window, '__QUENFEL_SHELL__', {
    value: Object.freeze(shell),
    writable: false,
    configurable: false,
    enumerable: false,
  })
})()
