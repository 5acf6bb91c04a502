// One document tab's page view: a single column of pages inside the tab's
// scroll host, its zoom and fit, the render window and the reading position.
import * as highlights from './highlights.js'
import { createLinkService, renderFormLayer, saveFilled } from './form-layer.js'
import {
  anchorAt,
  anchorTop,
  clampScale,
  columnLayout,
  currentPageAt,
  fitScale,
  pagesInView,
  positionIn,
  quadScrollTop,
  renderWindow,
  sizeDiffers,
  zoomRedrawDelay,
} from './layout.js'
import * as render from './render.js'
import { followTextSelection } from './text-selection.js'
import { dropPreparedCopy, openCopy, prepareCopy } from '../bridge/document-copy.js'
import { watched } from '../bridge/worker-watch.js'

export { maxPixelRatio, pageElementOf, pageGap, renderMargin, round2, roundQuad } from './layout.js'

// How long the view must rest after a scroll before its place is reported:
// the place is then saved within about a second of the reader stopping.
export const scrollRestDelay = 600

export class ViewerController {
  // session: the document's session, through which every wait on its worker
  // goes. The view only borrows the document and its session: their owner
  // (the open document) ends them.
  constructor(doc, scroll, theme, session) {
    this.doc = doc
    this.session = session
    this.scroll = scroll
    this.theme = theme
    this.numPages = doc.numPages
    this.scale = 1
    this.fitMode = 'width'
    this.darkPdf = 'off'
    this.slots = []
    this.area = document.createElement('div')
    this.baseViewports = []
    this.destroyed = false
    this.scrollRaf = 0
    this.zoomDebounce = 0
    this.annotations = []
    this.resolvedQuads = new Map()
    // The latest setAnnotations run, until which highlight places are not
    // known.
    this.annotationRun = null
    this.linkService = createLinkService()
    this.formsDirty = false
    this.fitPending = false
    // The saved place, from opening until it is applied: 'awaiting' while
    // the owner looks for it, 'pending' once found but not yet applicable
    // (the host is hidden and reads no scroll), 'applied' once the view is
    // there or there was none. Until then the view shows page 1, which must
    // not be recorded over the saved place.
    this.restoreState = 'awaiting'
    this.pendingPosition = null
    this.targetShown = false
    // The last scrollToPage: its page and the scroll offset it gave.
    this.lastJump = null
    // The reading position at the last look while the host was shown: a
    // hidden host has no size and reads scroll 0, which is no one's place.
    this.shownPosition = null
    this.scrollRest = 0
    // Whether a page has been drawn yet, the last stage of an open.
    this.firstPageShown = false
    // How many page boxes, from the first, are in the page yet.
    this.boxesIn = 0
    this.onVisiblePage = () => {}
    this.onSelection = () => {}
    this.onFormsDirty = () => {}
    // Called once the view has rested scrollRestDelay ms after a scroll.
    this.onScrollRest = () => {}

    this.onScroll = this.onScroll.bind(this)
    this.onSelChange = this.onSelChange.bind(this)

    this.area.className = 'pv-canvas-area'
    scroll.append(this.area)
    scroll.addEventListener('scroll', this.onScroll)
    // Text layers place their selection ends before the selection is read.
    followTextSelection(document)
    document.addEventListener('selectionchange', this.onSelChange)
  }

  async init() {
    const first = await watched(this.session, this.doc.getPage(1))
    if (this.destroyed) return
    const { width, height } = first.getViewport({ scale: 1 })
    for (let i = 0; i < this.numPages; i++) this.baseViewports.push({ width, height })
    this.applyFit()
    // A tab opened behind the active one has a host without size: a fit
    // measured there would clamp to the smallest zoom. Its fit and any
    // position asked of it wait until the host is first shown.
    this.fitPending = this.scroll.clientWidth === 0
    this.buildSlots(first)
    // Page 1 is the page in view of a document just opened. Only the boxes
    // of the pages around it go in before it is drawn: styling and laying
    // out the boxes of a long document takes a while (2,000 boxes about 50
    // ms), which would otherwise hold up page 1. The rest go in once it is
    // drawn, or as soon as the view reaches past them.
    if (this.fitPending) {
      this.putInAllBoxes()
    } else {
      this.putInBoxes(this.visibleRange()[1] + 1)
      const putInRest = () => this.putInAllBoxes()
      this.drawInView(0).then(putInRest, putInRest)
    }
    this.update()
  }

  // Called when the tab becomes the active one.
  shown() {
    if (this.destroyed || this.isHidden()) return
    if (!this.fitPending && !this.pendingPosition) return
    if (this.fitPending) {
      this.fitPending = false
      if (this.fitMode !== 'manual') {
        this.applyFit()
        this.relayout()
        this.invalidateRendered()
      }
    }
    const position = this.pendingPosition
    this.pendingPosition = null
    if (position) this.restorePosition(position)
    this.update()
    this.onVisiblePage(this.currentPage())
  }

  buildSlots(firstPage) {
    const { tops, total } = columnLayout(this.baseViewports.map((v) => v.height * this.scale))
    for (let i = 0; i < this.numPages; i++) {
      const el = document.createElement('div')
      el.className = 'pv-page'
      el.setAttribute('data-page', String(i + 1))
      const height = this.baseViewports[i].height * this.scale
      el.style.top = `${tops[i]}px`
      el.style.height = `${height}px`
      this.slots.push({
        el,
        canvas: null,
        textLayerDiv: null,
        hlLayer: null,
        page: i === 0 ? firstPage : null,
        rendered: false,
        rendering: false,
        renderTask: null,
        height,
        top: tops[i],
        hasImages: null,
        textIndex: null,
        textItems: null,
        drawNumber: 0,
      })
    }
    this.sizeArea(total)
  }

  // Puts the boxes of the pages before `end` in the page, in order after
  // those already in.
  putInBoxes(end) {
    if (end <= this.boxesIn) return
    const boxes = document.createDocumentFragment()
    for (const slot of this.slots.slice(this.boxesIn, end)) boxes.append(slot.el)
    this.area.append(boxes)
    this.boxesIn = end
  }

  putInAllBoxes() {
    if (!this.destroyed) this.putInBoxes(this.slots.length)
  }

  // A page's own size, once known, replaces the estimate its box was laid
  // out with. The view keeps showing what it showed: the boxes above it
  // growing or shrinking would otherwise carry the reader's place (a jump's
  // target, a restored place) up or down the document.
  takeOwnSize(i, own) {
    if (!sizeDiffers(own, this.baseViewports[i])) return
    const anchor = this.isHidden() ? null : anchorAt(this.slots, this.scroll.scrollTop)
    const jumped = this.jumpStillInView()
    this.baseViewports[i] = { width: own.width, height: own.height }
    this.relayout()
    if (!anchor) return
    // A box below the view changes nothing in it; leaving the offset alone
    // then lets a scroll under way (a key's, animated) go on.
    const top = anchorTop(this.slots, anchor)
    if (Math.abs(top - this.scroll.scrollTop) < 0.5) return
    this.scroll.scrollTop = top
    if (jumped) this.lastJump.scrollTop = this.scroll.scrollTop
  }

  relayout() {
    if (this.slots.length === 0) return
    const { tops, total } = columnLayout(this.baseViewports.map((v) => v.height * this.scale))
    this.slots.forEach((slot, i) => {
      slot.height = this.baseViewports[i].height * this.scale
      slot.top = tops[i]
      slot.el.style.top = `${slot.top}px`
      slot.el.style.height = `${slot.height}px`
    })
    this.sizeArea(total)
  }

  // Every page box is as wide as page 1 at the current scale.
  sizeArea(totalHeight) {
    this.area.style.height = `${totalHeight}px`
    this.area.style.width = `${this.baseViewports[0].width * this.scale}px`
  }

  applyFit() {
    this.scale = fitScale(
      this.fitMode,
      this.scroll.clientWidth,
      this.scroll.clientHeight,
      this.baseViewports[0],
      this.scale,
    )
  }

  setZoom(zoom) {
    // Zoom keys can reach the controller before page 1 has been measured;
    // there is nothing to lay out yet.
    if (this.slots.length === 0) return
    const page = this.currentPage()
    if (typeof zoom === 'number') {
      this.fitMode = 'manual'
      this.scale = clampScale(zoom)
    } else {
      this.fitMode = zoom
      this.applyFit()
    }
    this.relayout()
    this.invalidateRendered()
    this.scrollToPage(page)
    clearTimeout(this.zoomDebounce)
    this.zoomDebounce = setTimeout(() => {
      this.zoomDebounce = 0
      this.update()
    }, zoomRedrawDelay)
  }

  currentPage() {
    return currentPageAt(this.slots, this.scroll.scrollTop, this.scroll.clientHeight)
  }

  scrollToPage(page, ratio = 0) {
    const slot = this.slots[page - 1]
    if (!slot) return
    this.scroll.scrollTop = slot.top + slot.height * ratio
    this.lastJump = { page, scrollTop: this.scroll.scrollTop }
    this.rememberShownPosition()
  }

  // The page a page key turns from: the one the last jump went to while the
  // view is still where that jump put it (the current page is reported a
  // frame later), else the current page.
  pageToTurnFrom() {
    return this.jumpStillInView() ? this.lastJump.page : this.currentPage()
  }

  jumpStillInView() {
    return this.lastJump !== null && Math.abs(this.scroll.scrollTop - this.lastJump.scrollTop) < 2
  }

  scrollToQuad(page, quad) {
    const slot = this.slots[page - 1]
    if (!slot) return
    const baseHeight = this.baseViewports[page - 1].height
    this.scroll.scrollTop = quadScrollTop(slot, baseHeight, quad, this.scale, this.scroll.clientHeight)
    this.rememberShownPosition()
  }

  // However many scroll events arrive within one frame, one update runs.
  onScroll() {
    // Taken at once: the tab may be hidden before the frame comes.
    this.rememberShownPosition()
    clearTimeout(this.scrollRest)
    this.scrollRest = setTimeout(() => {
      this.scrollRest = 0
      if (!this.destroyed) this.onScrollRest()
    }, scrollRestDelay)
    if (this.scrollRaf) return
    this.scrollRaf = requestAnimationFrame(() => {
      this.scrollRaf = 0
      if (this.destroyed) return
      this.update()
      this.onVisiblePage(this.currentPage())
    })
  }

  getPosition() {
    if (this.pendingPosition) return this.pendingPosition
    if (this.isHidden() && this.shownPosition) return this.shownPosition
    return positionIn(this.slots, this.currentPage(), this.scroll.scrollTop)
  }

  // A tab that is not shown has its host laid out with no size.
  isHidden() {
    return this.scroll.clientWidth === 0 || this.scroll.clientHeight === 0
  }

  rememberShownPosition() {
    if (this.isHidden() || this.slots.length === 0) return
    this.shownPosition = positionIn(this.slots, this.currentPage(), this.scroll.scrollTop)
  }

  // The saved place has been applied, or there was none to apply: the
  // view's position counts from now on.
  get positionSettled() {
    return this.restoreState === 'applied'
  }

  // A hidden host cannot scroll: the place waits until the tab is shown.
  // Once a link's target has been shown, a saved place found late (by the
  // file's hash) no longer moves the view.
  restorePosition(position) {
    if (this.targetShown) return
    if (this.fitPending || this.isHidden()) {
      this.pendingPosition = position
      this.restoreState = 'pending'
      return
    }
    this.scrollToPage(position.page, position.ratio)
    this.restoreState = 'applied'
  }

  // A link's target is in view: it, not a saved place, is where the view is.
  keepTargetPlace() {
    this.targetShown = true
    this.pendingPosition = null
    this.restoreState = 'applied'
  }

  // The owner found no saved place; a place found before stays as it is.
  settlePosition() {
    if (this.restoreState === 'awaiting') this.restoreState = 'applied'
  }

  visibleRange() {
    const top = this.scroll.scrollTop
    return renderWindow(this.slots, top, top + this.scroll.clientHeight)
  }

  pagesInView() {
    const top = this.scroll.scrollTop
    return pagesInView(this.slots, top, top + this.scroll.clientHeight)
  }

  // The pages in view are drawn first, the rest of the render window once
  // none of them is still being drawn: pages drawn together share the
  // worker and the page's thread, so the page the reader looks at (the
  // first page of a document just opened) would otherwise take several
  // times as long to appear.
  update() {
    if (this.destroyed) return
    const [first, last] = this.visibleRange()
    if (last >= this.boxesIn) this.putInAllBoxes()
    const [viewFirst, viewLast] = this.pagesInView()
    // Once the document can no longer be read, no page can be drawn again,
    // so none is taken down: the pages already drawn keep their pictures.
    const canDraw = !render.documentStopped(this)
    this.slots.forEach((slot, i) => {
      const inside = i >= first && i <= last
      // A page invalidated by a zoom holds its stretched canvas until it is
      // drawn again, or released like any other.
      const holding = slot.rendered || slot.rendering || slot.canvas !== null
      if (!inside && holding && canDraw) this.releasePage(slot)
      const inView = i >= viewFirst && i <= viewLast
      if (inView && canDraw && !slot.rendered && !slot.rendering) this.drawInView(i)
    })
    this.drawAroundView()
  }

  // A page in view is drawn first; the rest of the render window follows.
  drawInView(i) {
    return this.renderPage(i).then(() => this.drawAroundView())
  }

  drawAroundView() {
    if (this.destroyed || render.documentStopped(this)) return
    const [first, last] = this.visibleRange()
    const [viewFirst, viewLast] = this.pagesInView()
    for (let i = viewFirst; i <= viewLast; i++) if (this.slots[i].rendering) return
    for (let i = first; i <= last; i++) {
      const slot = this.slots[i]
      if ((i < viewFirst || i > viewLast) && !slot.rendered && !slot.rendering) this.renderPage(i)
    }
  }

  destroy() {
    this.destroyed = true
    clearTimeout(this.scrollRest)
    this.scroll.removeEventListener('scroll', this.onScroll)
    document.removeEventListener('selectionchange', this.onSelChange)
    for (const slot of this.slots) this.releasePage(slot)
    this.area.remove()
  }

  // Drawing (render.js)
  renderPage(i) {
    return render.renderPage(this, i)
  }

  setDarkPdf(mode) {
    render.setDarkPdf(this, mode)
  }

  invalidateRendered() {
    if (this.slots.length === 0) return
    render.invalidateRendered(this)
  }

  releasePage(slot) {
    render.releasePage(slot)
  }

  pageHasImages(page) {
    return render.pageHasImages(page)
  }

  getPageIndex(page) {
    return render.getPageIndex(this, page)
  }

  // A copy of the document on a second worker (its session), for reading
  // page texts beside the document's own worker; null when there is none.
  openCopy() {
    return this.destroyed ? null : openCopy(this.session)
  }

  // A search about to start (the find box open) that would read this
  // document through a copy has the copy's worker started while the user
  // types; the box drops it when it closes.
  prepareCopy(unreadFrom) {
    if (!this.destroyed && this.pagesWithoutText() >= unreadFrom) prepareCopy(this.session)
  }

  dropPreparedCopy() {
    dropPreparedCopy()
  }

  pagesWithoutText() {
    return this.slots.filter((slot) => !slot.textIndex).length
  }

  getPageIndexFrom(copy, page) {
    return render.getPageIndex(this, page, copy)
  }

  quadsForCharRange(page, range) {
    return render.quadsForCharRange(this, page, range)
  }

  // Forms (form-layer.js)
  renderFormLayer(slot, viewport, isCurrent) {
    return renderFormLayer(this, slot, viewport, isCurrent)
  }

  saveFilled() {
    return saveFilled(this)
  }

  // Selection and highlights (highlights.js)
  onSelChange() {
    return highlights.onSelChange(this)
  }

  clearSelection() {
    return highlights.clearSelection(this)
  }

  setAnnotations(list) {
    this.annotationRun = highlights.setAnnotations(this, list)
    return this.annotationRun
  }

  placeOf(id) {
    return highlights.placeOf(this, id)
  }

  resolveAnchor(annotation) {
    return highlights.resolveAnchor(this, annotation)
  }

  resolvedFor(id) {
    return highlights.resolvedFor(this, id)
  }

  paintHighlights(page) {
    return highlights.paintHighlights(this, page)
  }

  flashAnnotation(id) {
    return highlights.flashAnnotation(this, id)
  }
}
