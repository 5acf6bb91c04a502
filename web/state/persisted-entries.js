// The state file is shared with other instances and other versions of the
// program, and may be edited by hand: a recent file, a position or a hash of
// another kind than this version writes is left out of what the page shows
// and uses, and stays in the store (and so in the file) as it stands.

// A reading position this version can go to: a page from 1 and a ratio
// within it. Answers { page, ratio }, or null.
export function readingPlace(position) {
  if (!position || !Number.isInteger(position.page) || position.page < 1) return null
  const { ratio } = position
  if (typeof ratio !== 'number' || !(ratio >= 0 && ratio <= 1)) return null
  return { page: position.page, ratio }
}

// The recent files that are paths, in their order.
export function recentPaths(recents) {
  return Array.isArray(recents) ? recents.filter((path) => typeof path === 'string' && path !== '') : []
}

// The file hash known for a path, or '' when none (or one of another kind).
export function knownHash(hashes, path) {
  const hash = hashes?.[path]
  return typeof hash === 'string' ? hash : ''
}
