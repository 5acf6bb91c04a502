import { beforeEach, describe, expect, it, vi } from 'vitest'
import { detectSystemLanguage, languages, messageTables, setLanguage, translate, t } from './i18n.js'

// The 131 keys the interface uses, family by family, in table order.
const KEY_LIST = {
  tab: 'close open',
  tb: 'sidebar prev next zoomOut zoomIn fitWidth fitPage fitWidthTip fitPageTip annotTo search print settings exportMdTip saveFilled saveFilledTip',
  sb: 'outline thumbs annots noOutline annotEmpty save cancel edit delete orphan orphanTip noteBothKept draftsKept draftGone draftOpen draftAdd draftCopy draftDismiss annotElsewhere annotLinked annotFolderChanged draftKept',
  se: 'placeholder prev next close searching progress results capped',
  pw: 'retry title note placeholder cancel open',
  st: 'title language langSystem theme themeSub system light dark darkPdf darkPdfSub smart keep update updateSub done',
  wc: 'tagline open hint',
  hl: 'yellow green blue pink',
  app: 'openFail stateKeptAside stateEarlierKept stateUnreadable nameNotUtf8 nameNotLocal stateSaveFail stateCopyKept stateNoFreeName dismiss cantOpen closeTab noTextLayer highlighted annotSaveFail sidecarUnreadable sidecarKeptAside sidecarEarlierKept entryGone badLink printPrep printFail saved saveFail exported exportFail exportPrep docStopped docSilent docStop fileChanged readFailed readStalled fileTooLarge restarted restartedWithout',
  pv: 'title body strip normal',
  sc: 'annotations highlight jumpBack',
  ex: 'source pages exportedAt page annotSection',
  err: 'statFailed openFailed readFailed saveFailed sidecarWriteFailed notAFile missingDestination fileChanged',
}
const ALL_KEYS = Object.entries(KEY_LIST).flatMap(([family, names]) => names.split(' ').map((n) => `${family}.${n}`))
const PLACEHOLDERS = {
  'se.progress': ['{done}', '{n}', '{total}'],
  'se.results': ['{n}'],
  'app.openFail': ['{msg}'],
  'app.nameNotUtf8': ['{file}'],
  'app.nameNotLocal': ['{file}'],
  'app.stateKeptAside': ['{file}', '{msg}'],
  'app.stateEarlierKept': ['{file}', '{msg}'],
  'app.stateUnreadable': ['{msg}'],
  'app.stateSaveFail': ['{msg}'],
  'app.stateCopyKept': ['{file}', '{msg}'],
  'app.stateNoFreeName': ['{msg}'],
  'app.highlighted': ['{file}'],
  'app.annotSaveFail': ['{msg}'],
  'app.sidecarUnreadable': ['{file}', '{msg}'],
  'app.sidecarKeptAside': ['{file}', '{msg}'],
  'app.sidecarEarlierKept': ['{file}', '{msg}'],
  'app.entryGone': ['{file}'],
  'sb.annotElsewhere': ['{file}'],
  'sb.annotLinked': ['{file}'],
  'sb.annotFolderChanged': ['{file}'],
  'app.printFail': ['{msg}'],
  'app.saved': ['{file}'],
  'app.saveFail': ['{msg}'],
  'app.exported': ['{file}'],
  'app.exportFail': ['{msg}'],
  'app.fileChanged': ['{file}'],
  'app.readFailed': ['{file}', '{reason}'],
  'app.readStalled': ['{file}', '{seconds}'],
  'err.statFailed': ['{reason}'],
  'err.openFailed': ['{reason}'],
  'err.readFailed': ['{reason}'],
  'err.saveFailed': ['{reason}'],
  'err.sidecarWriteFailed': ['{reason}'],
  'app.fileTooLarge': ['{file}'],
  'app.restartedWithout': ['{file}'],
  'ex.page': ['{n}'],
}
const placeholdersOf = (text) => (text.match(/\{[^{}]*\}/g) ?? []).sort()

describe('message tables', () => {
  it('offers the four languages in order', () => {
    expect(languages.map((l) => l.value)).toEqual(['zh-CN', 'zh-TW', 'en', 'ja'])
    expect(Object.keys(messageTables).sort()).toEqual(['en', 'ja', 'zh-CN', 'zh-TW'])
  })

  it.each(Object.keys(messageTables))('%s holds exactly the 132 keys, in order, none empty', (lang) => {
    expect(ALL_KEYS).toHaveLength(132)
    expect(Object.keys(messageTables[lang])).toEqual(ALL_KEYS)
    for (const key of ALL_KEYS) expect(messageTables[lang][key], key).toMatch(/\S/)
  })

  it.each(Object.keys(messageTables))('%s has the same placeholders as every key expects', (lang) => {
    for (const key of ALL_KEYS) {
      expect(placeholdersOf(messageTables[lang][key]), `${lang} ${key}`).toEqual(PLACEHOLDERS[key] ?? [])
    }
  })

  it('keeps texts exactly, spacing included', () => {
    expect(messageTables.en['se.capped']).toBe(' (capped)')
    expect(messageTables['zh-CN']['tb.annotTo']).toBe('批注 → ')
    expect(messageTables.ja['app.noTextLayer']).toBe('このページにはテキスト層がありません — 選択とハイライトは使えません')
    expect(messageTables['zh-TW']['sb.annotEmpty']).toBe('劃選內文文字即可畫螢光筆<br />批註儲存為 Markdown 伴生檔案')
  })
})

describe('detectSystemLanguage', () => {
  it.each([
    [['fr-FR', 'ja-JP'], 'ja'],
    [['fr-FR'], 'en'],
    [['zh-Hant-TW'], 'zh-TW'], [['zh-TW'], 'zh-TW'], [['zh-HK'], 'zh-TW'], [['zh-MO'], 'zh-TW'], [['zh-Hant'], 'zh-TW'],
    [['zh-CN'], 'zh-CN'], [['zh-Hans'], 'zh-CN'], [['zh-SG'], 'zh-CN'], [['zh'], 'zh-CN'],
    [['zh-Hans-HK'], 'zh-TW'],
    [['EN-GB'], 'en'], [['ja'], 'ja'],
    [[undefined, 'ja'], 'ja'],
  ])('%j -> %s', (tags, expected) => {
    expect(detectSystemLanguage({ languages: tags })).toBe(expected)
  })

  it('falls back to the one reported language, then English', () => {
    expect(detectSystemLanguage({ languages: [], language: 'de' })).toBe('en')
    expect(detectSystemLanguage({ languages: [], language: 'zh-TW' })).toBe('zh-TW')
    expect(detectSystemLanguage({ language: 'ja-JP' })).toBe('ja')
    expect(detectSystemLanguage(undefined)).toBe('en')
  })
})

describe('translate', () => {
  beforeEach(() => setLanguage('en'))

  it.each(Object.keys(messageTables))('fills every placeholder of se.progress in %s', (lang) => {
    setLanguage(lang)
    const text = translate('se.progress', { done: 3, total: 10, n: 7 })
    expect(text).toContain('3/10')
    expect(text).toContain('7')
    expect(text).not.toMatch(/[{}]/)
  })

  it.each(['a$&b.pdf', "$'x$`.pdf", 'a&b.pdf', '{file}.pdf', '$1 {n}.pdf'])('inserts %j literally', (file) => {
    expect(translate('app.saved', { file })).toBe(`Saved: ${file}`)
  })

  it('leaves unknown placeholders, ignores unused parameters, answers unknown keys', () => {
    expect(translate('app.saved')).toBe('Saved: {file}')
    expect(translate('app.saved', { other: 1 })).toBe('Saved: {file}')
    expect(translate('no.such')).toBe('no.such')
    expect(translate('no.{x}', { x: 'y' })).toBe('no.y')
  })

  it('falls back to Simplified Chinese for a language without a table', () => {
    setLanguage('fr')
    expect(t('pw.open')).toBe('打开')
  })
})

describe('shortcut labels', () => {
  // The shortcut each key's text names, as the tables write it.
  const SHORTCUTS = {
    'tab.close': 'W', 'tab.open': 'O', 'tb.sidebar': 'B', 'tb.zoomOut': '-', 'tb.zoomIn': '+',
    'tb.fitWidthTip': '0', 'tb.search': 'F', 'tb.print': 'P', 'tb.settings': ',', 'wc.open': 'O',
  }
  const withShell = (shell, fn) => {
    globalThis.__QUENFEL_SHELL__ = shell
    try {
      fn()
    } finally {
      delete globalThis.__QUENFEL_SHELL__
    }
  }
  const languageCodes = Object.keys(messageTables)

  it.each(languageCodes)('say Ctrl on Linux in %s, for every key, and leave other texts alone', (lang) => {
    withShell({ platform: 'linux' }, () => {
      setLanguage(lang)
      for (const key of ALL_KEYS) {
        const text = translate(key)
        expect(text, key).not.toContain('⌘')
        const label = `Ctrl+${SHORTCUTS[key]}`
        if (SHORTCUTS[key]) expect([`(${label})`, `（${label}）`].some((end) => text.endsWith(end)), `${key}: ${text}`).toBe(true)
        else expect(text, key).toBe(messageTables[lang][key])
      }
    })
  })

  it.each(languageCodes)('keep the Command sign on macOS in %s', (lang) => {
    withShell({ platform: 'macos' }, () => {
      setLanguage(lang)
      for (const key of ALL_KEYS) expect(translate(key), key).toBe(messageTables[lang][key])
      for (const key of Object.keys(SHORTCUTS)) expect(translate(key), key).toContain(`⌘${SHORTCUTS[key]}`)
    })
  })

  it('reads as the desktop writes it', () => {
    withShell({ platform: 'linux' }, () => {
      setLanguage('en')
      expect(translate('tb.zoomIn')).toBe('Zoom in (Ctrl++)')
      expect(translate('tb.settings')).toBe('Settings (Ctrl+,)')
      setLanguage('ja')
      expect(translate('wc.open')).toBe('PDF を開く（Ctrl+O）')
    })
  })

  it('leave a Command sign in a filled-in value as it is', () => {
    withShell({ platform: 'linux' }, () => {
      setLanguage('en')
      expect(translate('app.saved', { file: '⌘.pdf' })).toBe('Saved: ⌘.pdf')
    })
  })

  it.each([
    ['MacIntel', 'Close (⌘W)'],
    ['Linux x86_64', 'Close (Ctrl+W)'],
    ['', 'Close (Ctrl+W)'],
  ])('go by the browser platform %j outside the shell', (platform, expected) => {
    vi.stubGlobal('navigator', { platform })
    try {
      setLanguage('en')
      expect(translate('tab.close')).toBe(expected)
    } finally {
      vi.unstubAllGlobals()
    }
  })
})
