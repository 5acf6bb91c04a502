// The "no text layer" banner: shown when the page the user is on was drawn
// and found to hold no text. Checked once, 400 ms after the tab or its page
// changes, so pages still being drawn then show nothing.

export const bannerDelay = 400

// shown: a ref of the banner's visibility; activeTab() -> Tab | null;
// hostOf(tabId) -> the tab's scroll element | null.
export function makeNoTextBannerCheck(shown, activeTab, hostOf) {
  let timer = null
  return function noTextBannerCheck() {
    if (timer !== null) clearTimeout(timer)
    timer = setTimeout(() => {
      timer = null
      const tab = activeTab()
      if (!tab) {
        shown.value = false
        return
      }
      const host = hostOf(tab.id)
      const page = host ? host.querySelector(`.pv-page[data-page="${tab.currentPage}"]`) : null
      shown.value = page !== null && page.getAttribute('data-has-text') === '0'
    }, bannerDelay)
  }
}
