// Why a document can no longer be read. Each failure names a message key
// and its values, which the page shows in the language in force (the bridge
// knows no languages); `message` is a plain fallback for logs and callers
// that show any error's message.

export class DocumentFailure extends Error {
  constructor(messageKey, params, message) {
    super(message)
    this.messageKey = messageKey
    this.params = params
  }
}

export class WorkerStalledError extends DocumentFailure {
  constructor(silenceMs) {
    super('app.docStopped', {}, `the PDF worker gave no answer for ${silenceMs / 1000} s`)
    this.name = 'WorkerStalledError'
  }
}

// The user stopped a worker that had long been silent: the document says
// what a stuck one does.
export class WorkerStoppedError extends DocumentFailure {
  constructor() {
    super('app.docStopped', {}, 'the PDF worker was stopped while it gave no answer')
    this.name = 'WorkerStoppedError'
  }
}

// A read that failed or came back short: the file is gone, cut short, or on
// a device that went away.
// cause: the backend's failure the reason is the text of, which the page
// shows in the language in force.
export class ReadFailedError extends DocumentFailure {
  constructor(file, reason, cause) {
    super('app.readFailed', { file, reason }, `cannot read ${file}: ${reason}`)
    this.name = 'ReadFailedError'
    if (cause !== undefined) this.cause = cause
  }
}

// A read given no answer within its bound: the disk or the share the file is
// on stopped answering (a network mount gone quiet, a device pulled).
export class MediumStoppedError extends DocumentFailure {
  constructor(file, boundMs) {
    const seconds = boundMs / 1000
    super('app.readStalled', { file, seconds }, `${file}: no answer from its disk or share within ${seconds} s`)
    this.name = 'MediumStoppedError'
  }
}

export class FileChangedError extends DocumentFailure {
  constructor(file) {
    super('app.fileChanged', { file }, `${file} changed on disk`)
    this.name = 'FileChangedError'
  }
}

export class FileTooLargeError extends DocumentFailure {
  constructor(file) {
    super('app.fileTooLarge', { file }, `${file} is larger than 4 GiB`)
    this.name = 'FileTooLargeError'
  }
}

// The code a backend's failure carries (`code`) when a read named a file
// version the file no longer has.
export const FILE_CHANGED = 'file-changed'

function textOf(failure) {
  return typeof failure?.message === 'string' ? failure.message : String(failure)
}

// A failed read as the document's failure: the file changing is told apart
// from every other reason by the failure's code; the text of any other is
// the reason shown.
export function readFailure(file, failure) {
  if (failure instanceof DocumentFailure) return failure
  return failure?.code === FILE_CHANGED ? new FileChangedError(file) : new ReadFailedError(file, textOf(failure), failure)
}
