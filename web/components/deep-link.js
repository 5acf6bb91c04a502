// Reading "quenfel://open?file=…&page=…&annot=…" links back into a path and
// a target. The writer percent-encodes the path once, so the path is the
// file value percent-decoded exactly once: "+" stays "+" (form decoding
// would turn it into a space), and an escape that does not decode is an
// error rather than U+FFFD in a path.

export class BadDeepLink extends Error {}

// Answers { file, target: { page, annot } }, or null when the text is not a
// link this reader opens. `page` is null when the link's page is not a number.
// Throws BadDeepLink when the file value is not valid percent-encoding.
export function parseDeepLink(text) {
  let url
  try {
    url = new URL(text)
  } catch {
    return null
  }
  if (url.protocol !== 'quenfel:') return null
  const params = queryParams(url.search)
  const rawFile = params.get('file')
  if (!rawFile) return null
  let file
  try {
    file = decodeURIComponent(rawFile)
  } catch {
    throw new BadDeepLink(`invalid percent-encoding in the file of ${text}`)
  }
  const pageParam = params.get('page')
  const page = pageParam === undefined ? 1 : parseInt(pageParam, 10)
  const target = { page: Number.isNaN(page) ? null : page }
  const annot = params.get('annot')
  if (annot !== undefined) target.annot = decodeOrKeep(annot)
  return { file, target }
}

// The raw values by name, the first of a repeated name winning.
function queryParams(search) {
  const params = new Map()
  for (const part of search.slice(1).split('&')) {
    if (!part) continue
    const eq = part.indexOf('=')
    const name = eq < 0 ? part : part.slice(0, eq)
    if (!params.has(name)) params.set(name, eq < 0 ? '' : part.slice(eq + 1))
  }
  return params
}

// Ids are written unencoded; one a person typed with a stray "%" is still
// looked up as it stands.
function decodeOrKeep(value) {
  try {
    return decodeURIComponent(value)
  } catch {
    return value
  }
}
