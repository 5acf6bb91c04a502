// Page texts for one search run, asked for a few pages ahead of the page
// being scanned: the worker then extracts one page while the next requests
// are already queued, instead of idling for a round trip between pages.
// A long document whose text is not yet known is also read through a copy
// of it on a second worker (`openCopy`), so that two workers extract pages
// side by side; pages whose text is known are taken as they are, so a
// search over them opens no copy.

// Pages asked for ahead of the page being scanned, per worker reading.
export const textReadAhead = 8
// From this many pages the copy's start (its bytes, its parse: about a tenth
// of a second for a few MB) pays for itself.
export const copyFromPages = 50

export class PageTextReader {
  // ctrl: getPageIndex(page), and optionally openCopy() -> promise of a copy
  // (a session, closed once done with) or null, getPageIndexFrom(copy, page) and pagesWithoutText() -> how many
  // pages' text has not been read yet.
  constructor(ctrl) {
    this.ctrl = ctrl
    this.asked = new Map()
    this.own = { pending: 0 }
    this.copy = null
    this.closed = false
    const unread = ctrl.pagesWithoutText?.() ?? ctrl.numPages
    if (unread >= copyFromPages && ctrl.openCopy) this.startCopy()
  }

  startCopy() {
    Promise.resolve(this.ctrl.openCopy()).then(
      (session) => {
        if (!session) return
        if (this.closed) closeQuietly(session)
        else this.copy = { session, pending: 0 }
      },
      () => {},
    )
  }

  // Asks for the pages from `page` to the read-ahead's end (none past the
  // last page).
  askFrom(page) {
    const ahead = textReadAhead * (this.copy ? 2 : 1)
    for (let p = page; p <= Math.min(page + ahead, this.ctrl.numPages); p++) this.ask(p)
  }

  // The page's text index; the page must have been asked for.
  take(page) {
    const index = this.asked.get(page)
    this.asked.delete(page)
    return index
  }

  close() {
    this.closed = true
    this.dropCopy()
  }

  ask(page) {
    if (this.asked.has(page)) return
    const copy = this.copy
    const source = copy && copy.pending < this.own.pending ? copy : this.own
    source.pending += 1
    const read = source === copy ? this.readThroughCopy(copy, page) : Promise.resolve(this.ctrl.getPageIndex(page))
    const index = read.finally(() => {
      source.pending -= 1
    })
    // A page asked for ahead that the run never reaches (cancelled, capped,
    // or ended by an earlier failure) must not report its own failure.
    index.catch(() => {})
    this.asked.set(page, index)
  }

  // A page the copy cannot read is read by the document itself, and the copy
  // is asked for no more.
  async readThroughCopy(copy, page) {
    try {
      return await this.ctrl.getPageIndexFrom(copy.session, page)
    } catch {
      if (this.copy === copy) this.dropCopy()
      return this.ctrl.getPageIndex(page)
    }
  }

  dropCopy() {
    if (this.copy) closeQuietly(this.copy.session)
    this.copy = null
  }
}

function closeQuietly(session) {
  Promise.resolve()
    .then(() => session.close())
    .catch(() => {})
}
