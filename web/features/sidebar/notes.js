import { folderOfPath, isFallbackCopy } from '../../bridge/path-name.js'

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

// Where the entries are kept when not in the PDF's folder: in the fallback
// store when the name beside the PDF cannot be used (its folder cannot be
// written, or the name is taken by something that is no notes file), or in
// the file a link at that name leads to. '' while they are beside the PDF.
export function notesKeptElsewhere(pdfPath, location) {
  if (!pdfPath || !location) return ''
  return folderOfPath(location) === folderOfPath(pdfPath) ? '' : location
}

// The notice for entries kept elsewhere: its message key and file. reason:
// why the native store put them there, when it said.
export function notesElsewhereNotice(pdfPath, location, reason = '') {
  const file = notesKeptElsewhere(pdfPath, location)
  if (!file) return null
  if (reason === 'pdf-folder-changed') return { key: 'sb.annotFolderChanged', file }
  return { key: isFallbackCopy(file) ? 'sb.annotElsewhere' : 'sb.annotLinked', file }
}

// The notice for a file the native store kept under another name: a notes
// file it could not read and moved aside, or the earlier text of one whose
// save never finished.
export function keptAsideNotice(file) {
  return {
    key: file.earlier ? 'app.sidecarEarlierKept' : 'app.sidecarKeptAside',
    params: { file: file.path, msg: file.reason },
  }
}
