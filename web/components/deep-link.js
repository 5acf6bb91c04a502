// Reading "quenfel://open?file=…&page=…&annot=…" links back into a path and
// a target. The writer percent-encodes the path once, so one round of the
// URL's own query decoding gives the exact path back.

// Answers { file, target: { page, annot } }, or null when the text is not a
// link this reader opens. `page` is null when the link's page is not a number.
export function parseDeepLink(text) {
  let url
  try {
    url = new URL(text)
  } catch {
    return null
  }
  if (url.protocol !== 'quenfel:') return null
  const params = url.searchParams
  const file = params.get('file')
  if (!file) return null
  const pageParam = params.get('page')
  const page = pageParam === null ? 1 : parseInt(pageParam, 10)
  const target = { page: Number.isNaN(page) ? null : page }
  const annot = params.get('annot')
  if (annot !== null) target.annot = annot
  return { file, target }
}
