// The shell places its page interface on the global object before the page's
// own script runs; these hand out its parts.
function shellObject() {
  const shell = globalThis.__QUENFEL_SHELL__
  if (!shell) throw new Error('not running inside the Quenfel shell')
  return shell
}

export function shellInvoke() {
  const shell = shellObject()
  return shell.invoke.bind(shell)
}

// The shell's read_chunk inside the page's own process, when it has one
// (many times faster than a command for bulk bytes); null otherwise.
export function shellReadChunk() {
  const shell = globalThis.__QUENFEL_SHELL__
  return shell?.readChunk ? shell.readChunk.bind(shell) : null
}

// The shell's figures of the page's process and the machine's memory
// ({ resident, available, total } in bytes), when it has them; null otherwise.
export function shellMemory() {
  const shell = globalThis.__QUENFEL_SHELL__
  return shell?.memory ? shell.memory.bind(shell) : null
}

// The event module is loaded only when needed, as an asset of its own.
export async function shellListen() {
  shellObject()
  const { listen } = await import('./shell-event.js')
  return listen
}
