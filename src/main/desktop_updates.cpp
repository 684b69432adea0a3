// The hand-over of a manual update check to the hosted workspace page, which
// updates itself.
#include "main/parlune_desktop.h"

namespace parlune {

// The window comes forward first, whatever the outcome. After that nothing happens unless a page
// is loaded and its address belongs to the service, so the scripts below don't run in some other
// document. A signed-out user gets the sheet instead of the check, and the sign-in form stays as
// it is.
void ParluneDesktop::checkWorkspaceUpdates() {
  showWindow();
  if (!page_.loaded() || !config.service.contains(platform.web.url())) return;
  if (!signedIn()) {
    platform.window.showSheet("Finish signing in before checking updates",
                              "Sign in to your Parlune account, then check for workspace updates again. Your sign-in "
                              "form will stay open.");
    return;
  }
  platform.web.evaluate("document.documentElement.hasAttribute('data-parlune-workspace-updates')",
                        liveness.guard([this](const ScriptOutcome& outcome) {
                          // The type is tested before get<bool>(), so a failed script or an answer
                          // of another type ends in the sheet, just like false.
                          if (outcome.ok && outcome.value.is_boolean() && outcome.value.get<bool>()) {
                            platform.web.evaluate("window.dispatchEvent(new Event('parlune:check-workspace-update'))");
                            return;
                          }
                          platform.window.showSheet(
                              "Save your work before updating",
                              "This workspace predates safe update checks. Finish and save recordings, uploads and "
                              "edits, then reopen the workspace from Parlune\u2019s website.");
                        }));
}

}  // namespace parlune
