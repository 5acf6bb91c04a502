// The page after its process ended unasked (a crash, the process killed):
// the shell loads it anew and keeps, in memory, the tabs this page last
// told it of. A page that was restarted says so once and opens those tabs
// again, each at its last recorded place, instead of the launch's start-up
// files (which may name files the user has closed since).
import { watch } from 'vue'
import { store } from '../state/store.js'
import { t } from '../state/i18n.js'
import { readingPlace } from '../state/persisted-entries.js'
import { lastPathSegment } from '../bridge/path-name.js'

export const rememberCommand = 'plugin:session|remember'
export const restoredCommand = 'plugin:session|restored'

// What the shell keeps at most; a tab beyond them is not worth refusing
// the whole list for.
export const maxRememberedTabs = 512
const maxPathBytes = 4096

const encoder = new TextEncoder()

function rememberable(path) {
  return typeof path === 'string' && path !== '' && !path.includes('\u0000') && encoder.encode(path).length <= maxPathBytes
}

// The open tabs in tab order, each with its recorded place, and the index
// of the active one.
export function openTabsRecord() {
  const tabs = store.tabs.filter((tab) => rememberable(tab.path)).slice(0, maxRememberedTabs)
  const active = tabs.findIndex((tab) => tab.id === store.activeTabId)
  return {
    tabs: tabs.map((tab) => ({ path: tab.path, place: readingPlace(store.positions[tab.path]) })),
    active: active < 0 ? null : active,
  }
}

// Tells the shell the open tabs now and whenever they open, close, change
// places or another becomes active; one message at a time, the latest
// record last. Answers the function that stops it.
export function rememberOpenTabs(invoke) {
  let latest = null
  let sending = false
  async function send() {
    sending = true
    while (latest !== null) {
      const record = latest
      latest = null
      try {
        await invoke(rememberCommand, record)
      } catch {
        // The shell keeps what it had; the next change tries again.
      }
    }
    sending = false
  }
  return watch(
    () => JSON.stringify(openTabsRecord()),
    (text) => {
      latest = JSON.parse(text)
      if (!sending) void send()
    },
    { immediate: true },
  )
}

// The shell's account of the page before this one: null when this page was
// not restarted (or the shell cannot tell).
export async function restartedSession(invoke) {
  let answer
  try {
    answer = await invoke(restoredCommand)
  } catch {
    return null
  }
  if (answer?.restarted !== true) return null
  const all = Array.isArray(answer.tabs) ? answer.tabs : []
  return {
    tabs: all.filter((tab) => rememberable(tab?.path)).map((tab) => ({ path: tab.path, place: readingPlace(tab.place) })),
    active: Number.isInteger(answer.active) ? all[answer.active]?.path ?? null : null,
    notReopened: Array.isArray(answer.notReopened) ? answer.notReopened.filter((path) => typeof path === 'string') : [],
  }
}

// The remembered place is at least as recent as the one in the state file
// (which is saved a moment after each change), so it is the one restored.
function keepPlace(path, place) {
  const stored = store.positions[path]
  if (stored && stored.page === place.page && stored.ratio === place.ratio) return
  delete store.positions[path]
  store.positions[path] = { ...place, at: Date.now() }
}

// Says that the page was restarted, naming the files it did not reopen,
// and opens the others again; the active one ends active.
export function reopenSession(session, { openDocument, showToast }) {
  const left = session.notReopened.map(lastPathSegment)
  showToast(left.length ? t('app.restartedWithout', { file: left.join(', ') }) : t('app.restarted'))
  for (const { path, place } of session.tabs) {
    if (place) keepPlace(path, place)
    void openDocument(path)
  }
  // Each open adds its tab before it first waits.
  const active = store.tabs.find((tab) => tab.path === session.active)
  if (active) store.activeTabId = active.id
}

// At mount, once the state has loaded: a restarted page reopens its tabs, a
// new one the launch's start-up files. The shell hears of the open tabs
// from then on, even when the start-up list could not be had.
export async function openAtStart({ invoke, openEntries, openDocument, showToast }) {
  try {
    const session = await restartedSession(invoke)
    if (session) reopenSession(session, { openDocument, showToast })
    else openEntries(await invoke('startup_files'))
  } finally {
    rememberOpenTabs(invoke)
  }
}
