// Selection capture, anchor resolution and highlight painting for a
// ViewerController. Each function takes the controller it works for.
// (Placeholders until highlights land.)

export function onSelChange(ctrl) {}
export function clearSelection(ctrl) {}
export function setAnnotations(ctrl, list) {}
export function resolvedFor(ctrl, page) { return [] }
export function paintHighlights(ctrl, slot) {}
export function flashAnnotation(ctrl, id) { return false }
