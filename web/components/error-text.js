// The text a failure shows: an error's message, or the failure itself when
// it is already a text (the native side rejects with plain strings).
export function errorText(failure) {
  if (failure !== null && typeof failure === 'object' && typeof failure.message === 'string') {
    return failure.message
  }
  return String(failure)
}
