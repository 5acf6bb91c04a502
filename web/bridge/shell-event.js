// Event subscription through the shell: resolves with a function that ends it.
export function listen(event, handler) {
  return globalThis.__QUENFEL_SHELL__.listen(event, handler)
}
