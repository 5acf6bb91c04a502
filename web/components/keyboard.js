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
const digit = /^[0-9]$/
// The characters the shortcuts name besides the Latin letters.
const rowKeys = new Set(['=', '+', '-', '0', ','])

// The US meaning of the physical keys that are not letters, for a key that
// types a letter of another script.
const symbolOfCode = {
  Digit0: '0', Digit1: '1', Digit2: '2', Digit3: '3', Digit4: '4',
  Digit5: '5', Digit6: '6', Digit7: '7', Digit8: '8', Digit9: '9',
  Minus: '-', Equal: '=', Comma: ',',
}

// A letter, vowel sign or digit of another script than Latin (Cyrillic,
// Greek, Hebrew, Arabic, Thai …): its layout is used alongside a Latin one,
// and the shortcuts are meant by the key's place. Signs every script shares
// (an apostrophe, a slash) tell nothing of the layout; the window's shell
// gives the page the Latin character for those where the layout has no
// Latin letters.
function isOtherScriptCharacter(char) {
  return /^[\p{L}\p{M}\p{N}]$/u.test(char) && !/^[\p{Script=Latin}\p{Script=Common}\p{Script=Inherited}]$/u.test(char)
}

function isShiftedOrThirdLevel(event) {
  if (event.shiftKey === true || event.altKey === true) return true
  return typeof event.getModifierState === 'function' && event.getModifierState('AltGraph') === true
}

// The character a shortcut is known by. A Latin letter counts in either case,
// so Caps Lock changes nothing, and a shortcut's own sign counts wherever the
// layout puts it. The physical key stands in only where the layout gives no
// way to type the shortcut's character without leaving it:
// - a letter (or vowel sign) of another script stands for the key it was
//   typed on, so Ctrl+F is still Ctrl+F where that key types "а";
// - a top-row key that types no digit unshifted (AZERTY's "à", Bépo's "*")
//   stands for its digit.
// A Latin letter with a mark (é, ç, ß) or another sign stays itself, so it
// never fires the shortcut of the key it happens to sit on. Named keys
// (Escape, PageDown …) pass as they are.
export function shortcutKey(event) {
  const key = event.key
  if (typeof key !== 'string' || [...key].length !== 1) return key
  const lower = key.toLowerCase()
  if (latinLetter.test(lower)) return lower
  if (rowKeys.has(key) || digit.test(key)) return key
  const code = typeof event.code === 'string' ? event.code : ''
  if (isOtherScriptCharacter(key)) {
    const letter = /^Key([A-Z])$/.exec(code)
    if (letter) return letter[1].toLowerCase()
    return Object.hasOwn(symbolOfCode, code) ? symbolOfCode[code] : key
  }
  // With Shift or AltGr held the key's unshifted character is unknown: it may
  // be the digit itself (Shift+0 typing ")" on a US keyboard is no Ctrl+0).
  const topRowDigit = /^Digit([0-9])$/.exec(code)
  if (topRowDigit && !isShiftedOrThirdLevel(event)) return topRowDigit[1]
  return key
}

// app: {
//   activeTab() -> Tab | null, controller() -> the active tab's controller | null,
//   pickAndOpen(), closeTab(id), printActive(),
//   openSearch(), closeOverlays(), toggleSettings(), toggleSidebar(),
//   focusView() -> gives the active document's view the keyboard focus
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
  // Keys pressed faster than the view reports its page each turn one page:
  // the count starts from the page the last one went to.
  ctrl.scrollToPage(pageFor({ currentPage: ctrl.pageToTurnFrom(), numPages: tab.numPages }))
  // The view, focused from now on, would scroll a page further on its own.
  event.preventDefault()
  app.focusView?.()
}
