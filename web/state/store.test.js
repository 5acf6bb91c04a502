import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { OpenDocument } from '../features/open-document.js'

// Each test gets fresh store modules (tab ids, watches) over a fake backend.
let backend
vi.mock('../bridge/backend.js', () => ({ getBackend: () => backend }))
// The open document runs its open through PDF.js, whose legacy build runs in
// Node, and builds its view in the page, which is not here.
vi.mock('pdfjs-dist', () => import('pdfjs-dist/legacy/build/pdf.mjs'))
vi.mock('../viewer/controller.js', () => ({ ViewerController: class {} }))

function fakeBackend(state = {}) {
  return {
    saved: [],
    hashCalls: [],
    loadState: vi.fn(async () => state),
    saveState: vi.fn(async function (value) {
      this.saved.push(JSON.parse(JSON.stringify(value)))
    }),
    fileHash: vi.fn(async (path) => {
      backend.hashCalls.push(path)
      return 'h-' + path.slice(path.lastIndexOf('/') + 1)
    }),
  }
}

// Settles as the viewer does: once a place is applied, or none was found.
function fakeController(position = { page: 1, ratio: 0 }) {
  return {
    restored: [],
    positionSettled: false,
    position,
    getPosition() { return { ...this.position } },
    restorePosition(p) {
      this.restored.push(p)
      this.positionSettled = true
    },
    settlePosition() { this.positionSettled = true },
    destroy: vi.fn(),
  }
}

// Positions as saved, without the time of their recording.
const places = (positions) =>
  Object.fromEntries(Object.entries(positions).map(([key, { page, ratio }]) => [key, { page, ratio }]))

let s

// Puts a tab's controller in, as a part of its open document, the way the
// open flow does.
function putController(id, controller) {
  s.openDocuments.set(id, new OpenDocument({ controller }))
}
beforeEach(async () => {
  vi.resetModules()
  backend = fakeBackend()
  s = await import('./store.js')
})
afterEach(() => vi.useRealTimers())

describe('tabs', () => {
  it('names a tab by its last path segment', () => {
    const cases = [['/a/b/Book.pdf', 'Book.pdf'], ['plain.pdf', 'plain.pdf'], ['/a/dir/', '']]
    for (const [path, name] of cases) expect(s.addTab(path).name).toBe(name)
  })

  it('never reuses ids and activates the newest tab', () => {
    s.addTab('/1.pdf'); s.addTab('/2.pdf'); s.addTab('/3.pdf')
    s.removeTab(2)
    const tab = s.addTab('/4.pdf')
    expect(tab.id).toBe(4)
    expect(s.store.activeTabId).toBe(4)
    expect(s.activeTab()).toBe(tab)
    expect(s.store.activeTab).toBe(tab)
  })

  it('answers the tab as the store holds it', () => {
    const tab = s.addTab('/x.pdf')
    tab.numPages = 7
    expect(s.store.tabs[0].numPages).toBe(7)
  })

  it.each([
    // [active before, removed, active after]
    [2, 2, 3], // the tab that followed takes its place
    [3, 3, 2], // the last one: the new last
    [1, 2, 1], // another tab was active: it stays
  ])('active %i, remove %i -> active %i', (active, removed, after) => {
    s.addTab('/1.pdf'); s.addTab('/2.pdf'); s.addTab('/3.pdf')
    s.store.activeTabId = active
    s.removeTab(removed)
    expect(s.store.activeTabId).toBe(after)
    expect(s.store.tabs.map((t) => t.id)).not.toContain(removed)
  })

  it('removing the only tab leaves none active; an unknown id does nothing', () => {
    s.addTab('/1.pdf')
    s.removeTab(99)
    expect(s.store.tabs).toHaveLength(1)
    s.removeTab(1)
    expect(s.store.activeTabId).toBe(0)
    expect(s.activeTab()).toBeNull()
  })

  it('destroys and forgets the per-document objects', () => {
    const tab = s.addTab('/1.pdf')
    const controller = fakeController()
    const doc = {}
    const manager = {}
    // The session is what ends the PDF.js document and its worker.
    const session = { close: vi.fn(async () => {}) }
    s.openDocuments.set(tab.id, new OpenDocument({ session, doc, controller, manager }))
    // How many open documents hold each part.
    const partsHeld = () => ['controller', 'doc', 'manager', 'session'].map((part) => [...s.openDocuments.values()].filter((open) => open[part]).length)
    expect(partsHeld()).toEqual([1, 1, 1, 1])
    s.removeTab(tab.id)
    expect(controller.destroy).toHaveBeenCalledOnce()
    expect(session.close).toHaveBeenCalledOnce()
    expect(partsHeld()).toEqual([0, 0, 0, 0])
  })
})

describe('recents', () => {
  it('keeps 20, the newest first, and moves a reopened path to the front', () => {
    for (let i = 1; i <= 21; i++) s.addRecent(`/f${i}.pdf`)
    expect(s.store.recents).toHaveLength(20)
    expect(s.store.recents[0]).toBe('/f21.pdf')
    expect(s.store.recents).not.toContain('/f1.pdf')
    const before = s.store.recents
    s.addRecent('/f10.pdf')
    expect(s.store.recents).not.toBe(before)
    expect(s.store.recents[0]).toBe('/f10.pdf')
    expect(s.store.recents.filter((p) => p === '/f10.pdf')).toHaveLength(1)
    expect(s.store.recents).toHaveLength(20)
  })
})

describe('loadAppState', () => {
  async function loadWith(state) {
    vi.resetModules()
    backend = fakeBackend(state)
    s = await import('./store.js')
    await s.loadAppState()
    return s.store
  }

  it('merges settings key by key, keeping defaults and unknown keys', async () => {
    const store = await loadWith({ settings: { theme: 'dark', futureKey: 42 } })
    expect(store.settings).toEqual({ ...s.defaultSettings, theme: 'dark', futureKey: 42 })
    expect(s.effectiveTheme()).toBe('dark')
    expect(store.loaded).toBe(true)
  })

  it.each([
    ['null recents keep the default', { recents: null }, []],
    ['empty recents give empty', { recents: [] }, []],
    ['a list replaces', { recents: ['/a.pdf'] }, ['/a.pdf']],
    ['a wrong type is left out', { recents: 'oops' }, []],
  ])('%s', async (_, state, recents) => {
    const store = await loadWith(state)
    expect(store.recents).toEqual(recents)
  })

  it.each([null, [], 5, 'text', {}])('an answer of %j keeps the defaults', async (answer) => {
    const store = await loadWith(answer)
    expect(store.settings).toEqual(s.defaultSettings)
    expect([store.recents, store.positions, store.hashes]).toEqual([[], {}, {}])
  })

  it('replaces positions and hashes whole', async () => {
    s.store.positions['/old.pdf'] = { page: 9, ratio: 0 }
    backend.loadState.mockResolvedValue({ positions: { '/a.pdf': { page: 3, ratio: 0.5 } }, hashes: { '/a.pdf': 'h' } })
    await s.loadAppState()
    expect(s.store.positions).toEqual({ '/a.pdf': { page: 3, ratio: 0.5 } })
    expect(s.store.hashes).toEqual({ '/a.pdf': 'h' })
  })

  it('entries of another kind are kept for the file and not used', async () => {
    vi.useFakeTimers()
    const store = await loadWith({
      recents: [7, '/a/b/real.pdf'],
      positions: { '/a.pdf': 'p.50', 'hash:h-a.pdf': { page: 3, ratio: 0.5 }, '/c.pdf': { page: 0, ratio: 'x' } },
      hashes: { '/c.pdf': 42 },
    })
    const a = s.addTab('/a.pdf')
    const ac = fakeController()
    putController(a.id, ac)
    await s.restoreTabPosition(a)
    // The path's entry is no place: the hash finds one.
    expect(ac.restored).toEqual([{ page: 3, ratio: 0.5 }])
    const c = s.addTab('/c.pdf')
    const cc = fakeController({ page: 2, ratio: 0 })
    putController(c.id, cc)
    await s.restoreTabPosition(c)
    expect(cc.restored).toEqual([])
    s.recordTabPosition(c)
    expect(Object.keys(store.positions)).not.toContain('hash:42')
    s.addRecent('/d.pdf')
    await vi.advanceTimersByTimeAsync(1000)
    expect(backend.saved.at(-1).recents).toEqual(['/d.pdf', 7, '/a/b/real.pdf'])
  })

  it('a failing load changes nothing and installs no save', async () => {
    vi.useFakeTimers()
    backend.loadState.mockRejectedValue('读取失败: boom')
    await expect(s.loadAppState()).rejects.toBe('读取失败: boom')
    expect(s.store.loaded).toBe(false)
    s.addRecent('/a.pdf')
    await vi.advanceTimersByTimeAsync(1000)
    expect(backend.saveState).not.toHaveBeenCalled()
  })
})

describe('saving', () => {
  beforeEach(() => vi.useFakeTimers())

  it('saves once, 400 ms after the last change of a burst, and not for the merge itself', async () => {
    backend.loadState.mockResolvedValue({ settings: { theme: 'light', extra: 'kept' } })
    await s.loadAppState()
    await vi.advanceTimersByTimeAsync(1000)
    expect(backend.saveState).not.toHaveBeenCalled()

    s.addRecent('/a.pdf')
    await vi.advanceTimersByTimeAsync(300)
    s.store.settings.darkPdf = 'off'
    await vi.advanceTimersByTimeAsync(399)
    expect(backend.saveState).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(backend.saved).toEqual([
      {
        settings: { ...s.defaultSettings, theme: 'light', extra: 'kept', darkPdf: 'off' },
        recents: ['/a.pdf'],
        positions: {},
        hashes: {},
      },
    ])
  })

  it('a change deep inside a map counts, and a failed save is retried by the next change', async () => {
    await s.loadAppState()
    backend.saveState.mockRejectedValueOnce('保存失败')
    s.store.positions['/a.pdf'] = { page: 2, ratio: 0.1 }
    await vi.advanceTimersByTimeAsync(400)
    expect(backend.saveState).toHaveBeenCalledTimes(1)
    s.store.positions['/a.pdf'].ratio = 0.2
    await vi.advanceTimersByTimeAsync(400)
    expect(backend.saveState).toHaveBeenCalledTimes(2)
    expect(backend.saved.at(-1).positions['/a.pdf']).toEqual({ page: 2, ratio: 0.2 })
  })

  it('sends with each save the state it was built from: the loaded one, then the last one saved', async () => {
    backend.loadState.mockResolvedValue({ recents: ['/old.pdf'], settings: { theme: 'dark' } })
    await s.loadAppState()
    const baseOf = (call) => backend.saveState.mock.calls[call][1]
    s.addRecent('/a.pdf')
    await vi.advanceTimersByTimeAsync(400)
    expect(baseOf(0)).toEqual({
      settings: { ...s.defaultSettings, theme: 'dark' },
      recents: ['/old.pdf'],
      positions: {},
      hashes: {},
    })
    // A failed save is no base: its changes are still this page's own.
    backend.saveState.mockRejectedValueOnce('保存失败')
    s.addRecent('/b.pdf')
    await vi.advanceTimersByTimeAsync(400)
    s.store.settings.theme = 'light'
    await vi.advanceTimersByTimeAsync(400)
    expect(baseOf(1).recents).toEqual(['/a.pdf', '/old.pdf'])
    expect(baseOf(2).recents).toEqual(['/a.pdf', '/old.pdf'])
    // A place changed in place after a save leaves that save's base alone.
    s.store.positions['/a.pdf'] = { page: 2, ratio: 0.1 }
    await vi.advanceTimersByTimeAsync(400)
    s.store.positions['/a.pdf'].ratio = 0.2
    await vi.advanceTimersByTimeAsync(400)
    expect(baseOf(4).positions['/a.pdf']).toEqual({ page: 2, ratio: 0.1 })
  })

  it('before quitting saves at once: the change still waiting and the position of every tab', async () => {
    await s.loadAppState()
    s.store.positions['/opening.pdf'] = { page: 20, ratio: 0 }
    const [a, b, opening] = ['/a.pdf', '/b.pdf', '/opening.pdf'].map((path) => s.addTab(path))
    putController(a.id, fakeController({ page: 5, ratio: 0.5 }))
    putController(b.id, fakeController({ page: 2, ratio: 0 }))
    putController(opening.id, fakeController({ page: 1, ratio: 0 }))
    await s.restoreTabPosition(a)
    await s.restoreTabPosition(b)
    await vi.advanceTimersByTimeAsync(400)
    backend.saveState.mockClear()
    backend.saved.length = 0

    s.store.settings.theme = 'dark'
    await vi.advanceTimersByTimeAsync(50)
    await s.saveBeforeQuit()
    expect(backend.saved).toHaveLength(1)
    expect(backend.saved[0].settings.theme).toBe('dark')
    expect(places(backend.saved[0].positions)).toEqual({
      '/a.pdf': { page: 5, ratio: 0.5 },
      'hash:h-a.pdf': { page: 5, ratio: 0.5 },
      '/b.pdf': { page: 2, ratio: 0 },
      'hash:h-b.pdf': { page: 2, ratio: 0 },
      '/opening.pdf': { page: 20, ratio: 0 },
    })
    await vi.advanceTimersByTimeAsync(1000)
    expect(backend.saveState).toHaveBeenCalledTimes(1)
  })

  it('before quitting saves nothing over a state that never loaded', async () => {
    backend.loadState.mockRejectedValue('读取失败')
    await expect(s.loadAppState()).rejects.toBe('读取失败')
    await s.saveBeforeQuit()
    expect(backend.saveState).not.toHaveBeenCalled()
  })

  it('applies the language setting now and on every change', async () => {
    const i18n = await import('./i18n.js')
    backend.loadState.mockResolvedValue({ settings: { language: 'ja' } })
    await s.loadAppState()
    expect(i18n.currentLanguage.value).toBe('ja')
    s.store.settings.language = 'zh-TW'
    await nextTick()
    expect(i18n.currentLanguage.value).toBe('zh-TW')
  })
})

describe('idle readers and failing saves', () => {
  beforeEach(() => vi.useFakeTimers())

  it('a view at rest records nothing new and saves nothing; a move saves once', async () => {
    await s.loadAppState()
    const tab = s.addTab('/a.pdf')
    const ctrl = fakeController({ page: 4, ratio: 0.5 })
    putController(tab.id, ctrl)
    await s.restoreTabPosition(tab)
    s.recordTabPosition(tab)
    await vi.advanceTimersByTimeAsync(400)
    expect(backend.saveState).toHaveBeenCalledTimes(1)
    // The position tick and the quit save at rest.
    for (let i = 0; i < 5; i++) {
      s.recordTabPosition(tab)
      await vi.advanceTimersByTimeAsync(5000)
    }
    await s.saveBeforeQuit()
    expect(backend.saveState).toHaveBeenCalledTimes(1)
    // A change made and undone within the delay is no change either.
    s.store.settings.theme = 'dark'
    await vi.advanceTimersByTimeAsync(100)
    s.store.settings.theme = 'system'
    await vi.advanceTimersByTimeAsync(400)
    expect(backend.saveState).toHaveBeenCalledTimes(1)
    ctrl.position = { page: 5, ratio: 0 }
    s.recordTabPosition(tab)
    await vi.advanceTimersByTimeAsync(400)
    expect(backend.saveState).toHaveBeenCalledTimes(2)
    expect(places(backend.saved.at(-1).positions)).toEqual({
      '/a.pdf': { page: 5, ratio: 0 },
      'hash:h-a.pdf': { page: 5, ratio: 0 },
    })
  })

  it('says a failed save once, until a save succeeds again', async () => {
    const reports = []
    s.onSaveFailure((failure) => reports.push(failure))
    await s.loadAppState()
    const failure = '/data/app.quenfel/state.json: Read-only file system (os error 30)'
    backend.saveState.mockRejectedValueOnce(failure).mockRejectedValueOnce(failure)
    s.addRecent('/a.pdf')
    await vi.advanceTimersByTimeAsync(400)
    s.addRecent('/b.pdf')
    await vi.advanceTimersByTimeAsync(400)
    expect(reports).toEqual([failure])
    // The state that failed is sent again, though it did not change since.
    await s.saveBeforeQuit()
    expect(backend.saved.at(-1).recents).toEqual(['/b.pdf', '/a.pdf'])
    backend.saveState.mockRejectedValueOnce(failure)
    s.addRecent('/c.pdf')
    await vi.advanceTimersByTimeAsync(400)
    expect(reports).toEqual([failure, failure])
  })
})

describe('kept places', () => {
  beforeEach(() => vi.useFakeTimers())

  it('keeps the most recently used documents, and always the open tabs and the recent files', async () => {
    const { keptPositions, keptHashes } = await import('./kept-places.js')
    await s.loadAppState()
    // From an older state file: no times, oldest of all.
    s.store.positions['/old/recent.pdf'] = { page: 2, ratio: 0 }
    s.store.positions['/old/open.pdf'] = { page: 3, ratio: 0 }
    s.store.positions['hash:h-open.pdf'] = { page: 3, ratio: 0 }
    s.store.hashes['/old/open.pdf'] = 'h-open.pdf'
    s.store.positions['/old/forgotten.pdf'] = { page: 4, ratio: 0 }
    s.store.hashes['/old/forgotten.pdf'] = 'h-forgotten.pdf'
    s.addRecent('/old/recent.pdf')
    putController(s.addTab('/old/open.pdf').id, fakeController())

    // Many more documents read since, each a path and a hash entry.
    const reader = fakeController()
    reader.positionSettled = true
    // Enough that the oldest ten of them no longer fit.
    const documents = keptPositions / 2 + 10
    for (let i = 0; i < documents; i++) {
      const tab = { id: 1000 + i, path: `/new/${i}.pdf` }
      putController(tab.id, reader)
      s.store.hashes[tab.path] = `h${i}`
      reader.position = { page: i + 1, ratio: 0 }
      vi.advanceTimersByTime(1)
      s.recordTabPosition(tab)
    }

    const keys = Object.keys(s.store.positions)
    expect(keys).toHaveLength(keptPositions + 3)
    expect(keys).toEqual(expect.arrayContaining(['/old/recent.pdf', '/old/open.pdf', 'hash:h-open.pdf']))
    expect(keys).not.toContain('/old/forgotten.pdf')
    // The newest recording's entries are there, the oldest new ones are gone.
    expect(s.store.positions[`/new/${documents - 1}.pdf`].page).toBe(documents)
    expect(s.store.positions[`hash:h${documents - 1}`].page).toBe(documents)
    expect(s.store.positions['/new/0.pdf']).toBeUndefined()
    const hashKeys = Object.keys(s.store.hashes)
    expect(hashKeys).toHaveLength(keptHashes + 1)
    expect(hashKeys).toContain('/old/open.pdf')
    expect(hashKeys).toContain(`/new/${documents - 1}.pdf`)
    expect(hashKeys).not.toContain('/old/forgotten.pdf')
  })
})

describe('reading positions', () => {
  it('records by path, and by hash once the hash is known', async () => {
    s.store.positions['/a.pdf'] = { page: 9, ratio: 0 }
    const tab = s.addTab('/a.pdf')
    s.recordTabPosition(tab) // no controller yet: nothing
    expect(s.store.positions).toEqual({ '/a.pdf': { page: 9, ratio: 0 } })
    putController(tab.id, fakeController({ page: 4, ratio: 0.25 }))
    await s.restoreTabPosition(tab)
    s.recordTabPosition(tab)
    expect(places(s.store.positions)).toEqual({ '/a.pdf': { page: 4, ratio: 0.25 } })
    s.store.hashes['/a.pdf'] = 'abc'
    s.openDocuments.get(tab.id).controller.position = { page: 5, ratio: 0 }
    s.recordTabPosition(tab)
    expect(places(s.store.positions)['hash:abc']).toEqual({ page: 5, ratio: 0 })
  })

  it('records nothing over a saved place until it has been restored', async () => {
    s.store.positions['/a.pdf'] = { page: 20, ratio: 0.5 }
    const opening = s.addTab('/a.pdf')
    const showsPageOne = fakeController({ page: 1, ratio: 0 })
    putController(opening.id, showsPageOne)
    s.recordTabPosition(opening) // first page or sidecar still loading
    expect(s.store.positions['/a.pdf']).toEqual({ page: 20, ratio: 0.5 })
    await s.restoreTabPosition(opening)
    expect(showsPageOne.restored).toEqual([{ page: 20, ratio: 0.5 }])
    s.recordTabPosition(opening)
    expect(places(s.store.positions)['/a.pdf']).toEqual({ page: 1, ratio: 0 })

    // Found by hash: the path is recorded only once the hash step is over,
    // whether it found a place, none, or failed.
    s.store.positions['hash:h-Moved.pdf'] = { page: 7, ratio: 0 }
    for (const [path, failing] of [['/new/Moved.pdf', false], ['/new/Other.pdf', false], ['/new/Gone.pdf', true]]) {
      if (failing) backend.fileHash.mockRejectedValueOnce('不是一个文件')
      const tab = s.addTab(path)
      putController(tab.id, fakeController({ page: 3, ratio: 0 }))
      const restoring = s.restoreTabPosition(tab)
      s.recordTabPosition(tab)
      expect(s.store.positions[path]).toBeUndefined()
      await restoring
      s.recordTabPosition(tab)
      expect(places(s.store.positions)[path]).toEqual({ page: 3, ratio: 0 })
    }
  })

  it('restores by path at once without hashing', async () => {
    s.store.positions['/a.pdf'] = { page: 3, ratio: 0.5 }
    const tab = s.addTab('/a.pdf')
    const controller = fakeController()
    putController(tab.id, controller)
    const done = s.restoreTabPosition(tab)
    expect(controller.restored).toEqual([{ page: 3, ratio: 0.5 }])
    await done
    expect(backend.fileHash).not.toHaveBeenCalled()
  })

  it('finds a moved file by its hash and remembers the hash', async () => {
    s.store.positions['hash:h-Book.pdf'] = { page: 8, ratio: 0.75 }
    const tab = s.addTab('/moved/Book.pdf')
    const controller = fakeController()
    putController(tab.id, controller)
    await s.restoreTabPosition(tab)
    expect(s.store.hashes['/moved/Book.pdf']).toBe('h-Book.pdf')
    expect(controller.restored).toEqual([{ page: 8, ratio: 0.75 }])
  })

  it('does not touch a tab closed before the hash arrived', async () => {
    s.store.positions['hash:h-Book.pdf'] = { page: 8, ratio: 0.75 }
    const tab = s.addTab('/moved/Book.pdf')
    const controller = fakeController()
    putController(tab.id, controller)
    const done = s.restoreTabPosition(tab)
    s.removeTab(tab.id)
    await done
    expect(controller.restored).toEqual([])
    expect(s.store.hashes['/moved/Book.pdf']).toBe('h-Book.pdf')
  })

  it('ignores a failing hash', async () => {
    backend.fileHash.mockRejectedValue('不是一个文件')
    const tab = s.addTab('/a.pdf')
    putController(tab.id, fakeController())
    await expect(s.restoreTabPosition(tab)).resolves.toBeUndefined()
    expect(s.store.hashes).toEqual({})
  })

  it('does nothing for a tab without a controller', async () => {
    const tab = s.addTab('/a.pdf')
    await s.restoreTabPosition(tab)
    expect(backend.fileHash).not.toHaveBeenCalled()
  })
})

describe('effectiveTheme', () => {
  it('asks the colour-scheme query on every call when following the system', () => {
    let dark = true
    vi.stubGlobal('matchMedia', () => ({ matches: dark }))
    try {
      expect(s.effectiveTheme()).toBe('dark')
      dark = false
      expect(s.effectiveTheme()).toBe('light')
      s.store.settings.theme = 'light'
      dark = true
      expect(s.effectiveTheme()).toBe('light')
    } finally {
      vi.unstubAllGlobals()
    }
  })
})
