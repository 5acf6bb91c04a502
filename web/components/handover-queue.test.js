import { describe, expect, it } from 'vitest'
import { createHandoverQueue } from './handover-queue.js'

describe('second-launch hand-overs', () => {
  it('holds those that come before the page is ready and opens them in order after', () => {
    const opened = []
    const queue = createHandoverQueue((entries) => opened.push(entries))
    queue.receive(['/b.pdf'])
    queue.receive(['quenfel://open?file=%2Fc.pdf', '/d.pdf'])
    expect(opened).toEqual([])
    opened.push('start-up files')
    queue.open()
    queue.receive(['/e.pdf'])
    expect(opened).toEqual(['start-up files', ['/b.pdf'], ['quenfel://open?file=%2Fc.pdf', '/d.pdf'], ['/e.pdf']])
    queue.open()
    expect(opened).toHaveLength(4)
  })
})
