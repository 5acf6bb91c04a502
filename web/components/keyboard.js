// The window's keyboard shortcuts. Kept free of Vue so the whole table can
// be exercised with plain event objects.

const zoomStep = 1.15

// Fields, text areas and content-editable regions own the page-turning keys,
// so typing "j" into the find box or a note types the letter.
export function isEditableTarget(event) {
  const target = event.target
  if (!target) return false
  if (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA') return true
  return target.isContentEditable === true
}

// Command on macOS, Control elsewhere; either is accepted everywhere so the
// same shortcuts work whatever keyboard the user has.
function hasCommandKey(event) {
  return event.metaKey === true || event.ctrlKey === true
}

const latinLetter = /^[a-z]$/
// The characters the shortcuts name besides the Latin letters.
const rowKeys = new Set(['=', '+', '-', '0', ','])

// The physical keys of the shortcuts that are not letters, by their place on
// a US keyboard.
const symbolOfCode = { Digit0: '0', Minus: '-', Equal: '=', Comma: ',' }

// The character a shortcut is known by. A Latin letter counts in either case,
// so Caps Lock changes nothing. Any other character (Cyrillic, Greek, a
// layout's own symbol where "0" or "," sits on a US keyboard) stands for the
// key it was typed on, so Ctrl+F is still Ctrl+F where that key types "а".
// Named keys (Escape, PageDown …) pass as they are.
export function shortcutKey(event) {
  const key = event.key
  if (typeof key !== 'string' || [...key].length !== 1) return key
  const lower = key.toLowerCase()
  if (latinLetter.test(lower)) return lower
  if (rowKeys.has(key)) return key
  const code = typeof event.code === 'string' ? event.code : ''
  const letter = /^Key([A-Z])$/.exec(code)
  if (letter) return letter[1].toLowerCase()
  return Object.hasOwn(symbolOfCode, code) ? symbolOfCode[code] : key
}

// app: {
//   activeTab() -> Tab | null, controller() -> the active tab's controller | null,
//   pickAndOpen(), closeTab(id), printActive(),
//   openSearch(), closeOverlays(), toggleSettings(), toggleSidebar()
// }
function commandKeyAction(key, app) {
  switch (key) {
    case 'o':
      return () => app.pickAndOpen()
    case 'f':
      return () => { if (app.activeTab()) app.openSearch() }
    case 'w':
      return () => { const tab = app.activeTab(); if (tab) app.closeTab(tab.id) }
    case 'p':
      return () => app.printActive()
    case '=':
    case '+':
      return () => { const ctrl = app.controller(); if (ctrl) ctrl.setZoom(ctrl.scale * zoomStep) }
    case '-':
      return () => { const ctrl = app.controller(); if (ctrl) ctrl.setZoom(ctrl.scale / zoomStep) }
    case '0':
      return () => { const ctrl = app.controller(); if (ctrl) ctrl.setZoom('width') }
    case ',':
      return () => app.toggleSettings()
    case 'b':
      return () => app.toggleSidebar()
    default:
      return null
  }
}

// The page each key turns to, from the active tab's current page.
const pageKeyTargets = {
  j: (tab) => Math.min(tab.currentPage + 1, tab.numPages),
  PageDown: (tab) => Math.min(tab.currentPage + 1, tab.numPages),
  k: (tab) => Math.max(tab.currentPage - 1, 1),
  PageUp: (tab) => Math.max(tab.currentPage - 1, 1),
  Home: () => 1,
  End: (tab) => tab.numPages,
}

// Keys a text field has its own use for, or none: in the note editor they
// stay the editor's, so the editor (and the draft in it) does not go away.
// Closing the tab (Command/Control+W) saves the draft first, in closeTab.
const noteEditorKeys = new Set(['b'])

function isNoteEditorTarget(event) {
  return event.target?.classList?.contains('note-editor') === true
}

export function handleKeydown(event, app) {
  const key = shortcutKey(event)
  if (hasCommandKey(event)) {
    if (noteEditorKeys.has(key) && isNoteEditorTarget(event)) return
    const action = commandKeyAction(key, app)
    if (!action) return
    // The browser's own meaning of these keys (open, find, close window,
    // print, zoom) never applies here, even when the action has nothing to do.
    event.preventDefault()
    action()
    return
  }
  if (key === 'Escape') {
    app.closeOverlays()
    return
  }
  const pageFor = Object.hasOwn(pageKeyTargets, key) ? pageKeyTargets[key] : null
  if (!pageFor) return
  const tab = app.activeTab()
  const ctrl = app.controller()
  if (!tab || !ctrl || isEditableTarget(event)) return
  ctrl.scrollToPage(pageFor(tab))
}
