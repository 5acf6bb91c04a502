// The text a failure shows, in the language in force: the native side's
// label follows the language by the failure's code, with the system's
// reason as it came; nothing Chinese is left inside another language's text.
import { afterEach, describe, expect, it } from 'vitest'
import { errorText } from './error-text.js'
import { setLanguage } from './i18n.js'
import { readFailure } from '../bridge/document-failure.js'

// A failure as the shell's page script rejects with it.
const native = (message, code) => Object.assign(new Error(message), { code })
const gone = native('打开失败: Transport endpoint is not connected (os error 107)', 'open-failed')

afterEach(() => setLanguage('en'))

describe('errorText', () => {
  it.each([
    ['en', gone, 'Cannot open the file: Transport endpoint is not connected (os error 107)'],
    ['ja', gone, 'ファイルを開けません：Transport endpoint is not connected (os error 107)'],
    ['zh-CN', gone, '打开失败：Transport endpoint is not connected (os error 107)'],
    ['en', native('读取失败: failed to fill whole buffer', 'read-failed'), 'Reading failed: failed to fill whole buffer'],
    ['en', native('无法读取文件: No such file or directory (os error 2)', 'stat-failed'), 'Cannot read the file: No such file or directory (os error 2)'],
    ['zh-TW', native('保存失败: No space left on device (os error 28)', 'save-failed'), '儲存失敗：No space left on device (os error 28)'],
    ['en', native('不是一个文件', 'not-a-file'), 'Not a file'],
    ['en', native('不是一个文件: /a/folder.pdf', 'not-a-file'), 'Not a file: /a/folder.pdf'],
    ['ja', native('不是一个文件: /a/folder.pdf', 'not-a-file'), 'ファイルではありません: /a/folder.pdf'],
    // Texts the label rule does not fit stay as they came.
    ['en', native('Command nope not found', 'failed'), 'Command nope not found'],
    ['en', native('something else', 'open-failed'), 'something else'],
    ['en', '保存失败: 500', '保存失败: 500'],
  ])('in %s: %s', (language, failure, shown) => {
    setLanguage(language)
    expect(errorText(failure)).toBe(shown)
  })

  it("a document's read failure names the file and the system's reason in the language in force", () => {
    const failure = readFailure('x.pdf', gone)
    setLanguage('en')
    const english = errorText(failure)
    expect(english).toBe('Could not read x.pdf: Cannot open the file: Transport endpoint is not connected (os error 107)')
    expect(english).not.toMatch(/[\u3000-\u9fff\uff00-\uffef]/)
    setLanguage('ja')
    expect(errorText(failure)).toBe('x.pdf を読み込めませんでした：ファイルを開けません：Transport endpoint is not connected (os error 107)')
  })
})
