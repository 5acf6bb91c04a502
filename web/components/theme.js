// The chrome's light and dark theme: the class "dark" on the root element.

const darkSchemeQuery = '(prefers-color-scheme: dark)'

// theme: the theme in force ("dark" or "light"), asked at each call.
export function applyThemeClass(theme, root = document.documentElement) {
  root.classList.toggle('dark', theme() === 'dark')
}

// Calls onChange whenever the system switches between light and dark;
// answers the function that stops listening.
export function watchSystemScheme(onChange, media = globalThis.matchMedia) {
  if (typeof media !== 'function') return () => {}
  const query = media.call(globalThis, darkSchemeQuery)
  query.addEventListener('change', onChange)
  return () => query.removeEventListener('change', onChange)
}
