// Development server routes behind WebBackend (filled in with the page core).
export function devServer() {
  return { name: 'quenfel-dev-server', apply: 'serve' }
}
