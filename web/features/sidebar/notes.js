// The notes list follows its manager's change announcements. The manager has
// one onChange slot, already taken by the viewer's repaint; the list's copy
// runs after that handler, once per announcement.

export function followManagerChanges(manager, after) {
  const before = manager.onChange
  let following = true
  const chained = function (list) {
    try {
      return before.call(this, list)
    } finally {
      if (following) after()
    }
  }
  manager.onChange = chained
  return () => {
    following = false
    // Someone who chained onto this handler keeps it; it then does nothing.
    if (manager.onChange === chained) manager.onChange = before
  }
}

// Command+Enter (Control+Enter off the Mac) saves; Enter alone is a line break.
export function isSaveKey(event) {
  return event.key === 'Enter' && (event.metaKey === true || event.ctrlKey === true) && !event.isComposing
}
