import { translate } from './i18n.js'

// The text a failure shows: an error's message, or the failure itself when
// it is already a text (the native side rejects with plain strings).
// A document's failure (it names a message key) reads in the language in
// force.
export function errorText(failure) {
  if (typeof failure?.messageKey === 'string') return translate(failure.messageKey, failure.params)
  if (failure !== null && typeof failure === 'object' && typeof failure.message === 'string') {
    return failure.message
  }
  return String(failure)
}
