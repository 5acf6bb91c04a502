// One open document: all that a tab holds of its file, from the first byte
// read to the closed tab. It runs the open (`start`, then `open`) and ends
// everything with its one close(). The store keeps one of these per tab
// (`openDocuments`).
//
//   session     its DocumentSession: the worker, the loading task, the reads
//   doc         the PDF.js document, once loaded
//   controller  its ViewerController, once made
//   manager     its AnnotManager, once made
//   draft       the note being edited in it (sidebar/note-drafts.js), or null
import { shallowRef } from 'vue'
import { openPdf } from '../bridge/load-pdf.js'
import { AnnotManager } from '../annotations/manager.js'
import { ViewerController } from '../viewer/controller.js'
import { store } from '../state/store.js'
import { saveDraft } from './sidebar/note-drafts.js'

export class OpenDocument {
  // The notes panel follows the draft as it comes and goes.
  #draft = shallowRef(null)

  // Asks for the file at once; askPassword(retry) answers a password or
  // null (give up).
  static start(path, askPassword) {
    return new OpenDocument({ session: openPdf(path, askPassword) })
  }

  constructor({ session = null, doc = null, controller = null, manager = null } = {}) {
    this.session = session
    this.doc = doc
    this.controller = controller
    this.manager = manager
    this.closing = null
  }

  get draft() {
    return this.#draft.value
  }

  set draft(draft) {
    this.#draft.value = draft
  }

  // Whether the document has been closed (its tab closed): no part of it
  // may be made any more.
  get closed() {
    return this.closing !== null
  }

  // The open, once its tab is there: the PDF.js document, its view in the
  // tab's element and its notes. Answers whether it got through: false when
  // the document was closed meanwhile. Throws why it did not open.
  //   tab          the tab it is shown in (path, name, stripExcerpts; numPages
  //                is set here)
  //   loaded()     told once the loading is over, either way
  //   host()       the element the pages are built in
  //   theme        the theme in force, as a function
  //   setUpView(controller)  wires the view to its tab before it is built
  //   setUpNotes(manager)    wires the notes before they are read
  //   notesUnreadable(failure)  the document stays open without its notes
  async open({ tab, loaded = () => {}, host, theme, setUpView, setUpNotes, notesUnreadable }) {
    try {
      ;({ doc: this.doc } = await this.session.opening)
    } finally {
      loaded()
    }
    if (this.closed) return false
    tab.numPages = this.doc.numPages
    const element = host()
    if (!element) throw new Error('internal: render host missing')
    this.controller = new ViewerController(this.doc, element, theme, this.session)
    setUpView(this.controller)
    await this.controller.init()
    if (this.closed) return false
    this.manager = new AnnotManager(tab.path, tab.name, tab.stripExcerpts)
    store.docTick += 1
    setUpNotes(this.manager)
    // The PDF is readable even when its notes are not: the document stays
    // open, and the manager refuses every write until the sidecar reads
    // again.
    try {
      await this.manager.load()
    } catch (failure) {
      if (!this.closed) notesUnreadable(failure)
    }
    return !this.closed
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
      () => this.endDraft(),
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

  async endDraft() {
    try {
      await saveDraft(this)
    } finally {
      this.draft = null
    }
  }
}
