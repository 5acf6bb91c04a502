import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { addTab, removeTab, store } from '../state/store.js'
import { setLanguage } from '../state/i18n.js'
import { openAtStart, rememberCommand, rememberOpenTabs, restoredCommand } from './page-restart.js'

// A shell that answers "restored" and "startup_files" as told and records
// every command.
function fakeShell({ restored = { restarted: false }, startup = [] } = {}) {
  const calls = []
  const invoke = vi.fn(async (command, args) => {
    calls.push([command, args])
    if (command === restoredCommand) {
      if (restored instanceof Error) throw restored
      return restored
    }
    if (command === 'startup_files') {
      if (startup instanceof Error) throw startup
      return startup
    }
    if (command === rememberCommand) return null
    throw new Error(`unexpected command ${command}`)
  })
  const remembered = () => calls.filter(([command]) => command === rememberCommand).map(([, args]) => args)
  return { invoke, calls, remembered }
}

// The open flow as far as it matters here: the tab is there at once.
function page() {
  const opened = []
  const toasts = []
  return {
    opened,
    toasts,
    openDocument: vi.fn((path) => {
      opened.push(path)
      addTab(path)
      return new Promise(() => {})
    }),
    openEntries: vi.fn((entries) => opened.push(['entries', entries])),
    showToast: (text) => toasts.push(text),
  }
}

const stops = []

beforeEach(() => {
  setLanguage('en')
  for (const tab of [...store.tabs]) removeTab(tab.id)
  store.positions = {}
})

afterEach(() => {
  while (stops.length) stops.pop()()
})

async function settled() {
  for (let i = 0; i < 5; i++) await nextTick()
}

describe('opening at mount', () => {
  it('opens the start-up files of a page that was not restarted, and says nothing', async () => {
    for (const restored of [{ restarted: false }, null, new Error('no such service')]) {
      const shell = fakeShell({ restored, startup: ['/a.pdf', 'quenfel://open?file=%2Fb.pdf'] })
      const view = page()
      await openAtStart({ invoke: shell.invoke, ...view })
      expect(view.opened).toEqual([['entries', ['/a.pdf', 'quenfel://open?file=%2Fb.pdf']]])
      expect(view.toasts).toEqual([])
    }
  })

  it('reopens the tabs of a restarted page at their places, the active one active, instead of the start-up files', async () => {
    store.positions['/docs/a.pdf'] = { page: 2, ratio: 0.1, at: 1 }
    store.positions['/docs/b.pdf'] = { page: 7, ratio: 0.5, at: 1 }
    const shell = fakeShell({
      startup: ['/closed-since.pdf'],
      restored: {
        restarted: true,
        tabs: [
          { path: '/docs/a.pdf', place: { page: 9, ratio: 0.75 } },
          { path: '/docs/b.pdf', place: null },
          { path: '/docs/c.pdf', place: { page: 3, ratio: 0 } },
        ],
        active: 1,
        notReopened: [],
      },
    })
    const view = page()
    await openAtStart({ invoke: shell.invoke, ...view })

    expect(shell.calls.map(([command]) => command)).not.toContain('startup_files')
    expect(view.opened).toEqual(['/docs/a.pdf', '/docs/b.pdf', '/docs/c.pdf'])
    expect(view.toasts).toEqual(['The page stopped unexpectedly and was reloaded'])
    expect(store.activeTab.path).toBe('/docs/b.pdf')
    // The remembered place wins over the state file's; without one the
    // state file's stays.
    expect(store.positions['/docs/a.pdf']).toMatchObject({ page: 9, ratio: 0.75 })
    expect(store.positions['/docs/b.pdf']).toEqual({ page: 7, ratio: 0.5, at: 1 })
    expect(store.positions['/docs/c.pdf']).toMatchObject({ page: 3, ratio: 0 })

    // The shell hears of the reopened tabs.
    await settled()
    expect(shell.remembered().at(-1)).toEqual({
      tabs: [
        { path: '/docs/a.pdf', place: { page: 9, ratio: 0.75 } },
        { path: '/docs/b.pdf', place: { page: 7, ratio: 0.5 } },
        { path: '/docs/c.pdf', place: { page: 3, ratio: 0 } },
      ],
      active: 1,
    })
  })

  it('names the files a restart did not reopen and opens nothing', async () => {
    const shell = fakeShell({
      restored: { restarted: true, tabs: [], active: null, notReopened: ['/docs/crash.pdf', '/other/b.pdf'] },
    })
    const view = page()
    await openAtStart({ invoke: shell.invoke, ...view })
    expect(view.opened).toEqual([])
    expect(view.toasts).toEqual([
      'The page stopped again soon after it was reloaded, so these files were not reopened: crash.pdf, b.pdf',
    ])
    await settled()
    expect(shell.remembered()).toEqual([{ tabs: [], active: null }])
  })

  it('leaves out what the shell answers that no tab can be made of', async () => {
    const shell = fakeShell({
      restored: {
        restarted: true,
        tabs: [{ path: '' }, { path: 7 }, null, { path: '/ok.pdf', place: { page: 0, ratio: 2 } }],
        active: 3,
        notReopened: 'not a list',
      },
    })
    const view = page()
    await openAtStart({ invoke: shell.invoke, ...view })
    expect(view.opened).toEqual(['/ok.pdf'])
    expect(store.positions['/ok.pdf']).toBeUndefined()
    expect(store.activeTab.path).toBe('/ok.pdf')
    expect(view.toasts).toEqual(['The page stopped unexpectedly and was reloaded'])

    const odd = fakeShell({ restored: { restarted: true, tabs: 'none', active: 0 } })
    const other = page()
    await openAtStart({ invoke: odd.invoke, ...other })
    expect(other.opened).toEqual([])
    expect(other.toasts).toEqual(['The page stopped unexpectedly and was reloaded'])
  })

  it('still tells the shell of its tabs when the start-up list fails', async () => {
    const failure = new Error('startup_files failed')
    const shell = fakeShell({ startup: failure })
    await expect(openAtStart({ invoke: shell.invoke, ...page() })).rejects.toBe(failure)
    addTab('/later.pdf')
    await settled()
    expect(shell.remembered().at(-1)).toEqual({ tabs: [{ path: '/later.pdf', place: null }], active: 0 })
  })
})

describe('remembering the open tabs', () => {
  it('tells the shell of every open, close, change of place and of the active tab', async () => {
    const shell = fakeShell()
    stops.push(rememberOpenTabs(shell.invoke))
    await settled()
    expect(shell.remembered()).toEqual([{ tabs: [], active: null }])

    const a = addTab('/a.pdf')
    await settled()
    const b = addTab('/b.pdf')
    await settled()
    store.activeTabId = a.id
    await settled()
    store.positions['/a.pdf'] = { page: 4, ratio: 0.5, at: 2 }
    await settled()
    // A place of another file is no change of the open tabs.
    store.positions['/elsewhere.pdf'] = { page: 1, ratio: 0, at: 3 }
    await settled()
    removeTab(a.id)
    await settled()
    expect(shell.remembered()).toEqual([
      { tabs: [], active: null },
      { tabs: [{ path: '/a.pdf', place: null }], active: 0 },
      { tabs: [{ path: '/a.pdf', place: null }, { path: '/b.pdf', place: null }], active: 1 },
      { tabs: [{ path: '/a.pdf', place: null }, { path: '/b.pdf', place: null }], active: 0 },
      { tabs: [{ path: '/a.pdf', place: { page: 4, ratio: 0.5 } }, { path: '/b.pdf', place: null }], active: 0 },
      { tabs: [{ path: '/b.pdf', place: null }], active: 0 },
    ])
    expect(store.activeTabId).toBe(b.id)
  })

  it('sends one record at a time, the latest last, and goes on after a refusal', async () => {
    const answers = []
    const sent = []
    const invoke = vi.fn(
      (command, args) =>
        new Promise((resolve, reject) => {
          sent.push(args.tabs.map((tab) => tab.path))
          answers.push({ resolve, reject })
        }),
    )
    stops.push(rememberOpenTabs(invoke))
    await settled()
    for (const path of ['/1.pdf', '/2.pdf', '/3.pdf']) {
      addTab(path)
      await settled()
    }
    expect(sent).toEqual([[]])
    answers[0].reject(new Error('refused'))
    await settled()
    // The records in between were never sent: the shell keeps only the last.
    expect(sent).toEqual([[], ['/1.pdf', '/2.pdf', '/3.pdf']])
    answers[1].resolve(null)
    addTab('/4.pdf')
    await settled()
    expect(sent.at(-1)).toEqual(['/1.pdf', '/2.pdf', '/3.pdf', '/4.pdf'])
  })

  it('leaves out tabs the shell would refuse, and those past its limit', async () => {
    const shell = fakeShell()
    addTab('/ok.pdf')
    addTab('a\u0000b.pdf')
    addTab('/' + 'x'.repeat(4096))
    addTab('/' + 'é'.repeat(2047) + '.pdf') // 4099 bytes
    for (let i = 0; i < 520; i++) addTab(`/many/${i}.pdf`)
    store.positions['/ok.pdf'] = { page: 2, ratio: 1.5, at: 1 }
    stops.push(rememberOpenTabs(shell.invoke))
    await settled()
    const [record] = shell.remembered()
    expect(record.tabs).toHaveLength(512)
    expect(record.tabs[0]).toEqual({ path: '/ok.pdf', place: null })
    expect(record.tabs[1].path).toBe('/many/0.pdf')
    // The active tab (the last added) is past the limit.
    expect(record.active).toBeNull()
  })
})
