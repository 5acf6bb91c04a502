import { describe, expect, it, vi } from 'vitest'
import { handleKeydown, isEditableTarget, shortcutKey } from './keyboard.js'

function makeApp({ tab = { id: 7, currentPage: 3, numPages: 5 }, ctrl = { scale: 2 } } = {}) {
  const controller = ctrl && { ...ctrl, setZoom: vi.fn(), scrollToPage: vi.fn() }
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
  }
}

function key(k, { ctrl = false, meta = false, code, target = { tagName: 'DIV' } } = {}) {
  return { key: k, code, ctrlKey: ctrl, metaKey: meta, target, preventDefault: vi.fn() }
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
  ['j turns to the next page', key('j'), {}, (a) => expect(a.controllerObj.scrollToPage).toHaveBeenCalledWith(4), false],
  ['PageDown turns to the next page', key('PageDown'), {}, (a) => expect(a.controllerObj.scrollToPage).toHaveBeenCalledWith(4), false],
  ['PageDown on the last page stays', key('PageDown'), lastPage, (a) => expect(a.controllerObj.scrollToPage).toHaveBeenCalledWith(5), false],
  ['k turns back', key('k'), {}, (a) => expect(a.controllerObj.scrollToPage).toHaveBeenCalledWith(2), false],
  ['PageUp on the first page stays', key('PageUp'), firstPage, (a) => expect(a.controllerObj.scrollToPage).toHaveBeenCalledWith(1), false],
  ['Home goes to page 1', key('Home'), {}, (a) => expect(a.controllerObj.scrollToPage).toHaveBeenCalledWith(1), false],
  ['End goes to the last page', key('End'), {}, (a) => expect(a.controllerObj.scrollToPage).toHaveBeenCalledWith(5), false],
  ['j typed into a field is left to it', key('j', { target: field }), {}, (a) => expect(a.controllerObj.scrollToPage).not.toHaveBeenCalled(), false],
  ['End in a text area is left to it', key('End', { target: { tagName: 'TEXTAREA' } }), {}, (a) => expect(a.controllerObj.scrollToPage).not.toHaveBeenCalled(), false],
  ['j in editable content is left to it', key('j', { target: { tagName: 'DIV', isContentEditable: true } }), {}, (a) => expect(a.controllerObj.scrollToPage).not.toHaveBeenCalled(), false],
  ['j without a controller does nothing', key('j'), noCtrl, () => {}, false],
  ['J with Caps Lock on turns the page', key('J', { code: 'KeyJ' }), {}, (a) => expect(a.controllerObj.scrollToPage).toHaveBeenCalledWith(4), false],
  ['k on a Cyrillic layout turns back', key('л', { code: 'KeyK' }), {}, (a) => expect(a.controllerObj.scrollToPage).toHaveBeenCalledWith(2), false],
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

// [layout, key, code, the shortcut it is]
const layouts = [
  ['US', 'o', 'KeyO', 'o'],
  ['US with Caps Lock', 'B', 'KeyB', 'b'],
  ['Dvorak: the letter counts, not the key it sits on', 'f', 'KeyY', 'f'],
  ['Dvorak with Caps Lock', 'W', 'Comma', 'w'],
  ['AZERTY: a Latin letter on another key', 'w', 'KeyZ', 'w'],
  ['AZERTY: "à" on the 0 key', 'à', 'Digit0', '0'],
  ['German: "-" on another key', '-', 'Slash', '-'],
  ['Russian', 'а', 'KeyF', 'f'],
  ['Russian with Caps Lock', 'Ц', 'KeyW', 'w'],
  ['Russian: "б" on the comma key', 'б', 'Comma', ','],
  ['Russian: "=" as typed', '=', 'Equal', '='],
  ['Greek', 'ο', 'KeyO', 'o'],
  ['Greek with Caps Lock', 'Β', 'KeyB', 'b'],
  ['Greek final sigma', 'ς', 'KeyW', 'w'],
  ['Ukrainian "і"', 'і', 'KeyS', 's'],
  ['a non-Latin character on a key of no shortcut', 'ж', 'Semicolon', 'ж'],
  ['a named key', 'PageDown', 'PageDown', 'PageDown'],
  ['a named key with no code', 'Escape', undefined, 'Escape'],
]

describe('shortcutKey', () => {
  it.each(layouts)('%s: %s on %s is %s', (_layout, k, code, expected) => {
    expect(shortcutKey({ key: k, code })).toBe(expected)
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
