import { describe, expect, it, vi } from 'vitest'
import { handleKeydown, isEditableTarget, shortcutKey } from './keyboard.js'

function makeApp({ tab = { id: 7, currentPage: 3, numPages: 5 }, ctrl = { scale: 2 } } = {}) {
  const controller = ctrl && { pageToTurnFrom: () => tab.currentPage, ...ctrl, setZoom: vi.fn(), scrollToPage: vi.fn() }
  return {
    controllerObj: controller,
    activeTab: () => tab,
    controller: () => controller,
    pickAndOpen: vi.fn(),
    closeTab: vi.fn(),
    printActive: vi.fn(),
    openSearch: vi.fn(),
    closeOverlays: vi.fn(),
    toggleSettings: vi.fn(),
    toggleSidebar: vi.fn(),
    focusView: vi.fn(),
  }
}

function key(k, { ctrl = false, meta = false, shift = false, code, target = { tagName: 'DIV' } } = {}) {
  return { key: k, code, ctrlKey: ctrl, metaKey: meta, shiftKey: shift, target, preventDefault: vi.fn() }
}

const field = { tagName: 'INPUT' }
const noteEditor = { tagName: 'TEXTAREA', classList: { contains: (name) => name === 'note-editor' } }
const noTab = { tab: null, ctrl: null }
const noCtrl = { ctrl: null }
const firstPage = { tab: { id: 1, currentPage: 1, numPages: 5 } }
const lastPage = { tab: { id: 1, currentPage: 5, numPages: 5 } }

// [name, event, app setup, expected call (or null), default prevented]
const cases = [
  ['Ctrl+o opens the panel', key('o', { ctrl: true }), {}, (a) => expect(a.pickAndOpen).toHaveBeenCalled(), true],
  ['Cmd+o opens the panel too', key('o', { meta: true }), {}, (a) => expect(a.pickAndOpen).toHaveBeenCalled(), true],
  ['Ctrl+O with Caps Lock on opens the panel', key('O', { ctrl: true, code: 'KeyO' }), {}, (a) => expect(a.pickAndOpen).toHaveBeenCalled(), true],
  ['Ctrl+F on a Cyrillic layout opens search', key('а', { ctrl: true, code: 'KeyF' }), {}, (a) => expect(a.openSearch).toHaveBeenCalled(), true],
  ['Ctrl+W on a Greek layout closes the tab', key('ς', { ctrl: true, code: 'KeyW' }), {}, (a) => expect(a.closeTab).toHaveBeenCalledWith(7), true],
  ['Ctrl+0 where that key types "à" fits width', key('à', { ctrl: true, code: 'Digit0' }), {}, (a) => expect(a.controllerObj.setZoom).toHaveBeenCalledWith('width'), true],
  ['Ctrl+é on Bépo (the W key) leaves the tab open', key('é', { ctrl: true, code: 'KeyW' }), {}, (a) => expect(a.closeTab).not.toHaveBeenCalled(), false],
  ['Ctrl+ß on German (the minus key) does not zoom', key('ß', { ctrl: true, code: 'Minus' }), {}, (a) => expect(a.controllerObj.setZoom).not.toHaveBeenCalled(), false],
  ['Ctrl+; on AZERTY (the comma key) leaves settings closed', key(';', { ctrl: true, code: 'Comma' }), {}, (a) => expect(a.toggleSettings).not.toHaveBeenCalled(), false],
  ['Ctrl+ç on Turkish-F (the B key) leaves the sidebar', key('ç', { ctrl: true, code: 'KeyB' }), {}, (a) => expect(a.toggleSidebar).not.toHaveBeenCalled(), false],
  ['Ctrl+Shift+- on Turkish-F (types "_") does not zoom', key('_', { ctrl: true, shift: true, code: 'Equal' }), {}, (a) => expect(a.controllerObj.setZoom).not.toHaveBeenCalled(), false],
  ['Ctrl+- on Turkish-F zooms out', key('-', { ctrl: true, code: 'Equal' }), {}, (a) => expect(a.controllerObj.setZoom).toHaveBeenCalledWith(2 / 1.15), true],
  ['Ctrl+* on Bépo (the 0 key) fits width', key('*', { ctrl: true, code: 'Digit0' }), {}, (a) => expect(a.controllerObj.setZoom).toHaveBeenCalledWith('width'), true],
  ['Ctrl+Shift+0 on US (types ")") does not fit width', key(')', { ctrl: true, shift: true, code: 'Digit0' }), {}, (a) => expect(a.controllerObj.setZoom).not.toHaveBeenCalled(), false],
  ['Ctrl+B on Thai (the key types a vowel sign) toggles the sidebar', key('ิ', { ctrl: true, code: 'KeyB' }), {}, (a) => expect(a.toggleSidebar).toHaveBeenCalled(), true],
  ['Ctrl+O on Arabic opens the panel', key('خ', { ctrl: true, code: 'KeyO' }), {}, (a) => expect(a.pickAndOpen).toHaveBeenCalled(), true],
  ['Ctrl+Cyrillic letter of no shortcut key is left alone', key('ж', { ctrl: true, code: 'Semicolon' }), {}, () => {}, false],
  ['Ctrl+f opens search', key('f', { ctrl: true }), {}, (a) => expect(a.openSearch).toHaveBeenCalled(), true],
  ['Ctrl+f without a tab does nothing but is still prevented', key('f', { ctrl: true }), noTab, (a) => expect(a.openSearch).not.toHaveBeenCalled(), true],
  ['Ctrl+w closes the active tab', key('w', { ctrl: true }), {}, (a) => expect(a.closeTab).toHaveBeenCalledWith(7), true],
  ['Ctrl+w without a tab is prevented only', key('w', { ctrl: true }), noTab, (a) => expect(a.closeTab).not.toHaveBeenCalled(), true],
  ['Ctrl+p prints', key('p', { ctrl: true }), noTab, (a) => expect(a.printActive).toHaveBeenCalled(), true],
  ['Ctrl+= zooms in', key('=', { ctrl: true }), {}, (a) => expect(a.controllerObj.setZoom).toHaveBeenCalledWith(2 * 1.15), true],
  ['Ctrl++ zooms in', key('+', { ctrl: true }), {}, (a) => expect(a.controllerObj.setZoom).toHaveBeenCalledWith(2 * 1.15), true],
  ['Ctrl+- zooms out', key('-', { ctrl: true }), {}, (a) => expect(a.controllerObj.setZoom).toHaveBeenCalledWith(2 / 1.15), true],
  ['Ctrl+0 fits width, not 100 %', key('0', { ctrl: true }), {}, (a) => expect(a.controllerObj.setZoom).toHaveBeenCalledWith('width'), true],
  ['Ctrl+= without a controller is prevented only', key('=', { ctrl: true }), noCtrl, () => {}, true],
  ['Ctrl+, toggles settings without a tab', key(',', { ctrl: true }), noTab, (a) => expect(a.toggleSettings).toHaveBeenCalled(), true],
  ['Ctrl+b toggles the sidebar', key('b', { ctrl: true }), noTab, (a) => expect(a.toggleSidebar).toHaveBeenCalled(), true],
  ['Ctrl+b in the note editor is left to it', key('b', { ctrl: true, target: noteEditor }), {}, (a) => expect(a.toggleSidebar).not.toHaveBeenCalled(), false],
  ['Ctrl+B on a Cyrillic layout in the note editor is left to it too', key('и', { ctrl: true, code: 'KeyB', target: noteEditor }), {}, (a) => expect(a.toggleSidebar).not.toHaveBeenCalled(), false],
  ['Ctrl+w in the note editor closes the tab (which saves the note first)', key('w', { ctrl: true, target: noteEditor }), {}, (a) => expect(a.closeTab).toHaveBeenCalledWith(7), true],
  ['Ctrl shortcuts work inside a field', key('w', { ctrl: true, target: field }), {}, (a) => expect(a.closeTab).toHaveBeenCalledWith(7), true],
  ['Ctrl+j is no shortcut', key('j', { ctrl: true }), {}, (a) => expect(a.controllerObj.scrollToPage).not.toHaveBeenCalled(), false],
  ['Escape closes search and settings', key('Escape'), noTab, (a) => expect(a.closeOverlays).toHaveBeenCalled(), false],
  ['Escape inside a field still closes', key('Escape', { target: field }), {}, (a) => expect(a.closeOverlays).toHaveBeenCalled(), false],
  ['j turns to the next page', key('j'), {}, (a) => expect(a.controllerObj.scrollToPage).toHaveBeenCalledWith(4), true],
  ['PageDown turns to the next page', key('PageDown'), {}, (a) => expect(a.controllerObj.scrollToPage).toHaveBeenCalledWith(4), true],
  ['PageDown on the last page stays', key('PageDown'), lastPage, (a) => expect(a.controllerObj.scrollToPage).toHaveBeenCalledWith(5), true],
  ['k turns back', key('k'), {}, (a) => expect(a.controllerObj.scrollToPage).toHaveBeenCalledWith(2), true],
  ['PageUp on the first page stays', key('PageUp'), firstPage, (a) => expect(a.controllerObj.scrollToPage).toHaveBeenCalledWith(1), true],
  ['Home goes to page 1', key('Home'), {}, (a) => expect(a.controllerObj.scrollToPage).toHaveBeenCalledWith(1), true],
  ['End goes to the last page', key('End'), {}, (a) => expect(a.controllerObj.scrollToPage).toHaveBeenCalledWith(5), true],
  ['j typed into a field is left to it', key('j', { target: field }), {}, (a) => expect(a.controllerObj.scrollToPage).not.toHaveBeenCalled(), false],
  ['End in a text area is left to it', key('End', { target: { tagName: 'TEXTAREA' } }), {}, (a) => expect(a.controllerObj.scrollToPage).not.toHaveBeenCalled(), false],
  ['j in editable content is left to it', key('j', { target: { tagName: 'DIV', isContentEditable: true } }), {}, (a) => expect(a.controllerObj.scrollToPage).not.toHaveBeenCalled(), false],
  ['j without a controller does nothing', key('j'), noCtrl, () => {}, false],
  ['J with Caps Lock on turns the page', key('J', { code: 'KeyJ' }), {}, (a) => expect(a.controllerObj.scrollToPage).toHaveBeenCalledWith(4), true],
  ['k on a Cyrillic layout turns back', key('л', { code: 'KeyK' }), {}, (a) => expect(a.controllerObj.scrollToPage).toHaveBeenCalledWith(2), true],
  // The view reports its page a frame after a jump; keys pressed before
  // that turn from the page the last one went to.
  ['j turns from the page the last key went to', key('j'), { ctrl: { pageToTurnFrom: () => 4 } }, (a) => expect(a.controllerObj.scrollToPage).toHaveBeenCalledWith(5), true],
  ['a page key gives the view the focus', key('End'), {}, (a) => expect(a.focusView).toHaveBeenCalled(), true],
  ['a Cyrillic letter typed into a field is left to it', key('о', { code: 'KeyJ', target: field }), {}, (a) => expect(a.controllerObj.scrollToPage).not.toHaveBeenCalled(), false],
]

describe('handleKeydown', () => {
  it.each(cases)('%s', (_name, event, setup, check, prevented) => {
    const app = makeApp(setup)
    handleKeydown(event, app)
    check(app)
    expect(event.preventDefault).toHaveBeenCalledTimes(prevented ? 1 : 0)
  })
})

// Real key/code pairs as the layouts give them. [key, code, the shortcut it
// is]; a Caps Lock row is the same key typed with Caps Lock on, a Shift row
// has Shift held (AltGr rows the third level).
const layouts = {
  'US': [
    ['o', 'KeyO', 'o'], ['0', 'Digit0', '0'], [',', 'Comma', ','],
    [')', 'Digit0', ')', { shift: true }], ['_', 'Minus', '_', { shift: true }],
  ],
  'US with Caps Lock': [['B', 'KeyB', 'b'], ['W', 'KeyW', 'w']],
  'Bépo': [
    ['é', 'KeyW', 'é'], ['b', 'KeyQ', 'b'], ['p', 'KeyE', 'p'], ['o', 'KeyR', 'o'],
    ['w', 'BracketRight', 'w'], ['f', 'Slash', 'f'], [',', 'KeyG', ','],
    ['ç', 'Backslash', 'ç'], ['à', 'KeyZ', 'à'], ['è', 'KeyT', 'è'],
    ['*', 'Digit0', '0'], ['0', 'Digit0', '0', { shift: true }],
    ['+', 'Digit7', '+'], ['-', 'Digit8', '-'], ['=', 'Minus', '='], ['%', 'Equal', '%'],
    ['Dead', 'KeyY', 'Dead'],
  ],
  'Bépo with Caps Lock': [['É', 'KeyW', 'É'], ['W', 'BracketRight', 'w'], ['Ç', 'Backslash', 'Ç'], ['B', 'KeyQ', 'b']],
  'Turkish-F': [
    ['ç', 'KeyB', 'ç'], ['b', 'Comma', 'b'], [',', 'Slash', ','], ['f', 'KeyQ', 'f'],
    ['w', 'BracketRight', 'w'], ['o', 'KeyT', 'o'], ['p', 'KeyP', 'p'],
    ['ı', 'KeyR', 'ı'], ['ğ', 'KeyE', 'ğ'], ['ö', 'KeyX', 'ö'], ['ş', 'Quote', 'ş'],
    ['-', 'Equal', '-'], ['_', 'Equal', '_', { shift: true }],
    ['/', 'Minus', '/'], ['?', 'Minus', '?', { shift: true }],
    ['0', 'Digit0', '0'], ['=', 'Digit0', '=', { shift: true }],
  ],
  'Turkish-F with Caps Lock': [['Ç', 'KeyB', 'Ç'], ['B', 'Comma', 'b'], ['I', 'KeyR', 'i'], ['İ', 'KeyS', 'İ']],
  'Hungarian': [
    ['z', 'KeyY', 'z'], ['y', 'KeyZ', 'y'], ['0', 'Backquote', '0'],
    ['ö', 'Digit0', '0'], ['ü', 'Minus', 'ü'], ['ó', 'Equal', 'ó'],
    ['ő', 'BracketLeft', 'ő'], ['ú', 'BracketRight', 'ú'], ['é', 'Semicolon', 'é'],
    ['á', 'Quote', 'á'], ['ű', 'Backslash', 'ű'], ['í', 'IntlBackslash', 'í'],
    [',', 'Comma', ','], ['-', 'Slash', '-'], ['§', 'Backquote', '§', { shift: true }],
    ['Ö', 'Digit0', 'Ö', { shift: true }],
  ],
  'Hungarian with Caps Lock': [['Ö', 'Digit0', '0'], ['Ü', 'Minus', 'Ü'], ['Ó', 'Equal', 'Ó'], ['W', 'KeyW', 'w']],
  'German': [
    ['ß', 'Minus', 'ß'], ['+', 'BracketRight', '+'], ['-', 'Slash', '-'],
    ['ü', 'BracketLeft', 'ü'], ['ö', 'Semicolon', 'ö'], ['ä', 'Quote', 'ä'],
    ['#', 'Backslash', '#'], [',', 'Comma', ','], ['z', 'KeyY', 'z'],
    ['Dead', 'Equal', 'Dead'], ['0', 'Digit0', '0'], ['=', 'Digit0', '=', { shift: true }],
    ['?', 'Minus', '?', { shift: true }], ['*', 'BracketRight', '*', { shift: true }],
  ],
  'German with Caps Lock': [['ẞ', 'Minus', 'ẞ'], ['Ü', 'BracketLeft', 'Ü'], ['Ö', 'Semicolon', 'Ö'], ['B', 'KeyB', 'b']],
  'AZERTY': [
    [';', 'Comma', ';'], [',', 'KeyM', ','], [':', 'Period', ':'], ['!', 'Slash', '!'],
    ['w', 'KeyZ', 'w'], ['z', 'KeyW', 'z'], ['m', 'Semicolon', 'm'],
    ['à', 'Digit0', '0'], ['0', 'Digit0', '0', { shift: true }], ['@', 'Digit0', '@', { altGraph: true }],
    ['ç', 'Digit9', '9'], ['é', 'Digit2', '2'], ['-', 'Digit6', '-'],
    [')', 'Minus', ')'], ['°', 'Minus', '°', { shift: true }], ['=', 'Equal', '='],
    ['+', 'Equal', '+', { shift: true }], ['ù', 'Quote', 'ù'], ['Dead', 'BracketLeft', 'Dead'],
  ],
  'AZERTY with Caps Lock': [['À', 'Digit0', '0'], ['W', 'KeyZ', 'w'], ['Ù', 'Quote', 'Ù']],
  'Dvorak': [
    [',', 'KeyW', ','], ['.', 'KeyE', '.'], ['-', 'Quote', '-'], ['=', 'BracketRight', '='],
    ['[', 'Minus', '['], [']', 'Equal', ']'], ['/', 'BracketLeft', '/'],
    ['w', 'Comma', 'w'], ['f', 'KeyY', 'f'], ['p', 'KeyR', 'p'], ['o', 'KeyS', 'o'],
    ['b', 'KeyN', 'b'], [';', 'KeyZ', ';'], ['+', 'BracketRight', '+', { shift: true }],
  ],
  'Dvorak with Caps Lock': [['W', 'Comma', 'w'], ['F', 'KeyY', 'f']],
  'Russian': [
    ['а', 'KeyF', 'f'], ['ц', 'KeyW', 'w'], ['щ', 'KeyO', 'o'], ['з', 'KeyP', 'p'],
    ['и', 'KeyB', 'b'], ['б', 'Comma', ','], ['ю', 'Period', 'ю'], ['.', 'Slash', '.'],
    [',', 'Slash', ',', { shift: true }], ['-', 'Minus', '-'], ['=', 'Equal', '='],
    ['ж', 'Semicolon', 'ж'], ['о', 'KeyJ', 'j'], ['л', 'KeyK', 'k'], ['ё', 'Backquote', 'ё'],
  ],
  'Russian with Caps Lock': [['А', 'KeyF', 'f'], ['Ц', 'KeyW', 'w'], ['Б', 'Comma', ',']],
  'Greek': [
    ['ς', 'KeyW', 'w'], ['φ', 'KeyF', 'f'], ['ο', 'KeyO', 'o'], ['π', 'KeyP', 'p'],
    ['β', 'KeyB', 'b'], ['ξ', 'KeyJ', 'j'], ['κ', 'KeyK', 'k'], [';', 'KeyQ', ';'],
    [',', 'Comma', ','], ['Dead', 'Semicolon', 'Dead'],
  ],
  'Greek with Caps Lock': [['Σ', 'KeyW', 'w'], ['Φ', 'KeyF', 'f'], ['Β', 'KeyB', 'b']],
  'Ukrainian': [
    ['і', 'KeyS', 's'], ['а', 'KeyF', 'f'], ['ц', 'KeyW', 'w'], ['ї', 'BracketRight', 'ї'],
    ['є', 'Quote', 'є'], ['б', 'Comma', ','], ['и', 'KeyB', 'b'], ['щ', 'KeyO', 'o'],
  ],
  'Ukrainian with Caps Lock': [['І', 'KeyS', 's'], ['Ї', 'BracketRight', 'Ї'], ['Ц', 'KeyW', 'w']],
  // The W and Q keys type signs every script shares: the page alone cannot
  // tell them from a Latin layout's (the window's shell hands them over with
  // Control as "w" and "q").
  'Hebrew': [
    ["'", 'KeyW', "'"], ['/', 'KeyQ', '/'], ['כ', 'KeyF', 'f'], ['ם', 'KeyO', 'o'],
    ['פ', 'KeyP', 'p'], ['נ', 'KeyB', 'b'], ['ת', 'Comma', ','], ['ץ', 'Period', 'ץ'],
    [',', 'Quote', ','], ['.', 'Slash', '.'], ['ח', 'KeyJ', 'j'], ['ל', 'KeyK', 'k'],
    ['ו', 'KeyU', 'u'], ['ן', 'KeyI', 'i'], ['0', 'Digit0', '0'],
  ],
  // Hebrew letters have no case: Caps Lock leaves them as they are.
  'Hebrew with Caps Lock': [['כ', 'KeyF', 'f'], ['ת', 'Comma', ','], ["'", 'KeyW', "'"]],
  'Arabic': [
    ['ص', 'KeyW', 'w'], ['ب', 'KeyF', 'f'], ['خ', 'KeyO', 'o'], ['ح', 'KeyP', 'p'],
    ['ﻻ', 'KeyB', 'b'], ['و', 'Comma', ','], ['ز', 'Period', 'ز'], ['ت', 'KeyJ', 'j'], ['ن', 'KeyK', 'k'],
    ['-', 'Minus', '-'], ['=', 'Equal', '='], ['0', 'Digit0', '0'], ['٠', 'Digit0', '0'],
    ['َ', 'KeyQ', 'َ', { shift: true }], ['ِ', 'KeyA', 'ِ', { shift: true }],
  ],
  'Thai': [
    ['ไ', 'KeyW', 'w'], ['ด', 'KeyF', 'f'], ['น', 'KeyO', 'o'], ['ย', 'KeyP', 'p'],
    ['ิ', 'KeyB', 'b'], ['ม', 'Comma', ','], ['จ', 'Digit0', '0'], ['ข', 'Minus', '-'], ['ช', 'Equal', '='],
    ['่', 'KeyJ', 'j'], ['า', 'KeyK', 'k'],
  ],
  'named keys': [['PageDown', 'PageDown', 'PageDown'], ['Escape', undefined, 'Escape']],
}

function typed(k, code, { shift = false, altGraph = false } = {}) {
  return { key: k, code, shiftKey: shift, altKey: false, getModifierState: (name) => name === 'AltGraph' && altGraph }
}

describe('shortcutKey', () => {
  const rows = Object.entries(layouts).flatMap(([layout, pairs]) =>
    pairs.map(([k, code, expected, mods]) => [layout, k, code, mods ? Object.keys(mods).join('+') : '', expected, mods]))
  it.each(rows)('%s: %s on %s %s is %s', (_layout, k, code, _mods, expected, mods) => {
    expect(shortcutKey(typed(k, code, mods))).toBe(expected)
  })
})

describe('isEditableTarget', () => {
  it.each([
    [{ tagName: 'INPUT' }, true],
    [{ tagName: 'TEXTAREA' }, true],
    [{ tagName: 'SPAN', isContentEditable: true }, true],
    [{ tagName: 'BUTTON' }, false],
    [null, false],
  ])('%o -> %s', (target, expected) => {
    expect(isEditableTarget({ target })).toBe(expected)
  })
})
