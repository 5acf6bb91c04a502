import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { makeShowToast } from './toast.js'

describe('showToast', () => {
  let text
  let showToast
  beforeEach(() => {
    vi.useFakeTimers()
    text = { value: '' }
    showToast = makeShowToast(text)
  })
  afterEach(() => vi.useRealTimers())

  it('shows a text for 3,200 ms', () => {
    showToast('a')
    expect(text.value).toBe('a')
    vi.advanceTimersByTime(3199)
    expect(text.value).toBe('a')
    vi.advanceTimersByTime(1)
    expect(text.value).toBe('')
  })

  it('does not lengthen the time when the same text is shown again', () => {
    showToast('a')
    vi.advanceTimersByTime(2000)
    showToast('a')
    vi.advanceTimersByTime(1200)
    expect(text.value).toBe('')
  })

  it('replaces a text at once and gives the new one its full time', () => {
    showToast('a')
    vi.advanceTimersByTime(2000)
    showToast('b')
    expect(text.value).toBe('b')
    vi.advanceTimersByTime(1200)
    expect(text.value).toBe('b')
    vi.advanceTimersByTime(1999)
    expect(text.value).toBe('b')
    vi.advanceTimersByTime(1)
    expect(text.value).toBe('')
  })
})

describe('showToast for work under way', () => {
  it('keeps the text up until the work ends, however long it takes, then clears it', async () => {
    vi.useFakeTimers()
    try {
      const text = { value: '' }
      const showToast = makeShowToast(text)
      let finish
      const work = new Promise((resolve, reject) => (finish = reject))
      showToast('preparing', { until: work })
      await vi.advanceTimersByTimeAsync(76000)
      expect(text.value).toBe('preparing')
      finish(new Error('failed'))
      await vi.advanceTimersByTimeAsync(0)
      expect(text.value).toBe('')
    } finally {
      vi.useRealTimers()
    }
  })
})
