// The page half of the debug bridge: a handle on the page's live objects for
// scripts (window.__quenfel), and, when the native switch is on, a poll that
// runs the scripts a local tool posted and reports their results.
import { activeDocument, openDocuments, store } from '../state/store.js'
import { setWatchBounds } from '../bridge/watch-bounds.js'

const POLL_INTERVAL_MS = 200

// The development server's fixture folder, injected by the dev config; bare
// names given to `open` are looked up there.
const devFixtureDir = typeof __DEV_FIXTURE_DIR__ === 'string' ? __DEV_FIXTURE_DIR__ : ''

function printingUnavailable() {
  return Promise.reject(new Error('printing is not available in this build'))
}

export function installDebugHandle({ openDocument, openLink, exportMd, printDocument = printingUnavailable }) {
  const debugHandle = {
    open: (name) => openDocument(name.startsWith('/') ? name : `${devFixtureDir}/${name}`),
    openLink,
    store,
    // The shown tab's open document, as the page finds it, or null.
    activeDocument,
    // The open document of the tab with this id, or null: its session, doc,
    // controller, manager and draft, each null until made.
    documentFor: (tabId) => openDocuments.get(tabId) ?? null,
    printDocument,
    exportMd,
    // Lowers how long a silent worker is waited on, for the end-to-end tests.
    setWatchBounds,
  }
  globalThis.__quenfel = debugHandle
  return debugHandle
}

function thrownText(thrown) {
  // A thrown value without a usable toString (a null-prototype object)
  // would otherwise break the report and leave the request to time out.
  try {
    return String(thrown)
  } catch {
    return Object.prototype.toString.call(thrown)
  }
}

async function runScript(code) {
  try {
    // The script is the body of an async arrow function in the global scope:
    // it may await, and what it returns is its result.
    const script = new Function('return (async () => { ' + code + ' })()')
    const value = await script()
    if (typeof value === 'string') return value
    return JSON.stringify(value) ?? 'undefined'
  } catch (thrown) {
    return 'ERR: ' + thrownText(thrown)
  }
}

// One poll: runs the queued jobs one after another, each reported before the
// next starts.
export async function debugPoll(invoke) {
  const jobs = await invoke('debug_poll')
  for (const [id, code] of jobs) {
    const result = await runScript(code)
    await invoke('debug_report', { id, result })
  }
}

// Ticks overlap when a script is slow; each poll takes the whole queue, so no
// job runs twice.
export function startDebugPoll(invoke) {
  return setInterval(() => {
    debugPoll(invoke)
  }, POLL_INTERVAL_MS)
}
