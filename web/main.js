import { createApp } from 'vue'
import App from './components/App.vue'
import { streamIteratorPolyfill } from './bridge/stream-iterator-polyfill.js'
import { documentWorkers } from './bridge/document-worker.js'
import './styles/main.css'
import './styles/viewer.css'
import './styles/highlights.css'
import './styles/sidebar.css'
import './styles/search.css'
import './styles/forms.css'
import './styles/print.css'

streamIteratorPolyfill()
// The first document finds its worker started with the page.
documentWorkers.startSpare()
createApp(App).mount('#app')
