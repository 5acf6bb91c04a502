// The root component's action for a colour picked in the highlight popover.
//
//   addHighlight({ color, selection, tab, manager, controller, privacyAsked, askPrivacy, showToast })
//     color       "yellow" | "green" | "blue" | "pink"
//     selection   the TextSelection the popover was shown for, or null
//     tab         the active tab (the store's reactive entry), or null
//     manager     that tab's AnnotManager (side map annotManagers), or null
//     controller  that tab's ViewerController (side map controllers), or null
//     privacyAsked  Set of the tab ids already asked the private-mode question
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
//       manager: tab ? annotManagers.get(tab.id) : null,
//       controller: tab ? controllers.get(tab.id) : null,
//       privacyAsked, askPrivacy, showToast })
//   }
import { translate } from '../state/i18n.js'
import { errorText } from '../components/error-text.js'

export async function addHighlight({ color, selection, tab, manager, controller, privacyAsked, askPrivacy, showToast }) {
  if (!selection || !tab || !manager || !controller) return

  // The id goes in before the question shows, so a second pick while it is
  // open cannot ask again.
  if (tab.encrypted && !privacyAsked.has(tab.id)) {
    privacyAsked.add(tab.id)
    const notesOnly = await askPrivacy()
    tab.stripExcerpts = notesOnly
    manager.stripExcerpts = notesOnly
  }

  try {
    await manager.addFromSelection(selection, color)
  } catch (failure) {
    showToast(translate('app.annotSaveFail', { msg: errorText(failure) }))
    return
  }
  controller.clearSelection()
  showToast(translate('app.highlighted', { file: lastComponent(manager.sidecarLocation) }))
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

function lastComponent(path) {
  return path.slice(path.lastIndexOf('/') + 1)
}
