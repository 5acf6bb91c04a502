// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { setLanguage } from '../state/i18n.js'
import PrivacyQuestion from './PrivacyQuestion.vue'

beforeEach(() => setLanguage('en'))
afterEach(() => { document.body.innerHTML = '' })

// The swatch stands for the highlight popover's buttons under the mask.
function shown() {
  const swatch = document.createElement('button')
  swatch.className = 'swatch'
  document.body.append(swatch)
  const host = document.createElement('div')
  document.body.append(host)
  const wrapper = mount(PrivacyQuestion, { attachTo: host })
  return { wrapper, swatch, answers: wrapper.findAll('.modal-actions button').map((b) => b.element) }
}

describe('the private-mode question', () => {
  it('takes the keyboard focus and keeps it among its answers', async () => {
    const { wrapper, swatch, answers } = shown()
    expect(document.activeElement).toBe(answers[1])
    for (const [shiftKey, expected] of [[false, answers[0]], [false, answers[1]], [true, answers[0]], [true, answers[1]]]) {
      await wrapper.find('.modal').trigger('keydown', { key: 'Tab', shiftKey })
      expect(document.activeElement).toBe(expected)
    }
    swatch.focus()
    expect(document.activeElement).toBe(answers[1])
    wrapper.unmount()
  })

  it.each([[0, true], [1, false]])('answer button %i answers %s', async (index, answer) => {
    const { wrapper, answers } = shown()
    answers[index].click()
    expect(wrapper.emitted('answer')).toEqual([[answer]])
    wrapper.unmount()
  })
})
