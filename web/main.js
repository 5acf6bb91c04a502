import { createApp } from 'vue'
import App from './components/App.vue'
import { streamIteratorPolyfill } from './bridge/stream-iterator-polyfill.js'
import './styles/main.css'

streamIteratorPolyfill()
createApp(App).mount('#app')
