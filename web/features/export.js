// The whole document as one Markdown file: a title, a source line, every
// page's text with the outline entries as headings at their pages, and the
// highlights with their notes at the end.
//
//   exportMd({ showToast, tab?, openDocs?, backend?, t? }) -> Promise<void>
//       the root component's action for the active tab; shows "app.exported"
//       with the chosen file's name, nothing when the save dialog is
//       cancelled, "app.exportFail" when the export fails
//   buildMarkdownExport(session, fileName, annotations, { now?, t? }) -> Promise<string>
//   flatOutline(session) -> Promise<[{ title, page, depth }]> ordered by page
//   pageText(session, pageNumber) -> Promise<string>
// session: the document's session, which holds the document and whose watch
// every wait on its worker goes through.
import { getBackend } from '../bridge/backend.js'
import { lastPathSegment } from '../bridge/path-name.js'
import { resolveDestinationPage } from './sidebar/outline.js'
import { activeTab, openDocuments } from '../state/store.js'
import { translate } from '../state/i18n.js'
import { trimWhiteSpace } from '../annotations/text.js'
import { errorText } from '../state/error-text.js'

const pagesPerPause = 10
const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0))

const withoutPdfSuffix = (name) => name.replace(/\.pdf$/i, '')

export function exportFileName(tabName) {
  return withoutPdfSuffix(tabName) + '.md'
}

export async function flatOutline(session) {
  let outline
  try {
    outline = await session.watch(session.doc.getOutline())
  } catch (failure) {
    // A document that can no longer be read fails the export at once.
    if (failure?.messageKey) throw failure
    outline = null
  }
  if (!outline) return []
  const entries = []
  const walk = async (items, depth) => {
    for (const item of items) {
      // An entry that leads nowhere gives no heading; its children still may.
      const page = await resolveDestinationPage(session, item.dest)
      if (page !== null) entries.push({ title: item.title || '', page, depth })
      if (item.items?.length) await walk(item.items, depth + 1)
    }
  }
  await walk(outline, 0)
  // Array sort is stable: entries of one page keep their outline order.
  return entries.sort((a, b) => a.page - b.page)
}

export async function pageText(session, pageNumber) {
  // A document whose worker is stuck fails the export instead of holding it
  // up for ever.
  const page = await session.watch(session.doc.getPage(pageNumber))
  const content = await session.watch(page.getTextContent())
  let text = ''
  for (const item of content.items) {
    if (typeof item.str !== 'string') continue
    text += item.str
    if (item.hasEOL) text += '\n'
  }
  return trimWhiteSpace(text)
}

// Year-month-day hour:minute, always in UTC.
export function exportTimestamp(date) {
  return date.toISOString().slice(0, 16).replace('T', ' ')
}

function quoteExcerpt(excerpt) {
  return '> ' + excerpt.replace(/\r\n|\r|\n/g, '\n> ')
}

export async function buildMarkdownExport(session, fileName, annotations, { now = new Date(), t = translate } = {}) {
  const numPages = session.doc.numPages
  const lines = [
    '# ' + withoutPdfSuffix(fileName),
    '',
    `> ${t('ex.source')}: ${fileName} · ${t('ex.pages')}: ${numPages} · ${t('ex.exportedAt')}: ${exportTimestamp(now)}`,
    '',
  ]

  const outline = await flatOutline(session)
  let next = 0
  for (let p = 1; p <= numPages; p++) {
    while (next < outline.length && outline[next].page < p) next++
    for (; next < outline.length && outline[next].page === p; next++) {
      const { title, depth } = outline[next]
      lines.push('#'.repeat(Math.min(depth + 2, 6)) + ' ' + title, '')
    }
    lines.push(`<!-- ${t('ex.page', { n: p })} / p.${p} -->`)
    const text = await pageText(session, p)
    if (text !== '') lines.push(text, '')
    if (p % pagesPerPause === 0) await nextTask()
  }

  if (annotations.length > 0) {
    lines.push('## ' + t('ex.annotSection'), '')
    for (const annotation of annotations) {
      if (annotation.excerpt) lines.push(`${quoteExcerpt(annotation.excerpt)} (p.${annotation.anchor.page})`)
      if (annotation.note) lines.push(annotation.note)
      lines.push('')
    }
  }
  return lines.join('\n')
}

// Whether an export is under way, from its first page read to its file
// written.
let exporting = false

export async function exportMd({
  showToast,
  tab = activeTab(),
  openDocs = openDocuments,
  backend = getBackend(),
  t = translate,
}) {
  const openDoc = tab ? openDocs.get(tab.id) : null
  // One export at a time: a second click while the first is being built (a
  // long book takes many seconds before its save dialog) starts nothing.
  if (!openDoc?.doc || exporting) return
  exporting = true
  try {
    const annotations = openDoc.manager?.annotations ?? []
    const building = buildMarkdownExport(openDoc.session, tab.name, annotations, { t })
    showToast(t('app.exportPrep'), { until: building })
    const text = await building
    const dest = await backend.saveText(exportFileName(tab.name), text)
    if (dest) showToast(t('app.exported', { file: lastPathSegment(dest) }))
  } catch (failure) {
    showToast(t('app.exportFail', { msg: errorText(failure) }))
  } finally {
    exporting = false
  }
}
