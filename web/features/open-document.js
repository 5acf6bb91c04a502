// One open document: all that a tab holds of its file, from the first byte
// read to the closed tab, and the one close() that ends it all. The store
// keeps one of these per tab (`openDocuments`).
//
//   session     its DocumentSession: the worker, the loading task, the reads
//   doc         the PDF.js document, once loaded
//   controller  its ViewerController, once made
//   manager     its AnnotManager, once made
//   draft       the note being edited in it (note-drafts.js), or null
import { draftFor, dropDraft, saveDraft } from './sidebar/note-drafts.js'

export class OpenDocument {
  constructor({ session = null, doc = null, controller = null, manager = null } = {}) {
    this.session = session
    this.doc = doc
    this.controller = controller
    this.manager = manager
    this.closing = null
  }

  get draft() {
    return draftFor(this.manager)
  }

  // Ends everything the document holds, whatever stage its open is at:
  // the view lets go of its pages, a note still being edited is written
  // (the manager outlives the tab for that) and its draft then dropped, and
  // the session ends the PDF.js document and its worker. Settles once all
  // of them have; never rejects.
  close() {
    this.closing ??= this.closeOnce()
    return this.closing
  }

  async closeOnce() {
    const ending = []
    // A half-built part must not keep the others open.
    for (const end of [
      () => this.controller?.destroy(),
      () => this.manager && this.endDraft(this.manager),
      () => this.session?.close(),
    ]) {
      try {
        ending.push(Promise.resolve(end()).catch(() => {}))
      } catch {
        // ends the rest all the same
      }
    }
    await Promise.all(ending)
  }

  async endDraft(manager) {
    try {
      await saveDraft(manager)
    } finally {
      dropDraft(manager)
    }
  }
}
