// Reading positions and file hashes are kept for the most recently used
// documents only, so the state file does not grow with every file ever
// opened. A document's place is its position under its path and, once its
// hash is known, under "hash:" + hash; the places of open tabs and recent
// files are always kept.

// Beyond the protected entries: position entries (a path and a hash entry
// per document, so about 250 documents) and hashes.
export const keptPositions = 500
export const keptHashes = 250

// Newest first: by the time of the recording (`at`), then by the order of
// the keys, in which a recording moves its key last. Entries from before
// positions had a time count as oldest.
function newestFirst(keys, timeOf) {
  return keys
    .map((key, order) => ({ key, at: timeOf(key) || 0, order }))
    .sort((a, b) => b.at - a.at || b.order - a.order)
    .map((entry) => entry.key)
}

// positions, hashes: the store's maps; protectedPaths: the open tabs' and
// recent files' paths. Answers the maps to keep, only those that must
// shrink: { positions?, hashes? }.
export function keptPlaces(positions, hashes, protectedPaths) {
  const positionCount = Object.keys(positions).length
  const hashCount = Object.keys(hashes).length
  if (positionCount <= keptPositions && hashCount <= keptHashes) return {}
  const keepPaths = new Set(protectedPaths)
  const keepKeys = new Set()
  for (const path of keepPaths) {
    keepKeys.add(path)
    if (hashes[path]) keepKeys.add('hash:' + hashes[path])
  }
  const result = {}

  const loosePositions = Object.keys(positions).filter((key) => !keepKeys.has(key))
  if (loosePositions.length > keptPositions) {
    const dropped = new Set(newestFirst(loosePositions, (key) => positions[key]?.at).slice(keptPositions))
    result.positions = Object.fromEntries(Object.entries(positions).filter(([key]) => !dropped.has(key)))
  }

  const looseHashes = Object.keys(hashes).filter((path) => !keepPaths.has(path))
  if (looseHashes.length > keptHashes) {
    const dropped = new Set(newestFirst(looseHashes, (path) => positions[path]?.at).slice(keptHashes))
    result.hashes = Object.fromEntries(Object.entries(hashes).filter(([path]) => !dropped.has(path)))
  }
  return result
}
