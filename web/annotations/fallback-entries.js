// The fallback copy holds what the reader wrote while the file beside the PDF
// could not be written. When that file has changed since (its owner, a sync
// tool), neither copy alone has every entry: the adjacent text stands, and
// each entry only the fallback copy holds follows it, its section as that
// copy has it, in that copy's order.
import { idsInSidecar, splitSections } from './sidecar.js'
import { trimWhiteSpace } from './text.js'

function headingId(section) {
  const [id] = idsInSidecar(section.header)
  return id ?? null
}

export function withFallbackEntries(adjacentText, fallbackText) {
  if (!trimWhiteSpace(adjacentText)) return fallbackText
  const held = new Set(splitSections(adjacentText).map(headingId))
  let text = adjacentText
  for (const section of splitSections(fallbackText)) {
    const id = headingId(section)
    if (id === null || held.has(id)) continue
    let block = fallbackText.slice(section.start, section.end)
    if (!block.endsWith('\n')) block += '\n'
    // One blank line between sections, as a new entry is appended.
    const separator = text.endsWith('\n\n') ? '' : text.endsWith('\n') ? '\n' : '\n\n'
    text += separator + block
  }
  return text
}
