// Turning paths and links into open tabs: the open flow, closing tabs, the
// open panel and "quenfel://" links.

import { nextTick, watch } from 'vue'
import {
  store,
  openDocuments,
  effectiveTheme,
  activeTab,
  addTab,
  removeTab,
  addRecent,
  recordTabPosition,
  restoreTabPosition,
} from '../state/store.js'
import { t } from '../state/i18n.js'
import { getBackend } from '../bridge/backend.js'
import { OpenDocument } from '../features/open-document.js'
import { hasUnsavedDraft, saveDraft } from '../features/sidebar/note-drafts.js'
import { offerKeptDraft } from '../features/sidebar/kept-drafts.js'
import { keptAsideNotice } from '../features/sidebar/notes.js'
import { BadDeepLink, parseDeepLink } from './deep-link.js'
import { errorText } from '../state/error-text.js'

// How long a link waits, once its document is open, for its highlight's
// place to be known before it shows the highlight's page alone.
export const targetBound = 8000

const tooLate = Symbol('too late')

function withinBound(promise, ms) {
  let timer
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve(tooLate), ms) })
  return Promise.race([promise, late]).finally(() => clearTimeout(timer))
}

export function findTab(id) {
  return store.tabs.find((tab) => tab.id === id) ?? null
}

export const currentTab = activeTab

// The element a tab's pages are built in.
export function renderHost(tabId) {
  return document.querySelector(`.pv-scroll[data-tab="${tabId}"]`)
}

// selection: the ref the highlight popover follows; showToast(text);
// passwords: the PasswordQueue serving the password dialog.
export function createOpenFlow({ selection, showToast, passwords }) {
  // An answer of null is the user's Cancel, which closes the tab, or comes
  // for a tab that was closed meanwhile.
  function askPassword(tab, retry, onCancel) {
    tab.encrypted = true
    return passwords.ask(tab.id, retry).then((answer) => {
      if (answer === null && findTab(tab.id)) {
        onCancel()
        removeTab(tab.id)
      }
      return answer
    })
  }

  // Settles when the tab's open flow has ended, however it ended.
  const openEnds = new Map()

  // A link's target is shown once its document is open and, for a
  // highlight, once the highlight's place is known: for a file that was not
  // open yet both come long after the link. A highlight the document does
  // not have moves nothing; one whose place is not known within the bound
  // shows its page alone.
  async function goToTarget(tabId, target) {
    await openEnds.get(tabId)
    const ctrl = openDocuments.get(tabId)?.controller
    if (!ctrl) return
    const place = target.annot ? await withinBound(ctrl.placeOf(target.annot), targetBound) : null
    if (openDocuments.get(tabId)?.controller !== ctrl) return
    if (place === tooLate || !target.annot) {
      if (!ctrl.slots[target.page - 1]) return
      ctrl.scrollToPage(target.page)
    } else if (place && place.quads.length > 0) {
      ctrl.flashAnnotation(target.annot)
    } else {
      return
    }
    ctrl.keepTargetPlace()
  }

  // The view's reports go to its tab.
  function setUpView(tab, ctrl) {
    ctrl.darkPdf = store.settings.darkPdf
    ctrl.onVisiblePage = (page) => { tab.currentPage = page }
    // Every controller reports every selection change of the page; only the
    // active tab's report is the user's selection.
    ctrl.onSelection = (sel) => {
      if (store.activeTabId === tab.id) selection.value = sel
    }
    ctrl.onFormsDirty = () => { tab.formsDirty = true }
    // A reader who stops scrolling has the place saved within about a
    // second, not at the next position tick.
    ctrl.onScrollRest = () => recordTabPosition(tab)
  }

  function setUpNotes(tab, manager, ctrl) {
    // The toolbar names where the entries are, which a write that went to
    // the fallback store changes.
    manager.onChange = (list) => {
      tab.sidecarLocation = manager.sidecarLocation
      tab.sidecarElsewhere = manager.elsewhere
      return ctrl.setAnnotations(list)
    }
    // A notes file that could not be read was moved aside rather than
    // written over, or a save of it never finished and its earlier text
    // was kept: the user is told where those bytes are.
    manager.onKeptAside = (files) => {
      for (const file of files) {
        const notice = keptAsideNotice(file)
        showToast(t(notice.key, notice.params))
      }
    }
  }

  // The session reads only while its tab is shown, once its open is done;
  // a failure after the open is said in the tab, above the pages it drew.
  function followSession(tab, session) {
    const stopWatching = watch(
      () => store.activeTabId === tab.id,
      (active) => session.setActive(active),
      { immediate: true },
    )
    session.onClose(stopWatching)
    // A failure before the open is the open's own, shown in its place.
    session.onFailure((failure) => {
      const shown = findTab(tab.id)
      if (shown && session.doc) shown.docFailure = errorText(failure)
    })
    session.onSilence((silent) => {
      const shown = findTab(tab.id)
      if (shown) shown.docSilent = silent
    })
  }

  // The user's Stop on a tab whose worker has long been silent.
  function stopDocument(tabId) {
    openDocuments.get(tabId)?.session?.stop()
  }

  async function openDocument(path, target) {
    const existing = store.tabs.find((tab) => tab.path === path)
    let place = store.tabs.length
    // A tab whose open failed (a download openDoc before it was complete), or
    // whose document can no longer be read (the file changed, a read
    // failed), is openDoc afresh in its place: the file as it is now, on a
    // worker that answers. A note that cannot be saved keeps the old tab.
    if (existing && (existing.loadError || existing.docFailure)) {
      place = store.tabs.indexOf(existing)
      if (!(await closeTab(existing.id))) return
    } else if (existing) {
      store.activeTabId = existing.id
      if (target) void goToTarget(existing.id, target)
      return
    }
    const tab = addTab(path, place)
    let ended
    openEnds.set(tab.id, new Promise((resolve) => { ended = resolve }))
    try {
      await openInTab(tab, path, target)
    } finally {
      ended()
      openEnds.delete(tab.id)
    }
  }

  async function openInTab(tab, path, target) {
    let cancelled = false
    // The file is asked for while the new tab is first drawn.
    const openDoc = OpenDocument.start(path, (retry) => askPassword(tab, retry, () => { cancelled = true }))
    openDocuments.set(tab.id, openDoc)
    followSession(tab, openDoc.session)
    // Its failure is taken up below, once the tab is there.
    openDoc.session.opening.catch(() => {})
    await nextTick()
    try {
      // A tab closed meanwhile closed its document with it.
      const through = await openDoc.open({
        tab,
        loaded: () => passwords.done(tab.id),
        host: () => renderHost(tab.id),
        theme: effectiveTheme,
        setUpView: (ctrl) => setUpView(tab, ctrl),
        setUpNotes: (manager) => setUpNotes(tab, manager, openDoc.controller),
        // The document stays open and its place is kept.
        notesUnreadable: (failure) => showToast(openDoc.manager.unreadableText(failure)),
      })
      if (!through) return
      tab.sidecarLocation = openDoc.manager.sidecarLocation
      tab.sidecarElsewhere = openDoc.manager.elsewhere
      if (offerKeptDraft(openDoc)) showToast(t('sb.draftKept'))
      addRecent(path)
      restoreTabPosition(tab)
      if (target) void goToTarget(tab.id, target)
      openDoc.session.holdWhileInactive()
    } catch (failure) {
      // A tab the user closed ends quietly, its password dialog with it; a
      // cancelled password still reports the loader's failure.
      if (!cancelled && !findTab(tab.id)) return
      const msg = errorText(failure)
      tab.loadError = msg
      showToast(t('app.openFail', { msg }))
    }
  }

  async function pickAndOpen() {
    const backend = getBackend()
    const paths = await backend.pickFiles()
    if (!paths) return
    if (backend.kind === 'web') {
      const first = paths.find((path) => !store.tabs.some((tab) => tab.path === path))
      if (first !== undefined) await openDocument(first)
      return
    }
    for (const path of paths) await openDocument(path)
  }

  // A note being edited in the tab is saved before the tab goes; when that
  // fails the tab stays, showing the editor with its text and the reason.
  function closeTab(tabId) {
    const openDoc = openDocuments.get(tabId)
    if (!hasUnsavedDraft(openDoc)) {
      removeOpenTab(tabId)
      return Promise.resolve(true)
    }
    return saveDraft(openDoc).then((saved) => {
      if (saved) removeOpenTab(tabId)
      else if (findTab(tabId)) store.activeTabId = tabId
      return saved
    })
  }

  function removeOpenTab(tabId) {
    const tab = findTab(tabId)
    if (tab) recordTabPosition(tab)
    removeTab(tabId)
    passwords.withdraw(tabId)
  }

  function openLink(text) {
    let link
    try {
      link = parseDeepLink(text)
    } catch (failure) {
      if (!(failure instanceof BadDeepLink)) throw failure
      showToast(t('app.badLink'))
      return
    }
    if (link) void openDocument(link.file, link.target)
  }

  // Start-up list and second-launch entries: links and paths, openDoc side
  // by side without waiting for each other.
  function openEntries(entries) {
    if (!Array.isArray(entries)) return
    for (const pathOrLink of entries) {
      if (typeof pathOrLink !== 'string') continue
      if (pathOrLink.startsWith('quenfel://')) openLink(pathOrLink)
      else void openDocument(pathOrLink)
    }
  }

  return { openDocument, goToTarget, pickAndOpen, closeTab, openLink, openEntries, stopDocument }
}
