// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { setLanguage } from '../state/i18n.js'
import { createStateNotices } from './state-notices.js'
import StateNotice from './StateNotice.vue'

beforeEach(() => setLanguage('en'))
afterEach(() => { document.body.innerHTML = '' })

const state = '/home/r/.local/share/app.quenfel/state.json'
// As the native backend rejects: the text, and the code beside it.
const failure = (message, code) => Object.assign(new Error(message), { code })

// The banner as App shows it, wired to the notices.
function banner() {
  const notices = createStateNotices()
  const wrapper = mount({
    components: { StateNotice },
    setup: () => ({ notices }),
    template: '<StateNotice :notices="notices.notices.value" @dismiss="notices.dismiss" />',
  })
  const texts = () => wrapper.findAll('.state-notice-entry p').map((p) => p.text())
  return { notices, wrapper, texts }
}

describe('the state file banner', () => {
  it('names the file and the reason of each message, all shown at once', async () => {
    const { notices, texts } = banner()
    notices.keptAside({ path: state + '.unreadable', reason: 'not valid JSON' })
    notices.keptAside({ path: state + '.unreadable-2', reason: '"recents" is not a list', copy: true })
    notices.keptAside({ path: '/k/1.interrupted', reason: 'a save never finished', earlier: true })
    notices.loadFailed(failure(state + ': Permission denied (os error 13)', 'stat-failed'))
    notices.saveFailed(state + ': Read-only file system (os error 30)')
    await nextTick()
    expect(texts()).toEqual([
      `The state file could not be read (not valid JSON); it was kept as ${state}.unreadable, and settings and reading positions start afresh`,
      `Part of the state file cannot be used ("recents" is not a list) and will be dropped at the next save; a copy of the whole file is kept as ${state}.unreadable-2`,
      'An earlier text of the state file is kept at /k/1.interrupted (a save never finished)',
      `The state file could not be read, so settings and reading positions will not be saved this time: ${state}: Permission denied (os error 13)`,
      `Settings and reading positions could not be saved: ${state}: Read-only file system (os error 30)`,
    ])
  })

  it('stays until dismissed, entry by entry, whatever comes after it', async () => {
    const { notices, wrapper, texts } = banner()
    notices.keptAside({ path: state + '.unreadable', reason: 'not valid JSON' })
    notices.saveFailed('disk full')
    notices.saveFailed('disk full')
    await new Promise((resolve) => setTimeout(resolve, 50))
    await nextTick()
    expect(texts()).toHaveLength(2)
    await wrapper.findAll('.state-notice-entry button')[0].trigger('click')
    expect(texts()).toEqual(['Settings and reading positions could not be saved: disk full'])
    await wrapper.find('.state-notice-entry button').trigger('click')
    expect(wrapper.find('.state-notice').exists()).toBe(false)
  })

  it('with no name left to keep the file aside under, says to remove the old ones', async () => {
    const { notices, texts } = banner()
    const text = `${state}: not valid JSON; it could not be moved aside: no free name for ${state}.unreadable`
    notices.loadFailed(failure(text, 'no-free-name'))
    await nextTick()
    expect(texts()).toEqual([
      `The state file could not be read and no name is left to keep it aside under (${text}). Remove the old state.json.unreadable files beside it and start again; until then settings and reading positions are not saved`,
    ])
  })

  it('reads in the language in force when shown', async () => {
    const { notices, texts } = banner()
    notices.saveFailed('x')
    setLanguage('ja')
    await nextTick()
    expect(texts()).toEqual(['設定と読書位置を保存できませんでした：x'])
  })
})
