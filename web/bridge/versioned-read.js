// A read that names the file version only when there is one: a backend (or
// a stand-in) that tells no versions is asked as before.
export function readChunkOfVersion(backend, path, offset, length, version) {
  return version === undefined
    ? backend.readChunk(path, offset, length)
    : backend.readChunk(path, offset, length, version)
}
