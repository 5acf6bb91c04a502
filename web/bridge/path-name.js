// The last "/"-separated component of a path: the file name shown in
// messages and tabs.
export function lastPathSegment(path) {
  return path.slice(path.lastIndexOf('/') + 1)
}
