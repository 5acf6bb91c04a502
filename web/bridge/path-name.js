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


// The notes file beside a PDF, named as the native store names it: the
// PDF's file name without its last extension ("report.final.pdf" →
// "report.final", "README" and ".pdf" as they are), then ".annotations.md".
// Repeated and trailing "/" and "." components are no components; "..", a
// lone "." and the root have no file name, and the notes file goes inside.
export function adjacentSidecarPath(pdfPath) {
  const last = lastComponent(pdfPath)
  const folder = last ? pdfPath.slice(0, last.parentEnd) : pdfPath
  const name = (last ? fileStem(last.name) : '') + '.annotations.md'
  return (folder === '' || folder.endsWith('/') ? folder : folder + '/') + name
}

function fileStem(name) {
  if (name === '..') return name
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(0, dot) : name
}

// The path's last ordinary component and the length of its folder's text
// (its own trailing "/" and "." components left out), or null when it has
// none. The root "/" and a leading "." of a relative path are never names.
function lastComponent(path) {
  const start = path.startsWith('/') || path === '.' || path.startsWith('./') ? 1 : 0
  let end = path.length
  while (end > start) {
    const { text, consumed } = componentBefore(path, start, end)
    end -= consumed
    if (text === '' || text === '.') continue
    if (text === '..') return null
    while (end > start) {
      const before = componentBefore(path, start, end)
      if (before.text !== '' && before.text !== '.') break
      end -= before.consumed
    }
    return { name: text, parentEnd: end }
  }
  return null
}

// The component that ends at `end`, and how much of the path it takes with
// the "/" before it.
function componentBefore(path, start, end) {
  const body = path.slice(start, end)
  const slash = body.lastIndexOf('/')
  const text = slash < 0 ? body : body.slice(slash + 1)
  return { text, consumed: text.length + (slash < 0 ? 0 : 1) }
}
