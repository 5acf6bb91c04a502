// Serves the password requests of documents that load at the same time.
//
// The window shows one password dialog. Each loading document (its owner,
// the tab id) holds the dialog from its first request until its load has
// settled, so its retries after a wrong password follow at once and the
// other documents' requests wait their turn instead of replacing it. Every
// request is answered: with the user's text, with null (Cancel), or with
// null without asking when its tab has been closed while it waited.

export class PasswordQueue {
  // prompt: a ref the dialog is shown from ({ id, retry, resolve } or null).
  // isWanted(owner): false once the owner's tab is gone.
  constructor(prompt, isWanted = () => true) {
    this.prompt = prompt
    this.isWanted = isWanted
    this.waiting = []
    this.holder = null
    // The request on screen: its owner and how to answer it.
    this.shown = null
    this.nextId = 1
  }

  // Answers the password text or null; never rejects.
  ask(owner, retry) {
    return new Promise((resolve) => {
      this.waiting.push({ owner, retry, resolve })
      this.pump()
    })
  }

  // The owner's tab was closed: its dialog goes away and every request of
  // its load is answered null, as a Cancel would be; the next prompt comes up.
  withdraw(owner) {
    const withdrawn = this.waiting.filter((request) => request.owner === owner)
    this.waiting = this.waiting.filter((request) => request.owner !== owner)
    for (const request of withdrawn) request.resolve(null)
    if (this.holder === owner) this.holder = null
    if (this.shown?.owner === owner) this.shown.resolve(null)
    else this.pump()
  }

  // The owner's load has ended (opened or failed): the dialog is free again.
  done(owner) {
    if (this.holder === owner) this.holder = null
    this.pump()
  }

  pump() {
    while (this.prompt.value === null) {
      const index = this.holder === null
        ? (this.waiting.length ? 0 : -1)
        : this.waiting.findIndex((request) => request.owner === this.holder)
      if (index < 0) return
      const [request] = this.waiting.splice(index, 1)
      if (!this.isWanted(request.owner)) {
        request.resolve(null)
        continue
      }
      this.holder = request.owner
      this.show(request)
    }
  }

  show(request) {
    const shown = {
      id: this.nextId++,
      retry: request.retry,
      resolve: (answer) => {
        // A ref may hand back a proxy of the object, so compare by id.
        if (this.prompt.value === null || this.prompt.value.id !== shown.id) return
        this.prompt.value = null
        this.shown = null
        request.resolve(answer)
        this.pump()
      },
    }
    this.shown = { owner: request.owner, resolve: shown.resolve }
    this.prompt.value = shown
  }
}
