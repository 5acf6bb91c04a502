// Saving the active document, with the values typed into its form, as a copy
// the user names. The opened file is never changed.
//
//   saveFilledForm({ showToast, tab?, openDocs?, backend?, t? }) -> Promise<void>
//       shows "app.saved" with the chosen file's name, nothing when the save
//       dialog is cancelled, "app.saveFail" when saving fails
//   filledCopyName(tabName) -> the proposed file name
import { getBackend } from '../bridge/backend.js'
import { lastPathSegment } from '../bridge/path-name.js'
import { activeTab, openDocuments } from '../state/store.js'
import { translate } from '../state/i18n.js'
import { errorText } from '../state/error-text.js'

export function filledCopyName(tabName) {
  return tabName.replace(/\.pdf$/i, '') + '-filled.pdf'
}

export async function saveFilledForm({
  showToast,
  tab = activeTab(),
  openDocs = openDocuments,
  backend = getBackend(),
  t = translate,
}) {
  const ctrl = tab ? openDocs.get(tab.id)?.controller : null
  if (!ctrl) return
  try {
    const bytes = await ctrl.saveFilled()
    const dest = await backend.savePdf(filledCopyName(tab.name), bytes)
    if (dest) showToast(t('app.saved', { file: lastPathSegment(dest) }))
  } catch (failure) {
    showToast(t('app.saveFail', { msg: errorText(failure) }))
  }
}
