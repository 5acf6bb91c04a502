// The transient message: one text at a time, gone 3,200 ms after it was set.

export const toastDuration = 3200

// toastText: a ref holding the text shown ("" for none).
export function makeShowToast(toastText) {
  return function showToast(text) {
    toastText.value = text
    setTimeout(() => {
      // A newer message keeps its own full time.
      if (toastText.value === text) toastText.value = ''
    }, toastDuration)
  }
}
