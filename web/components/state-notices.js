import { shallowRef } from 'vue'
import { errorText } from '../state/error-text.js'

// What the user must know about the state file: that it, or a copy of it,
// was kept aside and where, that it cannot be read, that this session's
// settings and places will not be saved. Each message names the file and
// stays until the user dismisses it; a passing notice would be replaced by
// the next one (a start-up file that failed to open) before it was read.
// The texts are looked up when shown, in the language then in force.
export function createStateNotices() {
  const notices = shallowRef([])
  let nextId = 1

  function add(key, params) {
    // The same message twice (a failure said at every start of a save) is one.
    const same = (notice) => notice.key === key && JSON.stringify(notice.params) === JSON.stringify(params)
    if (notices.value.some(same)) return
    notices.value = [...notices.value, { id: nextId++, key, params }]
  }

  return {
    notices,
    dismiss(id) {
      notices.value = notices.value.filter((notice) => notice.id !== id)
    },
    // payload of "quenfel://state-kept-aside": {path, reason}, "earlier"
    // for the text of a save that never finished, "copy" for a copy of a
    // file still in use.
    keptAside(payload) {
      const key = payload?.earlier ? 'app.stateEarlierKept' : payload?.copy ? 'app.stateCopyKept' : 'app.stateKeptAside'
      add(key, { file: payload?.path ?? '', msg: payload?.reason ?? '' })
    },
    // The load failed, so nothing is saved this session; with every name to
    // keep the file aside under taken, only removing the old ones helps.
    loadFailed(failure) {
      const key = failure?.code === 'no-free-name' ? 'app.stateNoFreeName' : 'app.stateUnreadable'
      add(key, { msg: errorText(failure) })
    },
    saveFailed(failure) {
      add('app.stateSaveFail', { msg: errorText(failure) })
    },
  }
}
