// The side panel in a real engine: the outline resolved by PDF.js (explicit
// and named destinations), and thumbnails drawn by the intersection observer
// only near the visible part of a 500-page list.
import { existsSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const root = join(here, '..', '..')

async function openPanel(page, ctx, fixture, view) {
  if (!existsSync(join(ctx.fixtureDir, fixture))) {
    const { make } = await import(pathToFileURL(join(root, 'scripts', 'fixtures', 'sidebar.mjs')).href)
    await make(ctx.fixtureDir)
  }
  await page.setViewportSize({ width: 1280, height: 900 })
  const hostModule = `/@fs${join(here, 'sidebar-host.js')}`
  return page.evaluate(([url, name, v]) => import(url).then((m) => m.open(name, v)), [hostModule, fixture, view])
}

const outlineRows = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.outline-item')].map((row) => ({
      toggle: row.querySelector('.outline-toggle').textContent,
      title: row.querySelector('.ol-title').textContent,
      page: row.querySelector('.ol-page')?.textContent ?? null,
    })),
  )

export async function outlineResolvesExplicitAndNamedDestinations(page, ctx) {
  const { assert } = ctx
  await openPanel(page, ctx, 'sidebar-outline.pdf', 'outline')
  await page.waitForFunction(() => document.querySelectorAll('.outline-item').length > 0)
  assert.deepEqual(await outlineRows(page), [
    { toggle: '▾', title: 'Part 1', page: '1' },
    { toggle: '▸', title: 'Section 1.1', page: '1' },
    { toggle: '', title: 'Section 1.2', page: '2' },
    { toggle: '', title: 'Named part 3', page: '3' },
    { toggle: '', title: 'No target', page: null },
    { toggle: '', title: 'Missing name', page: null },
    { toggle: '', title: 'Part 4', page: '4' },
  ])
  await page.click('.outline-item:nth-child(2) .outline-toggle')
  const rows = await outlineRows(page)
  assert.deepEqual(rows[2], { toggle: '', title: 'Deep 1.1.1', page: '2' })

  // Going to a page puts its top at the top of the viewer.
  const placeOf = (n) =>
    page.evaluate((p) => {
      const { ctrl } = window.sidebarHost
      return { scrollTop: ctrl.scroll.scrollTop, top: Math.min(ctrl.slots[p - 1].top, ctrl.scroll.scrollHeight - ctrl.scroll.clientHeight) }
    }, n)
  await page.click('.outline-item:nth-child(5) .ol-title')
  const place = await placeOf(3)
  assert.ok(Math.abs(place.scrollTop - place.top) < 1 && place.scrollTop > 0, JSON.stringify(place))
  await page.click('.outline-item:nth-child(6) .ol-title')
  assert.equal((await placeOf(3)).scrollTop, place.scrollTop)
  await page.click('.outline-item:nth-child(1) .ol-title')
  assert.equal((await placeOf(1)).scrollTop, 0)
}

export async function outlineOfADocumentWithoutOneSaysSo(page, ctx) {
  const { assert } = ctx
  await openPanel(page, ctx, 'sidebar-long.pdf', 'outline')
  // The panel's own reading of the outline is done once a second one,
  // asked after it, is; then the panel has drawn what it found.
  await page.evaluate(async () => {
    const { loadOutlineTree } = await import('/features/sidebar/outline.js')
    await loadOutlineTree(window.sidebarHost.ctrl.session)
    await new Promise(requestAnimationFrame)
  })
  assert.equal(await page.textContent('.sidebar-body .annot-empty'), 'This document has no outline')
  assert.equal(await page.locator('.outline-item').count(), 0)
}

// Resolves once every cell within the list's drawing margin (200 px above
// and below the panel) holds its picture.
const nearCellsDrawn = (page) =>
  page.waitForFunction(() => {
    const body = document.querySelector('.sidebar-body').getBoundingClientRect()
    const near = [...document.querySelectorAll('.thumb')].filter((cell) => {
      const box = cell.getBoundingClientRect()
      return box.bottom >= body.top - 200 && box.top <= body.bottom + 200
    })
    return near.length > 0 && near.every((cell) => cell.querySelector('canvas'))
  })

const thumbState = (page) =>
  page.evaluate(() => {
    const cells = [...document.querySelectorAll('.thumb')]
    return {
      cells: cells.length,
      placeholders: document.querySelectorAll('.thumb .thumb-ph').length,
      drawn: cells.filter((c) => c.querySelector('canvas')).map((c) => Number(c.dataset.page)),
      current: cells.filter((c) => c.classList.contains('current')).map((c) => Number(c.dataset.page)),
    }
  })

export async function thumbnailsAreDrawnOnlyNearTheVisibleList(page, ctx) {
  const { assert } = ctx
  await openPanel(page, ctx, 'sidebar-long.pdf', 'thumbs')
  await nearCellsDrawn(page)
  let state = await thumbState(page)
  assert.equal(state.cells, 500)
  // An 800 px panel shows about five 170 px cells; the 200 px margin adds one or two.
  assert.ok(state.drawn.length >= 4 && state.drawn.length <= 8, JSON.stringify(state.drawn))
  assert.deepEqual(state.drawn, state.drawn.map((_, i) => i + 1))
  assert.equal(state.placeholders, 500 - state.drawn.length)
  assert.deepEqual(state.current, [1])

  const canvas = await page.evaluate(() => {
    const c = document.querySelector('.thumb[data-page="1"] canvas')
    const { data } = c.getContext('2d').getImageData(0, 0, c.width, c.height)
    let dark = 0
    for (let i = 0; i < data.length; i += 4) if (data[i] < 100) dark++
    return { width: c.width, height: c.height, cssWidth: c.style.width, dark }
  })
  assert.deepEqual([canvas.width, canvas.height, canvas.cssWidth], [220, 285, '110.16px'])
  assert.ok(canvas.dark > 500, 'the page text is drawn')

  // Scrolling the list to its end draws the last cells and none in between.
  await page.evaluate(() => {
    const body = document.querySelector('.sidebar-body')
    body.scrollTop = body.scrollHeight
  })
  await page.waitForFunction(() => document.querySelector('.thumb[data-page="500"] canvas'))
  await nearCellsDrawn(page)
  state = await thumbState(page)
  const late = state.drawn.filter((n) => n > 100)
  assert.ok(late.length >= 4 && late.length <= 8 && late.includes(500), JSON.stringify(late))
  assert.equal(state.drawn.filter((n) => n > 10 && n <= 100).length, 0)

  // The viewer's current page is marked, and a click on a cell goes there.
  await page.click('.thumb[data-page="498"]')
  await page.waitForFunction(() => document.querySelector('.thumb.current')?.dataset.page === '498')
  const top = await page.evaluate(() => {
    const { ctrl } = window.sidebarHost
    return [ctrl.scroll.scrollTop, ctrl.slots[497].top]
  })
  assert.ok(Math.abs(top[0] - top[1]) < 1, JSON.stringify(top))
}
