// Page module for the side panel's browser tests: one tab with a real
// document, viewer controller and annotation manager, registered the way the
// open flow registers them, and the real Sidebar component beside it.
import { createApp, nextTick } from 'vue'
import '/styles/main.css'
import '/styles/viewer.css'
import '/styles/sidebar.css'
import Sidebar from '/components/Sidebar.vue'
import { store, openDocuments, addTab } from '/state/store.js'
import { setLanguage } from '/state/i18n.js'
import { openPdf } from '/bridge/load-pdf.js'
import { OpenDocument } from '/features/open-document.js'
import { ViewerController } from '/viewer/controller.js'

export async function open(name, view) {
  setLanguage('en')
  store.settings.sidebarTab = view
  const host = document.getElementById('host')
  host.innerHTML = `
    <div class="app" style="height: 800px; width: 1200px">
      <div class="app-main">
        <div id="side" style="display: flex"></div>
        <div class="app-content"><div class="pv-scroll"></div></div>
      </div>
    </div>`
  const scroll = host.querySelector('.pv-scroll')
  const tab = addTab(name)
  scroll.dataset.tab = String(tab.id)
  const session = openPdf(name, () => null)
  const open = new OpenDocument({ session })
  openDocuments.set(tab.id, open)
  const { doc } = await session.opening
  open.doc = doc
  tab.numPages = doc.numPages
  const ctrl = new ViewerController(doc, scroll, () => 'light', session)
  open.controller = ctrl
  ctrl.onVisiblePage = (page) => { tab.currentPage = page }
  await ctrl.init()
  store.docTick += 1
  createApp(Sidebar).mount('#side')
  await nextTick()
  window.sidebarHost = { ctrl, tab, store }
  return { numPages: doc.numPages }
}
