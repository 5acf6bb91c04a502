import { computed, nextTick, reactive, watch } from 'vue'
import { getBackend } from '../bridge/backend.js'
import { detectSystemLanguage, setLanguage } from './i18n.js'
import { keptPlaces } from './kept-places.js'
import { knownHash, readingPlace } from './persisted-entries.js'

export const defaultSettings = Object.freeze({
  theme: 'system',
  darkPdf: 'smart',
  updateCheck: false,
  sidebarTab: 'outline',
  sidebarOpen: true,
  language: 'system',
})

const RECENTS_LIMIT = 20
const SAVE_DELAY_MS = 400
// noteDrafts: notes whose save failed while the program quit, by document
// path, offered back when the document opens (features/sidebar/kept-drafts.js).
const PERSISTED_MEMBERS = ['settings', 'recents', 'positions', 'hashes', 'noteDrafts']

export const store = reactive({
  tabs: [],
  activeTabId: 0,
  docTick: 0,
  settings: { ...defaultSettings },
  recents: [],
  positions: {},
  hashes: {},
  noteDrafts: {},
  loaded: false,
  get activeTab() {
    return activeTabRef.value
  },
})

const activeTabRef = computed(() => store.tabs.find((tab) => tab.id === store.activeTabId) ?? null)

export function activeTab() {
  return activeTabRef.value
}

// Tab id -> the tab's open document (features/open-document.js), from the
// moment its file is first asked for until `removeTab` closes it. The
// per-document objects stay out of the reactive store; `docTick` tells
// components when a tab's document, controller and manager are in.
export const openDocuments = new Map()

// The active tab's open document, or null when no tab is shown. Its parts
// come in as the open goes on (`docTick` tells components when).
export function activeDocument() {
  const tab = activeTab()
  return tab ? openDocuments.get(tab.id) ?? null : null
}

let nextTabId = 1
let saveTimer = null
// The text of the state last handed to the native side, so that a state
// that has not changed is not written again.
let lastSavedText = null
// The state this page's next save is built from: what it last saved, or
// what it loaded. The native side merges the page's changes since then into
// the file, which other instances of the program may have written meanwhile;
// entries this page merely still holds do not undo theirs.
let savedBase = null
let lastSaveFailed = false
let reportSaveFailure = () => {}

// failure (the native side's text, naming the file) → nothing; called for
// the first failed save after a successful one.
export function onSaveFailure(report) {
  reportSaveFailure = report
}

export function effectiveTheme() {
  const theme = store.settings.theme
  if (theme !== 'system') return theme
  return globalThis.matchMedia?.('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'
}

const isPlainObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value)

// A hand-edited or foreign state file may hold members of another type; such
// a member is left out rather than breaking every later open or save.
const memberFits = {
  settings: isPlainObject,
  recents: Array.isArray,
  positions: isPlainObject,
  hashes: isPlainObject,
  noteDrafts: isPlainObject,
}

// "system" is detected anew each time, so a changed system language shows after
// the next change of the setting or the next start.
function applyLanguage() {
  const setting = store.settings.language
  setLanguage(setting === 'system' ? detectSystemLanguage() : setting)
}

export async function loadAppState() {
  const answer = (await getBackend().loadState()) ?? {}
  for (const member of PERSISTED_MEMBERS) {
    const value = answer[member]
    if (!value || !memberFits[member](value)) continue
    // Settings keys the program does not know are kept and saved back.
    if (member === 'settings') Object.assign(store.settings, value)
    else store[member] = value
  }
  savedBase = JSON.parse(JSON.stringify(persistedState()))
  applyLanguage()
  watch(() => store.settings.language, applyLanguage)
  store.loaded = true
  watch(() => PERSISTED_MEMBERS.map((member) => store[member]), scheduleSave, { deep: true })
}

function scheduleSave() {
  clearTimeout(saveTimer)
  // The next change saves everything again.
  saveTimer = setTimeout(() => saveAppState().catch(() => {}), SAVE_DELAY_MS)
}

// The members the state file keeps, as the page holds them now.
function persistedState() {
  const state = {
    settings: { ...store.settings },
    recents: [...store.recents],
    positions: { ...store.positions },
    hashes: { ...store.hashes },
  }
  // Written only while there is a kept draft, so the file stays as it was
  // for everyone else.
  if (Object.keys(store.noteDrafts).length > 0) state.noteDrafts = { ...store.noteDrafts }
  return state
}

// Answers without sending when nothing saved has changed since the last
// successful save. The user hears of a failure once, until a save succeeds
// again: a full disk would otherwise say so at every scroll.
export async function saveAppState() {
  const state = persistedState()
  const text = JSON.stringify(state)
  if (text === lastSavedText) return
  lastSavedText = null
  try {
    await getBackend().saveState(state, savedBase)
    // A copy: a position changed in place must not change the base too.
    savedBase = JSON.parse(text)
  } catch (failure) {
    if (!lastSaveFailed) reportSaveFailure(failure)
    lastSaveFailed = true
    throw failure
  }
  lastSavedText = text
  lastSaveFailed = false
}

// at: the place in the tab bar, the end when not given (a tab opened afresh
// takes the place of the one it replaces).
export function addTab(path, at = store.tabs.length) {
  store.tabs.splice(Math.min(at, store.tabs.length), 0, {
    id: nextTabId++,
    path,
    name: path.slice(path.lastIndexOf('/') + 1),
    numPages: 0,
    currentPage: 1,
    encrypted: false,
    stripExcerpts: false,
    sidecarLocation: '',
    // Why the entries are not beside the PDF, as the native store said
    // ("pdf-folder-changed"); '' when it said nothing more.
    sidecarElsewhere: '',
    loadError: null,
    formsDirty: false,
    // Why the document, once shown, can no longer be read (its worker
    // stopped responding, a read failed, the file changed on disk), as the
    // text the tab shows above its pages; null while it reads as it should.
    docFailure: null,
    // Whether its worker has long been silent while drawing or reading: the
    // tab says it is still working and offers to stop it.
    docSilent: false,
  })
  const tab = store.tabs[Math.min(at, store.tabs.length - 1)]
  store.activeTabId = tab.id
  return tab
}

export function removeTab(id) {
  const index = store.tabs.findIndex((tab) => tab.id === id)
  if (index < 0) return
  const openDoc = openDocuments.get(id)
  openDocuments.delete(id)
  void openDoc?.close()
  store.tabs.splice(index, 1)
  if (store.activeTabId !== id) return
  const next = store.tabs[Math.min(index, store.tabs.length - 1)]
  store.activeTabId = next ? next.id : 0
}

export function addRecent(path) {
  store.recents = [path, ...store.recents.filter((recent) => recent !== path)].slice(0, RECENTS_LIMIT)
}

// A position the view is still at is no change: rewriting it would save an
// idle reader's state over and over.
function storePosition(key, position) {
  const stored = store.positions[key]
  if (stored && stored.page === position.page && stored.ratio === position.ratio) return false
  // Later first: the order of use, for keeping the most recent places.
  delete store.positions[key]
  store.positions[key] = { ...position, at: Date.now() }
  return true
}

// The view of the tab's open document, once made.
function controllerOf(tab) {
  return openDocuments.get(tab.id)?.controller ?? null
}

export function recordTabPosition(tab) {
  const controller = controllerOf(tab)
  // A view still opening, or whose place waits for its tab to be shown,
  // shows page 1; recording it would overwrite the place it is about to be
  // restored to.
  if (!controller || !controller.positionSettled) return
  const { page, ratio } = controller.getPosition()
  let changed = storePosition(tab.path, { page, ratio })
  const hash = knownHash(store.hashes, tab.path)
  if (hash) changed = storePosition('hash:' + hash, { page, ratio }) || changed
  if (changed) keepRecentPlaces()
}

// positions and hashes keep the places of the most recently used documents
// only, and always those of the open tabs and the recent files.
function keepRecentPlaces() {
  const kept = keptPlaces(store.positions, store.hashes, [...store.tabs.map((tab) => tab.path), ...store.recents])
  if (kept.positions) store.positions = kept.positions
  if (kept.hashes) store.hashes = kept.hashes
}

// By path at once; otherwise by the file's hash once it is known, so a moved
// or renamed file finds its place again. Answers when the hash step is done.
// The view's position is recorded from then on.
export async function restoreTabPosition(tab) {
  const controller = controllerOf(tab)
  if (!controller) return
  const byPath = readingPlace(store.positions[tab.path])
  if (byPath) {
    controller.restorePosition(byPath)
    return
  }
  try {
    const hash = await getBackend().fileHash(tab.path)
    if (store.hashes[tab.path] !== hash) {
      store.hashes[tab.path] = hash
      keepRecentPlaces()
    }
    const byHash = readingPlace(store.positions['hash:' + hash])
    if (byHash && controllerOf(tab) === controller) controller.restorePosition(byHash)
  } catch {
    // no hash, so no place to find by it
  } finally {
    // Nothing found: the view's own place counts from now on. A place that
    // was found stays the controller's to apply.
    controller.settlePosition()
  }
}

// Before the program quits: every tab's position and whatever change still
// waits for its 400 ms save go to the state file now. Answers when the
// native side has written it.
export async function saveBeforeQuit() {
  // A state that never loaded would be saved over the user's file.
  if (!store.loaded) return
  for (const tab of store.tabs) recordTabPosition(tab)
  // The save watch sees these recordings on the next tick and starts a
  // timer of its own; this save makes that one unneeded.
  await nextTick()
  clearTimeout(saveTimer)
  await saveAppState()
}
