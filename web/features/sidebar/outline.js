// The document outline as a tree of nodes with resolved page numbers, and
// the rows it shows with some nodes collapsed.

// A document that can no longer be read fails what asks it at once, with
// why; any other failure only means this item or outline leads nowhere.
function rethrowStopped(failure) {
  if (failure?.messageKey) throw failure
}

// 1-based page of an outline item's destination, or null when the
// destination names nothing this document can place. session: the
// document's session, which holds the document and whose watch every wait
// on its worker goes through.
export async function resolveDestinationPage(session, dest) {
  const { doc } = session
  try {
    const explicit = typeof dest === 'string' ? await session.watch(doc.getDestination(dest)) : dest
    if (!Array.isArray(explicit) || explicit.length === 0 || !explicit[0]) return null
    return (await session.watch(doc.getPageIndex(explicit[0]))) + 1
  } catch (failure) {
    rethrowStopped(failure)
    return null
  }
}

// Destinations are resolved one item after another, in document order.
export async function buildOutlineNodes(session, items, depth = 0) {
  const nodes = []
  for (const item of items) {
    const page = await resolveDestinationPage(session, item.dest)
    const children = item.items?.length ? await buildOutlineNodes(session, item.items, depth + 1) : []
    nodes.push({ title: item.title ?? '', page, children, open: depth === 0, depth })
  }
  return nodes
}

// An outline that cannot be read is no outline, unless the whole document
// can no longer be read.
export async function loadOutlineTree(session) {
  let outline
  try {
    outline = await session.watch(session.doc.getOutline())
  } catch (failure) {
    rethrowStopped(failure)
    return []
  }
  if (!outline || outline.length === 0) return []
  return buildOutlineNodes(session, outline, 0)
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
