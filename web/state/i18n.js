import { ref } from 'vue'
import { messageTables } from './messages.js'

export { messageTables }

// The languages offered in settings, each named in its own language.
export const languages = [
  { value: 'zh-CN', label: '简体中文' },
  { value: 'zh-TW', label: '繁體中文' },
  { value: 'en', label: 'English' },
  { value: 'ja', label: '日本語' },
]

const FALLBACK_LANGUAGE = 'zh-CN'

// Picks the first preferred language the interface speaks; plain prefix and
// substring tests, so "zh-Hans-HK" counts as traditional because of "hk".
export function detectSystemLanguage(nav = globalThis.navigator) {
  let tags = nav?.languages
  if (!tags || tags.length === 0) tags = [nav?.language]
  for (const entry of tags) {
    const tag = (entry ?? '').toLowerCase()
    if (tag.startsWith('zh')) {
      return ['tw', 'hk', 'hant', 'mo'].some((mark) => tag.includes(mark)) ? 'zh-TW' : 'zh-CN'
    }
    if (tag.startsWith('ja')) return 'ja'
    if (tag.startsWith('en')) return 'en'
  }
  return 'en'
}

// Every lookup reads this, so rendered texts follow a language change at once.
export const currentLanguage = ref(detectSystemLanguage())

export function setLanguage(code) {
  currentLanguage.value = code
  if (globalThis.document?.documentElement) document.documentElement.lang = code
}

// The tables write shortcuts with the Command sign ("⌘W"); everywhere but
// macOS the same keys are pressed with Ctrl, so the label says so. The
// platform is the shell's; a plain browser during development goes by its own.
function shortcutModifier(global = globalThis) {
  const platform = global.__QUENFEL_SHELL__?.platform
  const onMac = platform ? platform === 'macos' : /^Mac/.test(global.navigator?.platform ?? '')
  return onMac ? '⌘' : 'Ctrl+'
}

// Looks a key up in the language in force, then in Simplified Chinese, then
// answers the key itself; placeholder values go in literally (split/join, so a
// "$&" in a file name is not read as a replacement pattern). The shortcut
// label is set before the values go in, so a "⌘" in a file name stays.
export function translate(key, params) {
  let text =
    messageTables[currentLanguage.value]?.[key] ?? messageTables[FALLBACK_LANGUAGE][key] ?? key
  text = text.replaceAll('⌘', shortcutModifier())
  if (params) {
    for (const [name, value] of Object.entries(params)) {
      text = text.split(`{${name}}`).join(String(value))
    }
  }
  return text
}

export { translate as t }
