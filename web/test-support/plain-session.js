// A document's session as its callers use it, for a stand-in document: it
// holds the document, and waits on it go through as they are.
export function plainSession(doc) {
  return { doc, failure: null, watch: (work) => work }
}
