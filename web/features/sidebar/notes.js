// Command+Enter (Control+Enter off the Mac) saves; Enter alone is a line break.
export function isSaveKey(event) {
  return event.key === 'Enter' && (event.metaKey === true || event.ctrlKey === true) && !event.isComposing
}

// Entries are told apart by id and, for sections that share an id (one
// copied by hand), by which of them it is: `nth` counts the entries with the
// same id before it. The key stays with its entry when the list is re-read.
export function entryRefs(list) {
  const seen = new Map()
  return list.map((annotation) => {
    const nth = seen.get(annotation.id) ?? 0
    seen.set(annotation.id, nth + 1)
    return { nth, key: `${annotation.id}#${nth}` }
  })
}

// Where the entries are kept when the name beside the PDF cannot be used
// (its folder cannot be written, or the name is taken by something that is
// no notes file): the native store answers a location in its own folder.
// '' while they are beside the PDF.
export function notesKeptElsewhere(pdfPath, location) {
  if (!pdfPath || !location) return ''
  const folderOf = (path) => path.slice(0, path.lastIndexOf('/') + 1)
  return folderOf(location) === folderOf(pdfPath) ? '' : location
}
