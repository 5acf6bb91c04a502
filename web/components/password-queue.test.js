import { describe, expect, it } from 'vitest'
import { PasswordQueue } from './password-queue.js'

function setup(alive = () => true) {
  const prompt = { value: null }
  return { prompt, queue: new PasswordQueue(prompt, alive) }
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('PasswordQueue', () => {
  it('answers one request with the text typed', async () => {
    const { prompt, queue } = setup()
    const answer = queue.ask(1, false)
    expect(prompt.value.retry).toBe(false)
    prompt.value.resolve('secret')
    expect(prompt.value).toBeNull()
    await expect(answer).resolves.toBe('secret')
  })

  it('serves two loading documents in turn, keeping retries with their document', async () => {
    const { prompt, queue } = setup()
    const a1 = queue.ask(1, false)
    const b1 = queue.ask(2, false)
    const firstShown = prompt.value
    prompt.value.resolve('wrong')
    await expect(a1).resolves.toBe('wrong')
    // Document 1 still holds the dialog until its load settles.
    expect(prompt.value).toBeNull()
    const a2 = queue.ask(1, true)
    expect(prompt.value.retry).toBe(true)
    expect(prompt.value.id).not.toBe(firstShown.id)
    prompt.value.resolve('right')
    await expect(a2).resolves.toBe('right')
    queue.done(1)
    expect(prompt.value.retry).toBe(false)
    prompt.value.resolve(null)
    await expect(b1).resolves.toBeNull()
    queue.done(2)
    expect(prompt.value).toBeNull()
  })

  it('leaves no request unanswered when the first is cancelled', async () => {
    const { prompt, queue } = setup()
    const a = queue.ask(1, false)
    const b = queue.ask(2, false)
    prompt.value.resolve(null)
    queue.done(1)
    prompt.value.resolve('pw')
    await expect(Promise.all([a, b])).resolves.toEqual([null, 'pw'])
  })

  it('answers null without asking for a tab closed while it waited', async () => {
    const open = new Set([1, 2])
    const { prompt, queue } = setup((id) => open.has(id))
    queue.ask(1, false)
    const b = queue.ask(2, false)
    open.delete(2)
    prompt.value.resolve('x')
    queue.done(1)
    await expect(b).resolves.toBeNull()
    expect(prompt.value).toBeNull()
  })

  it('a closed tab takes its dialog and its waiting requests away; the next prompt comes up', async () => {
    const { prompt, queue } = setup()
    const a = queue.ask(1, false)
    const b = queue.ask(2, false)
    const c = queue.ask(3, false)
    queue.withdraw(3) // waiting, never shown
    await expect(c).resolves.toBeNull()
    const shownForA = prompt.value
    queue.withdraw(1) // on screen
    await expect(a).resolves.toBeNull()
    expect(prompt.value).not.toBeNull()
    expect(prompt.value.id).not.toBe(shownForA.id)
    shownForA.resolve('late') // the closed dialog's buttons do nothing now
    expect(prompt.value).not.toBeNull()

    // Between two tries of one document the dialog is held for it.
    prompt.value.resolve('wrong')
    await expect(b).resolves.toBe('wrong')
    const d = queue.ask(4, false)
    expect(prompt.value).toBeNull()
    queue.withdraw(2)
    expect(prompt.value).not.toBeNull()
    prompt.value.resolve('pw')
    await expect(d).resolves.toBe('pw')
  })

  it('ignores a second answer to the same dialog', async () => {
    const { prompt, queue } = setup()
    const a = queue.ask(1, false)
    const b = queue.ask(2, false)
    const shown = prompt.value
    shown.resolve('one')
    queue.done(1)
    shown.resolve('stale')
    expect(prompt.value).not.toBeNull()
    prompt.value.resolve('two')
    await flush()
    await expect(Promise.all([a, b])).resolves.toEqual(['one', 'two'])
  })
})
