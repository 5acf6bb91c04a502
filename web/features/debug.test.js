import { afterEach, describe, expect, it, vi } from 'vitest'
import { debugPoll, installDebugHandle, startDebugPoll } from './debug.js'
import { activeDocument, addTab, openDocuments, removeTab, store } from '../state/store.js'
import { setWatchBounds } from '../bridge/watch-bounds.js'

// A stand-in for the shell's invoke: hands out the given jobs once and keeps
// the reports.
function fakeShell(jobs, { failReport = false } = {}) {
  const reports = []
  const calls = []
  const invoke = vi.fn(async (command, args) => {
    calls.push(command)
    if (command === 'debug_poll') {
      const taken = jobs
      jobs = []
      return taken
    }
    if (command === 'debug_report') {
      if (failReport) throw 'report failed'
      reports.push(args)
      return null
    }
    throw `Command ${command} not found`
  })
  return { invoke, reports, calls }
}

async function resultOf(code) {
  const shell = fakeShell([[1, code]])
  await debugPoll(shell.invoke)
  expect(shell.reports).toHaveLength(1)
  expect(shell.reports[0].id).toBe(1)
  return shell.reports[0].result
}

describe('debug poll result text', () => {
  it.each([
    ['', 'undefined'],
    ['return 1+1', '2'],
    ["return 'abc'", 'abc'],
    ['return {a: 1}', '{"a":1}'],
    ['return [1, "x", null]', '[1,"x",null]'],
    ['return null', 'null'],
    ['return () => 1', 'undefined'],
    ['return Symbol("s")', 'undefined'],
    ['return await new Promise((r) => setTimeout(() => r("late"), 20))', 'late'],
    ['const x = await Promise.resolve(41)\nreturn x + 1', '42'],
    ['1 + 1', 'undefined'],
  ])('%j reports %j', async (code, expected) => {
    expect(await resultOf(code)).toBe(expected)
  })

  it.each([
    ['throw new Error("boom")', 'ERR: Error: boom'],
    ['throw "boom"', 'ERR: boom'],
    ['return Promise.reject(new RangeError("far"))', 'ERR: RangeError: far'],
    ['await Promise.reject(42)', 'ERR: 42'],
    ['const o = {}; o.o = o; return o', /^ERR: TypeError: /],
    ['return {n: 1n}', /^ERR: TypeError: /],
    ['return (', /^ERR: SyntaxError: /],
    // The wrapper's closing " })()" lands inside a trailing line comment.
    ['return 1 // the end', /^ERR: SyntaxError: /],
    ['throw Object.create(null)', 'ERR: [object Object]'],
  ])('%j reports %s', async (code, expected) => {
    const result = await resultOf(code)
    if (expected instanceof RegExp) expect(result).toMatch(expected)
    else expect(result).toBe(expected)
  })

  it('runs in the global scope, not the module scope', async () => {
    globalThis.__debugTestValue = 'seen'
    expect(await resultOf('return globalThis.__debugTestValue')).toBe('seen')
    expect(await resultOf('return debugPoll')).toMatch(/^ERR: ReferenceError: /)
    delete globalThis.__debugTestValue
  })
})

describe('debug poll order', () => {
  it('runs the jobs strictly one after another, each reported before the next starts', async () => {
    const log = []
    globalThis.__debugLog = log
    const shell = fakeShell([
      [7, 'globalThis.__debugLog.push("start 7"); await new Promise((r) => setTimeout(r, 20)); globalThis.__debugLog.push("end 7"); return 7'],
      [8, 'globalThis.__debugLog.push("start 8"); return 8'],
    ])
    const invoke = shell.invoke
    shell.invoke = vi.fn(async (command, args) => {
      if (command === 'debug_report') log.push(`report ${args.id}`)
      return invoke(command, args)
    })
    await debugPoll(shell.invoke)
    expect(log).toEqual(['start 7', 'end 7', 'report 7', 'start 8', 'report 8'])
    expect(shell.reports).toEqual([{ id: 7, result: '7' }, { id: 8, result: '8' }])
    delete globalThis.__debugLog
  })

  it('stops the tick when a report fails, leaving later jobs unrun', async () => {
    globalThis.__debugRan = []
    const shell = fakeShell(
      [
        [1, 'globalThis.__debugRan.push(1)'],
        [2, 'globalThis.__debugRan.push(2)'],
      ],
      { failReport: true },
    )
    await expect(debugPoll(shell.invoke)).rejects.toBe('report failed')
    expect(globalThis.__debugRan).toEqual([1])
    delete globalThis.__debugRan
  })

  it('an empty queue reports nothing', async () => {
    const shell = fakeShell([])
    await debugPoll(shell.invoke)
    expect(shell.calls).toEqual(['debug_poll'])
  })
})

describe('startDebugPoll', () => {
  afterEach(() => vi.useRealTimers())

  it('polls every 200 ms', async () => {
    vi.useFakeTimers()
    const shell = fakeShell([])
    const timer = startDebugPoll(shell.invoke)
    expect(shell.invoke).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(199)
    expect(shell.invoke).toHaveBeenCalledTimes(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(shell.invoke).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(400)
    expect(shell.invoke).toHaveBeenCalledTimes(3)
    clearInterval(timer)
  })
})

describe('debug handle', () => {
  afterEach(() => delete globalThis.__quenfel)

  function install() {
    const deps = {
      openDocument: vi.fn(async (path) => `opened ${path}`),
      openLink: vi.fn(),
      printActive: vi.fn(),
      exportMd: vi.fn(),
    }
    return { deps, handle: installDebugHandle(deps) }
  }

  it('is window.__quenfel with exactly its live members', () => {
    const { deps, handle } = install()
    expect(globalThis.__quenfel).toBe(handle)
    expect(Object.keys(handle).sort()).toEqual(
      ['activeDocument', 'documentFor', 'exportMd', 'open', 'openLink', 'printDocument', 'setWatchBounds', 'store'],
    )
    expect(handle.store).toBe(store)
    expect(handle.activeDocument).toBe(activeDocument)
    expect(handle.openLink).toBe(deps.openLink)
    expect(handle.exportMd).toBe(deps.exportMd)
    expect(typeof handle.printDocument).toBe('function')
    expect(handle.setWatchBounds).toBe(setWatchBounds)
  })

  it('finds a tab\'s open document by the tab\'s id, as long as the tab is there', () => {
    const { handle } = install()
    const tab = addTab('/books/a.pdf')
    const openDoc = { controller: null, close: vi.fn(async () => {}) }
    openDocuments.set(tab.id, openDoc)
    expect(handle.documentFor(tab.id)).toBe(openDoc)
    expect(handle.activeDocument()).toBe(openDoc)
    expect(handle.documentFor(tab.id + 1)).toBeNull()
    removeTab(tab.id)
    expect(handle.documentFor(tab.id)).toBeNull()
    expect(handle.activeDocument()).toBeNull()
  })

  it('opens absolute paths as they are and bare names inside the fixture folder', async () => {
    const { deps, handle } = install()
    await expect(handle.open('/tmp/a.pdf')).resolves.toBe('opened /tmp/a.pdf')
    expect(deps.openDocument).toHaveBeenLastCalledWith('/tmp/a.pdf')
    await handle.open('b.pdf')
    expect(deps.openDocument.mock.lastCall[0]).toMatch(/\/b\.pdf$/)
    expect(deps.openDocument.mock.lastCall[0]).not.toBe('b.pdf')
  })
})
