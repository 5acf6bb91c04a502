// What the user sees and does, checked on the screen and through real X
// input (clicks, wheel, drags and keys sent through XTest): a tab switched
// back to shows its pages, a jump in a book of mixed page sizes stays where
// it landed, a link to a file that is not open shows its highlight, the keys
// go on scrolling after a jump, and every tab of a crowded tab bar can be
// reached.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { withApp } from './lib/harness.mjs'
import { documentReady, englishEnv as env, fixtureCopies, watchFlashes, writeOneHighlightNotes } from './lib/fixtures.mjs'
import { buildDeepLink } from '../../web/annotations/sidecar.js'

// A drawn page of text measures well below this on screen; a white one 1.
const drawnGrey = 0.997

const copies = (pairs) => fixtureCopies(...pairs)

const active = `
  const q = window.__quenfel
  const tab = q.store.tabs.find((t) => t.id === q.store.activeTabId)
  const ctrl = q.activeDocument()?.controller
  const host = tab && document.querySelector('.pv-scroll[data-tab="' + tab.id + '"]')
`

// The part of the active tab's first page in view that the view shows, a
// little inside its edges.
const pageInView = `${active}
  const view = host.getBoundingClientRect()
  const page = [...host.querySelectorAll('.pv-page')].find((el) => {
    const r = el.getBoundingClientRect()
    return r.bottom > view.top + 40 && r.top < view.bottom - 40
  })
  const r = page.getBoundingClientRect()
  const top = Math.max(r.top, view.top) + 8
  const bottom = Math.min(r.bottom, view.bottom) - 8
  return { left: r.left + 8, top, width: r.width - 16, height: bottom - top }`

// Waits until the screen shows ink in the active tab's page area.
async function pageOnScreen(app, what) {
  let grey = 1
  for (let i = 0; i < 50; i++) {
    grey = await app.greyOf(await app.evaluateJson(pageInView))
    if (grey < drawnGrey) return grey
    await app.evaluate('await new Promise((r) => setTimeout(r, 100)); return 1')
  }
  assert.fail(`${what}: the page area stays white on screen (mean grey ${grey})`)
}

// Waits until every page in the active view's render window is drawn and
// nothing is being drawn or scrolled.
function viewSettled(app) {
  return app.waitFor(`${active}
    if (!ctrl || ctrl.scrollRaf || ctrl.zoomDebounce) return false
    const [first, last] = ctrl.visibleRange()
    return ctrl.slots.slice(first, last + 1).every((s) => s.rendered && !s.rendering)`, 30000)
}

// Marks the canvases the active view shows; answers how many of the marked
// ones it still shows (a page drawn again has a new canvas).
const markCanvases = `${active} let n = 0; for (const c of host.querySelectorAll('canvas')) { c.dataset.seen = '1'; n++ } return String(n)`
const stillMarked = `${active} return String(host.querySelectorAll('canvas[data-seen="1"]').length)`

test('a tab switched back to shows its pages on screen, after switches, a theme change and a zoom elsewhere', async (t) => {
  const [first, second] = await copies([['viewer-pages.pdf'], ['text.pdf']])
  await withApp(t, { args: [first, second], env }, async (app) => {
    await documentReady(app, first)
    await documentReady(app, second)
    const tabNamed = (name) => `.tab[title$="${name}"] .tab-name`
    const marked = {}
    for (const [step, name] of [['first visit', 'viewer-pages.pdf'], ['first visit', 'text.pdf'], ['back', 'viewer-pages.pdf'], ['back', 'text.pdf']]) {
      await app.clickOn(tabNamed(name))
      await app.waitFor(`${active} return tab.path.endsWith(${JSON.stringify(name)})`)
      await pageOnScreen(app, `${name}, ${step}`)
      await viewSettled(app)
      // Coming back shows the pages drawn before, not pages drawn again.
      if (marked[name]) assert.equal(await app.evaluate(stillMarked), marked[name], `${name} was drawn again`)
      else marked[name] = await app.evaluate(markCanvases)
    }
    // Dark rendering switched on and a zoom made while the other tab is
    // behind: both tabs still show their pages when brought to the front.
    await app.evaluate(`window.__quenfel.store.settings.theme = 'dark'; window.__quenfel.store.settings.darkPdf = 'smart'; return 1`)
    await app.keys('ctrl+plus')
    await app.waitFor(`${active} return ctrl.fitMode === 'manual'`)
    await pageOnScreen(app, 'text.pdf zoomed in the dark')
    await app.clickOn(tabNamed('viewer-pages.pdf'))
    await pageOnScreen(app, 'viewer-pages.pdf after the theme changed behind it')
    await app.clickOn(tabNamed('text.pdf'))
    await pageOnScreen(app, 'text.pdf after the switch')
  })
})

// The top rows of the view: the dark band along a page's top edge when the
// view shows that page's top.
const viewTopBand = `${active}
  const view = host.getBoundingClientRect()
  const page = ctrl.slots[ctrl.currentPage() - 1].canvas.getBoundingClientRect()
  return { left: page.left + 20, top: view.top + 12 + 3, width: page.width - 40, height: 6 }`

// The side panel through its toolbar button, unless it is open already.
async function openSidebar(app) {
  if (await app.evaluate(`return String(Boolean(document.querySelector('.sidebar-tabs')))`) === 'true') return
  await app.clickOn('.toolbar button[title^="Sidebar"]')
  await app.waitFor(`return Boolean(document.querySelector('.sidebar-tabs'))`)
}

async function landsOnTopOf(app, page, how) {
  await app.waitFor(`${active} return ctrl.currentPage() === ${page}`, 10000)
  await viewSettled(app)
  const place = await app.evaluateJson(`${active}
    return { top: host.scrollTop, pageTop: ctrl.slots[${page - 1}].top, current: ctrl.currentPage(),
      sized: ctrl.slots.slice(${page - 3}, ${page + 2}).every((s, i) => s.rendered && Math.abs(ctrl.baseViewports[${page - 3} + i].height - s.page.getViewport({ scale: 1 }).height) < 1) }`)
  assert.equal(place.sized, true, `${how}: the pages around ${page} have their own size`)
  assert.ok(Math.abs(place.top - place.pageTop) < 2, `${how}: the view is ${place.top - place.pageTop} px off the top of page ${page}`)
  const band = await app.greyOf(await app.evaluateJson(viewTopBand))
  assert.ok(band < 0.3, `${how}: the top of the view shows no page top on screen (grey ${band})`)
}

test('a jump in a book of mixed page sizes keeps the top of its page at the top of the view', async (t) => {
  const [book] = await copies([['mixed-book.pdf']])
  await withApp(t, { args: [book], env }, async (app) => {
    await documentReady(app, book)
    await openSidebar(app)
    await app.clickOn('.sidebar-tabs button:nth-child(1)')
    await app.waitFor(`return [...document.querySelectorAll('.ol-title')].some((e) => e.textContent === 'Chapter 2')`)
    await app.evaluate(`[...document.querySelectorAll('.ol-title')].find((e) => e.textContent === 'Chapter 2').id = 'chapter-2'; return 1`)
    await app.clickOn('#chapter-2', { reveal: true })
    await landsOnTopOf(app, 17, 'outline entry')

    await app.clickOn('.sidebar-tabs button:nth-child(2)')
    await app.waitFor(`return Boolean(document.querySelector('.thumb[data-page="3"]'))`)
    await app.clickOn('.thumb[data-page="3"]', { reveal: true })
    await landsOnTopOf(app, 3, 'thumbnail')

    await app.clickOn('.page-nav input')
    await app.keys('ctrl+a', 'BackSpace', '2', '5', '0', 'Return')
    await landsOnTopOf(app, 250, 'page field')
  })
})

test('a restarted page brings the book back at the place recorded', async (t) => {
  const [book] = await copies([['mixed-book.pdf']])
  await withApp(t, { args: [book], env }, async (app) => {
    await documentReady(app, book)
    await app.evaluate(`${active} ctrl.scrollToPage(200, 0.3); return 1`)
    await viewSettled(app)
    // Recorded once the view rests after the scroll.
    const recorded = JSON.parse(await app.waitFor(`${active}
      const saved = q.store.positions[tab.path]
      const now = ctrl.getPosition()
      return saved && saved.page === now.page && Math.abs(saved.ratio - now.ratio) < 1e-9 && JSON.stringify(saved)`))
    assert.equal(recorded.page, 200)
    process.kill(app.webProcesses()[0], 'SIGKILL')
    await app.waitFor(`${active} return Boolean(ctrl && ctrl.positionSettled && tab.path === ${JSON.stringify(book)})`, 60000)
    await viewSettled(app)
    const place = await app.evaluateJson(`${active} return ctrl.getPosition()`)
    assert.equal(place.page, recorded.page, JSON.stringify(place))
    assert.ok(Math.abs(place.ratio - recorded.ratio) < 0.01, `${JSON.stringify(place)} for ${JSON.stringify(recorded)}`)
    await pageOnScreen(app, 'after the restart')
  })
})

test('a second launch with a link to a highlight in a closed file shows its page and flashes it', async (t) => {
  const [other, pdf] = await copies([['text.pdf'], ['viewer-pages.pdf']])
  const target = 'Line 3 of page 6: the quick brown fox jumps over the lazy dog.'
  writeOneHighlightNotes(pdf, { id: 'far001', page: 6, text: target, color: 'yellow' })
  await withApp(t, { args: [other], env }, async (app) => {
    await documentReady(app, other)
    // A place saved for the file: the link, not the saved place, decides
    // where its view is.
    await app.evaluate(`window.__quenfel.store.positions[${JSON.stringify(pdf)}] = { page: 10, ratio: 0 }; return 1`)
    await watchFlashes(app)
    assert.equal(await app.secondLaunch([buildDeepLink(pdf, 6, 'far001')]), 0)
    const flashed = await app.waitFor(`return window.__flashes.join(',')`, 60000, 50)
    assert.match(flashed, /^far001(,far001)*$/)
    await app.waitFor(`${active} return tab.path === ${JSON.stringify(pdf)} && ctrl.currentPage() === 6`)
    await pageOnScreen(app, 'the link\'s page')
    // The highlight is painted where the screen shows it: its box is tinted.
    const mark = await app.evaluateJson(`
      const r = document.querySelector('.pv-hl[data-annot="far001"]').getBoundingClientRect()
      return { left: r.left, top: r.top, width: r.width, height: r.height }`)
    assert.ok((await app.greyOf(mark)) < 0.95, 'the highlight does not show on screen')
    await app.waitFor(`return document.querySelectorAll('.pv-hl-flash').length === 0`, 5000)
    assert.equal(await app.evaluate(`${active} return String(ctrl.currentPage())`), '6')
  })
})

async function scrollTopOf(app) {
  return Number(await app.evaluate(`${active} return String(host.scrollTop)`))
}

// Waits for the view's scroll offset to pass the test, and answers it.
async function scrolled(app, test, what) {
  const text = await app.waitFor(`${active} const top = host.scrollTop; return (${test})(top) ? String(top) : ''`, 15000)
    .catch(async () => assert.fail(`${what}: the view did not scroll (at ${await scrollTopOf(app)})`))
  return Number(text)
}

// Waits until the view shows the top of the page and reports it current.
async function onTopOf(app, page, what) {
  const at = `${active} return { current: tab.currentPage, top: host.scrollTop, pageTop: ctrl.slots[${page - 1}].top }`
  await app.waitFor(`${active} return tab.currentPage === ${page} && Math.abs(host.scrollTop - ctrl.slots[${page - 1}].top) < 2`, 30000)
    .catch(async () => assert.fail(`${what}: not on top of page ${page}: ${JSON.stringify(await app.evaluateJson(at))}`))
}

test('after End, Home, a jump and clicks on the chrome the keys go on scrolling the document', async (t) => {
  const [pdf] = await copies([['mixed-book.pdf']])
  await withApp(t, { args: [pdf], env }, async (app) => {
    await documentReady(app, pdf)
    await app.clickOn('.pv-page[data-page="1"]')
    await app.keys('End')
    await app.waitFor(`${active} return tab.currentPage === tab.numPages`)
    let top = await scrollTopOf(app)
    await app.keys('Up', 'Up')
    top = await scrolled(app, `(now) => now < ${top}`, 'Up after End')
    await app.keys('Home')
    await app.waitFor(`${active} return host.scrollTop === 0`)
    await app.keys('Down')
    top = await scrolled(app, '(now) => now > 0', 'Down after Home')
    await app.keys('space')
    top = await scrolled(app, `(now) => now > ${top} + 100`, 'Space')
    await app.keys('shift+space')
    top = await scrolled(app, `(now) => now < ${top} - 100`, 'Shift+Space')

    // A toolbar button pressed, then the outline and the thumbnails clicked.
    await app.clickOn('.page-nav button[title^="Next"]')
    await app.waitFor(`${active} return tab.currentPage === 2`)
    top = await scrollTopOf(app)
    await app.keys('space')
    top = await scrolled(app, `(now) => now > ${top} + 100`, 'Space after a toolbar button')
    await openSidebar(app)
    await app.clickOn('.sidebar-tabs button:nth-child(2)')
    await app.waitFor(`return Boolean(document.querySelector('.thumb[data-page="9"]'))`)
    await app.clickOn('.thumb[data-page="9"]', { reveal: true })
    await app.waitFor(`${active} return tab.currentPage === 9`, 30000)
    top = await scrollTopOf(app)
    await app.keys('Down')
    top = await scrolled(app, `(now) => now > ${top}`, 'Down after a thumbnail')
    await app.keys('Next')
    await onTopOf(app, 10, 'PageDown')

    // Five presses in a row, faster than the view reports its page: five pages.
    await app.keys('Prior')
    await onTopOf(app, 9, 'PageUp')
    await app.xdotool('key', '--delay', '15', 'j', 'j', 'j', 'j', 'j')
    await onTopOf(app, 14, 'five j')
    await app.xdotool('key', '--delay', '15', 'Next', 'Next', 'Next', 'Next', 'Next')
    await onTopOf(app, 19, 'five PageDown')
    await app.xdotool('key', '--delay', '15', 'k', 'k', 'k', 'k', 'k')
    await onTopOf(app, 14, 'five k')
  })
})

// Ten tabs fit at their minimum width; sixteen do not.
test('sixteen tabs in the window: each can be reached by the wheel, a drag and a click, and "+" stays in view', async (t) => {
  const files = await copies(Array.from({ length: 16 }, (_, i) => ['text.pdf', `a paper with a long name ${i + 1}.pdf`]))
  await withApp(t, { args: files, env }, async (app) => {
    for (const file of files) await documentReady(app, file)
    const strip = `
      const s = document.querySelector('.tab-strip').getBoundingClientRect()
      const inView = (el) => { const r = el.getBoundingClientRect(); return r.left >= s.left - 1 && r.right <= s.right + 1 }
      const tabs = [...document.querySelectorAll('.tab')]
      const plus = document.querySelector('.tab-new').getBoundingClientRect()
    `
    const layout = await app.evaluateJson(`${strip}
      return { width: document.documentElement.clientWidth, plusRight: plus.right, lastInView: inView(tabs[15]),
        firstInView: inView(tabs[0]), active: tabs.findIndex((el) => el.classList.contains('active')),
        narrowest: Math.min(...tabs.map((el) => el.getBoundingClientRect().width)) }`)
    assert.ok(layout.plusRight <= layout.width, `"+" is past the window's edge: ${JSON.stringify(layout)}`)
    assert.equal(layout.active, 15)
    assert.equal(layout.lastInView, true, 'the active tab is out of view')
    assert.equal(layout.firstInView, false, 'the tabs fit without scrolling: the case shows nothing')
    assert.ok(layout.narrowest >= 95, `tabs shrank below their minimum: ${layout.narrowest}`)

    // The wheel brings the first tab into view; a click on it makes it active.
    await app.wheel('.tab-strip', -10)
    await app.waitFor(`${strip} return inView(tabs[0])`)
    await app.clickOn('.tab:nth-child(1) .tab-name')
    await app.waitFor(`return window.__quenfel.store.activeTabId === window.__quenfel.store.tabs[0].id`)
    await pageOnScreen(app, 'the first tab')

    // A drag to the left scrolls the strip towards the last tabs, and the
    // tab it started on is not activated by it.
    await app.dragBy('.tab:nth-child(11) .tab-name', -600, 0)
    await app.waitFor(`${strip} return inView(tabs[15])`)
    assert.equal(await app.evaluate(`return String(window.__quenfel.store.activeTabId === window.__quenfel.store.tabs[0].id)`), 'true')
    await app.clickOn('.tab:nth-child(16) .tab-name')
    await app.waitFor(`return window.__quenfel.store.activeTabId === window.__quenfel.store.tabs[15].id`)

    // A tab activated while out of view is scrolled into it.
    await app.evaluate(`window.__quenfel.store.activeTabId = window.__quenfel.store.tabs[0].id; return 1`)
    await app.waitFor(`${strip} return inView(tabs[0])`)
  })
})

test('Edit puts the focus in the note box; the colour popover follows its selection and goes with it', async (t) => {
  const [pdf] = await copies([['viewer-pages.pdf']])
  const target = 'Line 2 of page 1: the quick brown fox jumps over the lazy dog.'
  writeOneHighlightNotes(pdf, { id: 'note01', page: 1, text: target, color: 'green' })
  await withApp(t, { args: [pdf], env }, async (app) => {
    await documentReady(app, pdf)
    await openSidebar(app)
    await app.clickOn('.sidebar-tabs button:nth-child(3)')
    await app.waitFor(`return Boolean(document.querySelector('.annot-item .ai-meta button'))`)
    await app.clickOn('.annot-item .ai-meta button')
    await app.waitFor(`return document.activeElement?.classList.contains('note-editor')`)
    await app.xdotool('type', '--delay', '20', 'typed at once')
    await app.waitFor(`return document.querySelector('.note-editor').value === 'typed at once'`)
    await app.clickOn('.annot-item .ai-meta button:nth-child(2)')

    // A line of page 1 selected by a drag across it.
    await viewSettled(app)
    const line = await app.evaluateJson(`${active}
      const span = [...ctrl.slots[0].textLayerDiv.querySelectorAll('span')].find((s) => s.textContent.startsWith('Line 5 of page 1'))
      span.id = 'picked-line'
      const r = span.getBoundingClientRect()
      return { width: r.width, height: r.height }`)
    await app.dragBy('#picked-line', line.width - 8, 0, { at: { x: 4, y: line.height / 2 } })
    await app.waitFor(`return Boolean(document.querySelector('.hl-pop'))`)
    const popTop = () => app.evaluate(`return String(document.querySelector('.hl-pop')?.getBoundingClientRect().top ?? 'gone')`)
    const before = { pop: Number(await popTop()), scroll: await scrollTopOf(app) }
    await app.wheel('.pv-scroll:not(.pv-behind)', 1)
    await scrolled(app, `(now) => now > ${before.scroll} + 20`, 'the wheel')
    // Once the scroll has come to rest (a wheel's scroll may be animated).
    const after = await app.evaluateJson(`${active}
      let last = -1
      for (let i = 0; i < 600 && host.scrollTop !== last; i++) {
        last = host.scrollTop
        await new Promise((r) => setTimeout(r, 50))
      }
      await new Promise((r) => requestAnimationFrame(r))
      return { scroll: host.scrollTop, pop: document.querySelector('.hl-pop').getBoundingClientRect().top }`)
    const moved = after.scroll - before.scroll
    assert.ok(Math.abs(before.pop - after.pop - moved) < 4, `the popover moved ${before.pop - after.pop} px as the page scrolled ${moved} px`)
    await app.wheel('.pv-scroll:not(.pv-behind)', 12)
    await app.waitFor(`return !document.querySelector('.hl-pop')`)
  })
})
