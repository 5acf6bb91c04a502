// The last "/"-separated component of a path: the file name shown in
// messages and tabs.
export function lastPathSegment(path) {
  return path.slice(path.lastIndexOf('/') + 1)
}

// The folder part of a path (up to and with its last "/") written one way:
// repeated "/" and "." segments left out, so that "/a//b/x.pdf" and
// "/a/./b/x.md" are seen in one folder. ".." stays: through a link it need
// not lead to the parent the text shows.
export function folderOfPath(path) {
  const folder = path.slice(0, path.lastIndexOf('/') + 1)
  const absolute = folder.startsWith('/')
  const segments = folder.split('/').filter((segment) => segment !== '' && segment !== '.')
  const joined = segments.map((segment) => segment + '/').join('')
  return absolute ? '/' + joined : joined
}

// The fallback store in the data folder names its copies by the 16 hex
// digits of a hash.
const fallbackCopyPattern = /\/annotations\/[0-9a-f]{16}\.md$/
export function isFallbackCopy(path) {
  return fallbackCopyPattern.test(path)
}

