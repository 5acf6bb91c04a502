import { translate } from './i18n.js'

// The native side's failures carry a label of its own before the system's
// reason ("打开失败: Transport endpoint is not connected (os error 107)"),
// always in Simplified Chinese; the page shows the label in the language in
// force, chosen by the failure's code, with the system's reason as it came.
const NATIVE_LABELS = {
  'stat-failed': ['无法读取文件: ', 'err.statFailed'],
  'open-failed': ['打开失败: ', 'err.openFailed'],
  'read-failed': ['读取失败: ', 'err.readFailed'],
  'save-failed': ['保存失败: ', 'err.saveFailed'],
  'sidecar-write-failed': ['伴生文件写入失败: ', 'err.sidecarWriteFailed'],
  'not-a-file': ['不是一个文件', 'err.notAFile', { alone: true }],
  'missing-destination': ['缺少目标路径', 'err.missingDestination', { alone: true }],
  'file-changed': ['文件已在磁盘上更改', 'err.fileChanged', { alone: true }],
}

// A coded native failure in the language in force; null for any other.
function nativeText(failure) {
  const entry = typeof failure?.code === 'string' ? NATIVE_LABELS[failure.code] : undefined
  const text = typeof failure?.message === 'string' ? failure.message : null
  if (!entry || text === null || !text.startsWith(entry[0])) return null
  const [label, key, { alone = false } = {}] = entry
  const rest = text.slice(label.length)
  // A label that stands alone keeps what the native side put after it
  // (": /the/path"), so the message still names the file.
  return alone ? translate(key) + rest : translate(key, { reason: rest })
}

// The text a failure shows: an error's message, or the failure itself when
// it is already a text (the native side rejects with plain strings).
// A document's failure (it names a message key) reads in the language in
// force, and so does the native failure it was made from (its `cause`).
export function errorText(failure) {
  if (typeof failure?.messageKey === 'string') {
    const params = failure.cause ? { ...failure.params, reason: errorText(failure.cause) } : failure.params
    return translate(failure.messageKey, params)
  }
  const native = nativeText(failure)
  if (native !== null) return native
  if (failure !== null && typeof failure === 'object' && typeof failure.message === 'string') {
    return failure.message
  }
  return String(failure)
}
