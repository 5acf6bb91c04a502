// The document outline as a tree of nodes with resolved page numbers, and
// the rows it shows with some nodes collapsed.

// 1-based page of an outline item's destination, or null when the
// destination names nothing this document can place.
export async function resolveDestinationPage(doc, dest) {
  try {
    const explicit = typeof dest === 'string' ? await doc.getDestination(dest) : dest
    if (!Array.isArray(explicit) || explicit.length === 0 || !explicit[0]) return null
    return (await doc.getPageIndex(explicit[0])) + 1
  } catch {
    return null
  }
}

// Destinations are resolved one item after another, in document order.
export async function buildOutlineNodes(doc, items, depth = 0) {
  const nodes = []
  for (const item of items) {
    const page = await resolveDestinationPage(doc, item.dest)
    const children = item.items?.length ? await buildOutlineNodes(doc, item.items, depth + 1) : []
    nodes.push({ title: item.title ?? '', page, children, open: depth === 0, depth })
  }
  return nodes
}

// An outline that cannot be read is no outline.
export async function loadOutlineTree(doc) {
  let outline
  try {
    outline = await doc.getOutline()
  } catch {
    return []
  }
  if (!outline || outline.length === 0) return []
  return buildOutlineNodes(doc, outline, 0)
}

// Pre-order; a node's children follow it only while it is open.
export function visibleRows(tree) {
  const rows = []
  const walk = (nodes) => {
    for (const node of nodes) {
      rows.push(node)
      if (node.open && node.children.length > 0) walk(node.children)
    }
  }
  walk(tree)
  return rows
}

export function toggleMark(node) {
  if (node.children.length === 0) return ''
  return node.open ? '▾' : '▸'
}
