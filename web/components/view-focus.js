// The keyboard focus of the active document's view. The arrow keys, Space
// and Page Up/Down scroll the element that holds the focus (or, with none,
// the one last pressed on). After a click on the chrome (a toolbar button,
// an outline entry, a thumbnail, a tab) that is the chrome, and once a jump
// has taken down the page last clicked in, nothing: the keys then scrolled
// nothing until the page was clicked again. So the view takes the focus
// after each of those, unless the user is typing in a field.
import { activeTab } from '../state/store.js'
import { isEditableTarget } from './keyboard.js'

export function focusActiveView() {
  const tab = activeTab()
  const host = tab ? document.querySelector(`.pv-scroll[data-tab="${tab.id}"]`) : null
  if (!host || host.contains(document.activeElement)) return
  if (isEditableTarget({ target: document.activeElement })) return
  host.focus({ preventScroll: true })
}
