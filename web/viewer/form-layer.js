// The form layer laid over a drawn page, and the link service shared by a
// document's form layers.
// PDF.js's viewer module reads the library from globalThis.pdfjsLib when it
// loads, so the library is imported first.
import 'pdfjs-dist'
import { SimpleLinkService } from 'pdfjs-dist/web/pdf_viewer.mjs'

export function createLinkService() {
  return new SimpleLinkService()
}

// Builds the page's form layer. Never rejects; `isCurrent` answers whether
// the draw that asked is still the one allowed to change the page.
export async function renderFormLayer(ctrl, slot, viewport, isCurrent) {}
