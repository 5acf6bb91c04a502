// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { shallowRef } from 'vue'

const fake = vi.hoisted(() => ({
  loads: [], controllers: [], managers: [], backend: null, initGate: null, sidecarFailure: null, placeOf: async () => undefined,
}))

// A document session: the open it plays, and what the tab does with it.
vi.mock('../bridge/load-pdf.js', () => ({
  openPdf: vi.fn((path, askPassword) => {
    const session = {
      active: null,
      holds: false,
      closed: false,
      failureListeners: [],
      silenceListeners: [],
      closeListeners: [],
      setActive: (active) => (session.active = active),
      holdWhileInactive: () => (session.holds = true),
      onFailure: (listener) => session.failureListeners.push(listener),
      onClose: (listener) => session.closeListeners.push(listener),
      onSilence: (listener) => session.silenceListeners.push(listener),
      silence: (silent) => session.silenceListeners.forEach((listener) => listener(silent)),
      stop: vi.fn(),
      fail: (failure) => session.failureListeners.forEach((listener) => listener(failure)),
      doc: null,
      // Closing the session ends its PDF.js document.
      close: vi.fn(async () => {
        session.closed = true
        session.closeListeners.forEach((listener) => listener())
        session.doc?.destroy()
      }),
    }
    session.opening = new Promise((resolve, reject) => {
      // A closed session's loading task is destroyed, and a document it
      // still yields with it.
      const opened = (loaded) => {
        session.doc = loaded.doc
        if (session.closed) session.doc.destroy()
        resolve(loaded)
      }
      fake.loads.push({ path, askPassword, resolve: opened, reject, session })
    })
    return session
  }),
}))

vi.mock('../viewer/controller.js', () => ({
  ViewerController: class {
    constructor(doc, host, theme, session) {
      Object.assign(this, { doc, host, theme, session, scale: 1, darkPdf: 'off' })
      this.init = vi.fn(() => fake.initGate ?? Promise.resolve())
      this.destroy = vi.fn()
      this.scrollToPage = vi.fn()
      this.flashAnnotation = vi.fn()
      this.setAnnotations = vi.fn()
      this.slots = Array.from({ length: doc.numPages }, () => ({}))
      this.placeOf = vi.fn((id) => fake.placeOf(id))
      this.keepTargetPlace = vi.fn()
      this.getPosition = vi.fn(() => ({ page: 2, ratio: 0.5 }))
      // Applied at once, as on a shown tab.
      this.restorePosition = vi.fn(() => { this.positionSettled = true })
      this.positionSettled = false
      this.settlePosition = vi.fn(() => { this.positionSettled = true })
      fake.controllers.push(this)
    }
  },
}))

vi.mock('../annotations/manager.js', () => ({
  AnnotManager: class {
    constructor(pdfPath, pdfName, stripExcerpts) {
      Object.assign(this, { pdfPath, pdfName, stripExcerpts, sidecarLocation: '', onChange: () => {} })
      this.load = vi.fn(async () => {
        if (fake.sidecarFailure) throw fake.sidecarFailure
        this.sidecarLocation = pdfPath.replace(/\.pdf$/, '.annotations.md')
        this.onChange([])
      })
      this.unreadableText = (failure) => `sidecar of ${pdfName} unreadable: ${failure}`
      fake.managers.push(this)
    }
  },
}))

vi.mock('../bridge/backend.js', () => ({ getBackend: () => fake.backend, isNative: () => false }))

const { store, openDocuments, removeTab } = await import('../state/store.js')
const { setLanguage } = await import('../state/i18n.js')
const { createOpenFlow, targetBound } = await import('./open-flow.js')
const { PasswordQueue } = await import('./password-queue.js')

// A part of the tab's open document, or undefined while it is not made.
const partOf = (tabId, part) => openDocuments.get(tabId)?.[part] ?? undefined

function makeDoc(numPages = 3) {
  return { numPages, destroy: vi.fn(async () => {}) }
}

// The page renders one scroll host per tab; here the hosts follow the store.
function syncHosts() {
  document.body.innerHTML = store.tabs.map((tab) => `<div class="pv-scroll" data-tab="${tab.id}"></div>`).join('')
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

let flow, toasts, selection, prompt

beforeEach(() => {
  setLanguage('en')
  fake.loads.length = 0
  fake.controllers.length = 0
  fake.managers.length = 0
  fake.initGate = null
  fake.sidecarFailure = null
  fake.placeOf = async () => undefined
  fake.backend = { kind: 'native', pickFiles: vi.fn(), fileHash: vi.fn(async () => 'h') }
  toasts = []
  selection = shallowRef(null)
  prompt = shallowRef(null)
  const passwords = new PasswordQueue(prompt, (id) => store.tabs.some((tab) => tab.id === id))
  flow = createOpenFlow({ selection, showToast: (text) => toasts.push(text), passwords })
})

afterEach(() => {
  for (const tab of [...store.tabs]) removeTab(tab.id)
  store.recents = []
  store.positions = {}
  store.hashes = {}
  document.body.innerHTML = ''
  vi.useRealTimers()
})

async function openLoaded(path, target) {
  const done = flow.openDocument(path, target)
  await settle()
  syncHosts()
  fake.loads.at(-1).resolve({ doc: makeDoc(), size: 100 })
  await done
  return store.tabs.find((tab) => tab.path === path)
}

describe('a tab and its document session', () => {
  it('closing the tab while its file is still loading closes the session', async () => {
    const done = flow.openDocument('/d/a.pdf')
    await settle()
    const { session } = fake.loads[0]
    flow.closeTab(store.tabs[0].id)
    expect(session.close).toHaveBeenCalled()
    fake.loads[0].reject(new Error('the document was closed'))
    await done
    expect(toasts).toEqual([])
  })

  it('reads only while its tab is shown, once the open is done', async () => {
    const first = await openLoaded('/d/a.pdf')
    const { session } = fake.loads[0]
    expect(session).toMatchObject({ active: true, holds: true })
    await openLoaded('/d/b.pdf')
    await settle()
    expect(session.active).toBe(false)
    store.activeTabId = first.id
    await settle()
    expect(session.active).toBe(true)
  })

  it('says in the tab why its document can no longer be read, and opening the file again opens it anew', async () => {
    const tab = await openLoaded('/d/a.pdf')
    const { session } = fake.loads[0]
    session.doc = makeDoc()
    session.fail({ messageKey: 'app.fileChanged', params: { file: 'a.pdf' } })
    expect(tab.docFailure).toBe('a.pdf changed on disk, so reading it stopped. Open it again to see the new version.')
    const reopened = await openLoaded('/d/a.pdf')
    expect(session.close).toHaveBeenCalled()
    expect(fake.loads).toHaveLength(2)
    expect(reopened.id).not.toBe(tab.id)
    expect(reopened.docFailure).toBeNull()
    expect(store.tabs.map((t) => t.path)).toEqual(['/d/a.pdf'])
  })

  it('says in the tab while its worker has long been silent, and Stop stops that document only', async () => {
    const tab = await openLoaded('/d/a.pdf')
    const other = await openLoaded('/d/b.pdf')
    const [{ session }, { session: otherSession }] = fake.loads
    session.silence(true)
    expect([tab.docSilent, other.docSilent]).toEqual([true, false])
    session.silence(false)
    expect(tab.docSilent).toBe(false)
    session.silence(true)
    flow.stopDocument(tab.id)
    expect(session.stop).toHaveBeenCalledOnce()
    expect(otherSession.stop).not.toHaveBeenCalled()
  })

  it('leaves a failure before the open to the open, which shows it in the tab\'s place', async () => {
    const done = flow.openDocument('/d/a.pdf')
    await settle()
    syncHosts()
    const { session } = fake.loads[0]
    const failure = { messageKey: 'app.readFailed', params: { file: 'a.pdf', reason: 'gone' } }
    session.fail(failure)
    fake.loads[0].reject(failure)
    await done
    expect(store.tabs[0]).toMatchObject({ docFailure: null, loadError: 'Could not read a.pdf: gone' })
  })
})

describe('openDocument', () => {
  it('registers document, controller and manager, records the recent and the sidecar', async () => {
    const tab = await openLoaded('/d/a.pdf')
    expect(tab.numPages).toBe(3)
    expect(partOf(tab.id, 'doc')).toBe(fake.controllers[0].doc)
    expect(partOf(tab.id, 'controller')).toBe(fake.controllers[0])
    expect(partOf(tab.id, 'manager')).toBe(fake.managers[0])
    expect(fake.managers[0]).toMatchObject({ pdfPath: '/d/a.pdf', pdfName: 'a.pdf', stripExcerpts: false })
    expect(fake.controllers[0].darkPdf).toBe(store.settings.darkPdf)
    expect(tab.sidecarLocation).toBe('/d/a.annotations.md')
    expect(store.recents[0]).toBe('/d/a.pdf')
    expect(store.docTick).toBeGreaterThan(0)
  })

  it('keeps the tab naming the sidecar where the manager last found or wrote it', async () => {
    const tab = await openLoaded('/d/a.pdf')
    const manager = fake.managers[0]
    manager.sidecarLocation = '/data/annotations/0123456789abcdef.md'
    manager.onChange([])
    expect(tab.sidecarLocation).toBe('/data/annotations/0123456789abcdef.md')
  })

  it('only activates a path that is already open', async () => {
    const first = await openLoaded('/d/a.pdf')
    await openLoaded('/d/b.pdf')
    await flow.openDocument('/d/a.pdf')
    expect(store.tabs).toHaveLength(2)
    expect(store.activeTabId).toBe(first.id)
    expect(fake.loads).toHaveLength(2)
  })

  // A download opened before it was complete fails to open; once it is
  // complete, opening it again must open it, not only show the failed tab.
  it.each([
    ['whose open failed', (load) => load.reject(new Error('Invalid PDF structure.'))],
    [
      'whose file changed after the open',
      (load) => {
        load.resolve({ doc: makeDoc(), size: 100 })
        load.session.doc = makeDoc()
        return settle().then(() => load.session.fail({ messageKey: 'app.fileChanged', params: { file: 'b.pdf' } }))
      },
    ],
  ])('opens the path of a tab %s afresh in that tab\'s place', async (_, failIt) => {
    await openLoaded('/d/a.pdf')
    const done = flow.openDocument('/d/b.pdf')
    await settle()
    syncHosts()
    await failIt(fake.loads[1])
    await done
    await openLoaded('/d/c.pdf')
    const failed = store.tabs[1]
    expect(failed.loadError ?? failed.docFailure).toBeTruthy()
    const reopened = await openLoaded('/d/b.pdf')
    expect(fake.loads).toHaveLength(4)
    expect(fake.loads[1].session.close).toHaveBeenCalled()
    expect(store.tabs.map((t) => t.path)).toEqual(['/d/a.pdf', '/d/b.pdf', '/d/c.pdf'])
    expect(store.tabs[1]).toBe(reopened)
    expect(reopened).toMatchObject({ loadError: null, docFailure: null, numPages: 3 })
    expect(store.activeTabId).toBe(reopened.id)
  })

  it('keeps a failed tab open with its error and shows the message', async () => {
    const done = flow.openDocument('/d/folder.pdf')
    await settle()
    fake.loads[0].reject('不是一个文件')
    await done
    expect(store.tabs[0].loadError).toBe('不是一个文件')
    expect(toasts).toEqual(['Failed to open: 不是一个文件'])
  })

  it('opens the document when its sidecar cannot be read, restores and records its place', async () => {
    fake.sidecarFailure = 'stream did not contain valid UTF-8'
    store.positions['/d/a.pdf'] = { page: 3, ratio: 0.25 }
    const tab = await openLoaded('/d/a.pdf')
    expect(tab.loadError).toBeFalsy()
    expect(toasts).toEqual(['sidecar of a.pdf unreadable: stream did not contain valid UTF-8'])
    expect(partOf(tab.id, 'manager')).toBe(fake.managers[0])
    expect(store.recents[0]).toBe('/d/a.pdf')
    const ctrl = fake.controllers[0]
    expect(ctrl.restorePosition).toHaveBeenCalledWith({ page: 3, ratio: 0.25 })
    expect(ctrl.positionSettled).toBe(true)
  })

  it('fails with a clear error when the tab has no host', async () => {
    const done = flow.openDocument('/d/a.pdf')
    await settle()
    fake.loads[0].resolve({ doc: makeDoc(), size: 1 })
    await done
    expect(store.tabs[0].loadError).toBe('internal: render host missing')
  })

  it('destroys a document whose tab closed while it loaded', async () => {
    const done = flow.openDocument('/d/a.pdf')
    await settle()
    removeTab(store.tabs[0].id)
    const doc = makeDoc()
    fake.loads[0].resolve({ doc, size: 1 })
    await done
    expect(doc.destroy).toHaveBeenCalled()
    expect(fake.controllers).toHaveLength(0)
    expect(toasts).toEqual([])
  })

  it('registers no manager for a tab closed while its pages were set up', async () => {
    const done = flow.openDocument('/d/a.pdf')
    await settle()
    syncHosts()
    const tabId = store.tabs[0].id
    let pagesBuilt
    fake.initGate = new Promise((resolve) => { pagesBuilt = resolve })
    fake.loads[0].resolve({ doc: makeDoc(), size: 1 })
    await settle()
    expect(partOf(tabId, 'controller') !== undefined).toBe(true)
    removeTab(tabId)
    pagesBuilt()
    await done
    expect(partOf(tabId, 'manager') !== undefined).toBe(false)
    expect(partOf(tabId, 'controller') !== undefined).toBe(false)
    expect(store.recents).toEqual([])
    expect(toasts).toEqual([])
  })

  it('a cancelled password closes the tab and reports the loader failure', async () => {
    const done = flow.openDocument('/d/locked.pdf')
    await settle()
    const answer = fake.loads[0].askPassword(false)
    expect(store.tabs[0].encrypted).toBe(true)
    expect(prompt.value.retry).toBe(false)
    prompt.value.resolve(null)
    await expect(answer).resolves.toBeNull()
    expect(store.tabs).toHaveLength(0)
    fake.loads[0].reject(new Error('Loading aborted'))
    await done
    expect(toasts).toEqual(['Failed to open: Loading aborted'])
  })

  it('closing a tab while its password dialog is up closes the dialog, quietly; the next one comes up', async () => {
    const first = flow.openDocument('/d/locked.pdf')
    const second = flow.openDocument('/d/locked2.pdf')
    await settle()
    const [lockedTab, otherTab] = store.tabs
    const firstAnswer = fake.loads[0].askPassword(false)
    const secondAnswer = fake.loads[1].askPassword(false)
    const firstDialog = prompt.value
    flow.closeTab(lockedTab.id)
    await expect(firstAnswer).resolves.toBeNull()
    expect(prompt.value).not.toBeNull()
    expect(prompt.value.id).not.toBe(firstDialog.id)
    fake.loads[0].reject(new Error('Loading aborted'))
    await first
    expect(toasts).toEqual([])
    expect(store.tabs).toEqual([otherTab])

    prompt.value.resolve(null) // Cancel on the second still says why it failed
    await expect(secondAnswer).resolves.toBeNull()
    fake.loads[1].reject(new Error('Loading aborted'))
    await second
    expect(toasts).toEqual(['Failed to open: Loading aborted'])
  })

  it('reports selections of the active tab only', async () => {
    const first = await openLoaded('/d/a.pdf')
    await openLoaded('/d/b.pdf')
    const [ctrlA, ctrlB] = fake.controllers
    ctrlB.onSelection({ text: 'b' })
    expect(selection.value).toEqual({ text: 'b' })
    ctrlA.onSelection(null)
    expect(selection.value).toEqual({ text: 'b' })
    ctrlA.onVisiblePage(4)
    expect(first.currentPage).toBe(4)
    ctrlA.onFormsDirty()
    expect(first.formsDirty).toBe(true)
  })
})

describe('goToTarget and links', () => {
  // The place of a highlight is known once the controller's list is
  // resolved, which the test decides.
  function placeKnownLater() {
    let know
    const place = new Promise((resolve) => { know = resolve })
    return { place, know }
  }

  it('a link to a file not open flashes its highlight once the document is open and the place known', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    const later = placeKnownLater()
    fake.placeOf = () => later.place
    const opened = openLoaded('/d/a b.pdf', { page: 2, annot: 'abc123' })
    await vi.advanceTimersByTimeAsync(0)
    await opened
    const ctrl = fake.controllers[0]
    await vi.advanceTimersByTimeAsync(targetBound - 1)
    expect(ctrl.flashAnnotation).not.toHaveBeenCalled()
    later.know({ page: 2, quads: [{ x1: 1, y1: 2, x2: 3, y2: 4 }], orphan: false })
    await vi.advanceTimersByTimeAsync(0)
    expect(ctrl.flashAnnotation).toHaveBeenCalledWith('abc123')
    expect(ctrl.scrollToPage).not.toHaveBeenCalled()
    // A saved place found after this no longer moves the view.
    expect(ctrl.keepTargetPlace).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['a place not known within the bound shows the page alone', 'never', [[2]], 0, 1],
    ['a highlight the document does not have moves nothing', undefined, [], 0, 0],
    ['an orphan highlight moves nothing', { page: 2, quads: [], orphan: true }, [], 0, 0],
  ])('%s', async (_, place, scrolls, flashes, kept) => {
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    fake.placeOf = () => (place === 'never' ? new Promise(() => {}) : Promise.resolve(place))
    const opened = openLoaded('/d/a.pdf', { page: 2, annot: 'abc123' })
    await vi.advanceTimersByTimeAsync(0)
    await opened
    await vi.advanceTimersByTimeAsync(targetBound)
    const ctrl = fake.controllers[0]
    expect(ctrl.scrollToPage.mock.calls).toEqual(scrolls)
    expect(ctrl.flashAnnotation).toHaveBeenCalledTimes(flashes)
    expect(ctrl.keepTargetPlace).toHaveBeenCalledTimes(kept)
  })

  it('a link to a file still loading waits for its open, then shows its target', async () => {
    fake.placeOf = () => Promise.resolve({ page: 3, quads: [{ x1: 1, y1: 2, x2: 3, y2: 4 }], orphan: false })
    const done = flow.openDocument('/d/a.pdf')
    await settle()
    flow.openLink('quenfel://open?file=%2Fd%2Fa.pdf&page=3&annot=abc123')
    await settle()
    expect(fake.loads).toHaveLength(1)
    syncHosts()
    fake.loads[0].resolve({ doc: makeDoc(), size: 100 })
    await done
    await settle()
    expect(fake.controllers[0].flashAnnotation).toHaveBeenCalledWith('abc123')
  })

  it('a link without a highlight shows its page once open; a page that is not a number or not there, nothing', async () => {
    await openLoaded('/d/a b.pdf')
    const ctrl = fake.controllers[0]
    for (const page of ['3', 'x', '9']) {
      flow.openLink(`quenfel://open?file=%2Fd%2Fa%20b.pdf&page=${page}`)
      await settle()
    }
    expect(ctrl.scrollToPage.mock.calls).toEqual([[3]])
  })

  it.each([
    ['a raw "+" kept', 'quenfel://open?file=/x/a+b.pdf', ['/x/a+b.pdf'], []],
    ['an invalid escape refused with a message', 'quenfel://open?file=/x/100%.pdf', [], ['Cannot open the link: its file path is not valid percent-encoding']],
  ])('opens a link with %s', (_, link, paths, messages) => {
    flow.openLink(link)
    expect([store.tabs.map((tab) => tab.path), toasts]).toEqual([paths, messages])
  })

  it('routes start-up entries: links to the link handler, the rest as paths', async () => {
    flow.openEntries(['/d/a.pdf', 'quenfel://open?file=%2Fd%2Fb.pdf&page=2', 'quenfel://open?page=2', 'QUENFEL://open?file=x', 7])
    expect(store.tabs.map((tab) => tab.path)).toEqual(['/d/a.pdf', '/d/b.pdf', 'QUENFEL://open?file=x'])
    expect(store.tabs.at(-1).id).toBe(store.activeTabId)
    flow.openEntries(null)
  })
})

describe('pickAndOpen and closeTab', () => {
  it('opens every chosen file in order in the shell, one after another', async () => {
    fake.backend.pickFiles.mockResolvedValue(['/d/1.pdf', '/d/2.pdf'])
    const done = flow.pickAndOpen()
    await settle()
    expect(fake.loads.map((load) => load.path)).toEqual(['/d/1.pdf'])
    syncHosts()
    fake.loads[0].resolve({ doc: makeDoc(), size: 1 })
    await settle()
    await settle()
    expect(fake.loads.map((load) => load.path)).toEqual(['/d/1.pdf', '/d/2.pdf'])
    syncHosts()
    fake.loads[1].resolve({ doc: makeDoc(), size: 1 })
    await done
    expect(store.tabs.at(-1).path).toBe('/d/2.pdf')
  })

  it('opens only the first file not yet open in the development backend', async () => {
    fake.backend.kind = 'web'
    await openLoaded('/f/1.pdf')
    fake.backend.pickFiles.mockResolvedValue(['/f/1.pdf', '/f/2.pdf', '/f/3.pdf'])
    const done = flow.pickAndOpen()
    await settle()
    syncHosts()
    fake.loads.at(-1).resolve({ doc: makeDoc(), size: 1 })
    await done
    expect(store.tabs.map((tab) => tab.path)).toEqual(['/f/1.pdf', '/f/2.pdf'])
  })

  it('does nothing when the panel is cancelled', async () => {
    fake.backend.pickFiles.mockResolvedValue(null)
    await flow.pickAndOpen()
    expect(store.tabs).toHaveLength(0)
  })

  it('records the position of a closed tab', async () => {
    const tab = await openLoaded('/d/a.pdf')
    flow.closeTab(tab.id)
    expect(store.positions['/d/a.pdf']).toMatchObject({ page: 2, ratio: 0.5 })
    expect(store.tabs).toHaveLength(0)
    flow.closeTab(999)
  })

  it('saves a note being edited before the tab goes, and keeps the tab when that fails', async () => {
    const { startDraft, editDraft, dropDraft } = await import('../features/sidebar/note-drafts.js')
    const first = await openLoaded('/d/a.pdf')
    await openLoaded('/d/b.pdf')
    const openDoc = openDocuments.get(first.id)
    const manager = openDoc.manager
    manager.updateNote = vi.fn(async () => { throw new Error('disk full') })
    await startDraft(openDoc, { id: 'aaaaaa', note: '' }, { key: 'aaaaaa#0', nth: 0 })
    editDraft(openDoc, 'typed')
    expect(await flow.closeTab(first.id)).toBe(false)
    expect(store.tabs.map((tab) => tab.id)).toContain(first.id)
    expect(store.activeTabId).toBe(first.id)
    expect(openDoc.draft).toMatchObject({ text: 'typed', error: 'disk full' })

    manager.updateNote = vi.fn(async () => {})
    expect(await flow.closeTab(first.id)).toBe(true)
    expect(manager.updateNote).toHaveBeenCalledWith('aaaaaa', 'typed', 0, '')
    expect(store.tabs.map((tab) => tab.path)).toEqual(['/d/b.pdf'])
    dropDraft(openDoc)
  })
})
