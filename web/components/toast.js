// The transient message: one text at a time, gone 3,200 ms after it was set,
// or, for a message about work under way, once that work has ended.

export const toastDuration = 3200

// toastText: a ref holding the text shown ("" for none).
// showToast(text, { until }): until, a promise, keeps the text up until it
// settles (a newer message replaces it at once all the same).
export function makeShowToast(toastText) {
  return function showToast(text, { until } = {}) {
    toastText.value = text
    // A newer message keeps its own full time.
    const clear = () => {
      if (toastText.value === text) toastText.value = ''
    }
    if (until) Promise.resolve(until).then(clear, clear)
    else setTimeout(clear, toastDuration)
  }
}
