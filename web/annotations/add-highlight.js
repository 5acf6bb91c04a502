// The root component's action for a colour picked in the highlight popover.
//
//   addHighlight({ color, selection, tab, manager, controller, privacyAsked, askPrivacy, showToast })
//     color       "yellow" | "green" | "blue" | "pink"
//     selection   the TextSelection the popover was shown for, or null
//     tab         the active tab (the store's reactive entry), or null
//     manager     that tab's AnnotManager (its open document's), or null
//     controller  that tab's ViewerController (its open document's), or null
//     privacyAsked  Map from the id of each tab already asked the private-mode
//                 question to the promise of its answer having been applied
//     askPrivacy  () => Promise<boolean>: shows the question, answers true for
//                 "notes only"; privacyQuestion(promptRef) makes one
//     showToast   (text) => void
//   Resolves when the highlight is written or its failure shown; never rejects.
//
// Wiring in App:
//   const askPrivacy = privacyQuestion(privacyPrompt)
//   function onPick(color) {
//     const tab = currentTab()
//     addHighlight({ color, selection: selection.value, tab,
//       manager: activeDocument()?.manager ?? null,
//       controller: activeController(),
//       privacyAsked, askPrivacy, showToast })
//   }
import { translate } from '../state/i18n.js'
import { errorText } from '../state/error-text.js'
import { lastPathSegment } from '../bridge/path-name.js'

export async function addHighlight({ color, selection, tab, manager, controller, privacyAsked, askPrivacy, showToast }) {
  if (!selection || !tab || !manager || !controller) return

  // The tab's answer goes in before the question shows, so a second pick
  // while it is open does not ask again: it waits for the same answer, and
  // nothing is written before the user has chosen how.
  if (tab.encrypted) {
    if (!privacyAsked.has(tab.id)) {
      privacyAsked.set(tab.id, askPrivacy().then((notesOnly) => {
        tab.stripExcerpts = notesOnly
        manager.stripExcerpts = notesOnly
      }))
    }
    await privacyAsked.get(tab.id)
  }

  try {
    await manager.addFromSelection(selection, color)
  } catch (failure) {
    showToast(translate('app.annotSaveFail', { msg: errorText(failure) }))
    return
  }
  controller.clearSelection()
  showToast(translate('app.highlighted', { file: lastPathSegment(manager.sidecarLocation) }))
}

// Shows the private-mode question through the root component's prompt ref
// ({resolve} while shown) and clears it once answered.
export function privacyQuestion(promptRef) {
  return () => new Promise((resolve) => {
    promptRef.value = {
      resolve(answer) {
        promptRef.value = null
        resolve(answer === true)
      },
    }
  })
}
