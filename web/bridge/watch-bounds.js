// How long a worker may stay silent while the page waits on it before the
// tab says it is still working (and offers to stop it), and how long before
// it counts as stuck and is ended. A heavy but healthy page (a shading of
// millions of triangles, an image of hundreds of megapixels) keeps PDF.js
// busy and silent for tens of seconds on a fast machine, so silence alone
// ends nothing until it has gone on for minutes. Tests lower them (the
// end-to-end ones through the debug handle).
//
// readMs: how long one piece read may go unanswered before the file's disk
// or share counts as having stopped answering.
//
// lowMemoryShare: a document silent past the silence bound while the page's
// process keeps growing is ended as stuck once the machine's available
// memory is below this share of its total (a loop that allocates would
// otherwise take all of it long before the stuck bound).
export const watchBounds = { silenceMs: 15000, stuckMs: 5 * 60000, readMs: 20000, lowMemoryShare: 0.1 }

export function setWatchBounds({
  silenceMs = watchBounds.silenceMs,
  stuckMs = watchBounds.stuckMs,
  readMs = watchBounds.readMs,
  lowMemoryShare = watchBounds.lowMemoryShare,
} = {}) {
  Object.assign(watchBounds, { silenceMs, stuckMs, readMs, lowMemoryShare })
}
