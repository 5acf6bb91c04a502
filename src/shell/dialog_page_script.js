// The dialog service's page script: alert and confirm show the shell's own
// dialogs. They answer asynchronously (a promise), as a native dialog cannot
// block the page.
(function () {
  'use strict'
  const shell = window.__QUENFEL_SHELL__
  if (!shell) return
  window.alert = function (message) {
    return shell.invoke('plugin:dialog|message', { message: String(message ?? '') })
  }
  window.confirm = function (message) {
    return shell.invoke('plugin:dialog|message', {
      message: String(message ?? ''),
      buttons: 'OkCancel',
    })
  }
})()
