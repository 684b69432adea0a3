/*
 * Turns a move plan into a question for the user and carries out the answer. The launch step and
 * the menu action both take a plan from the mover and meet in offerMove, which gives way to a busy
 * line while the host reports a recording in hand.
 */
#include "main/move_offer.h"

#include "nudge/meeting_settings.h"

namespace parlune {

MoveOffer::MoveOffer(AppMoverServices services, Timers& timers, PreferencesStore& preferences,
                     std::optional<Url> origin, MoveOfferHost& host)
    : mover_(services),
      timers_(timers),
      preferences_(preferences),
      origin_(std::move(origin)),
      host_(host),
      bundle_(services.files.runningBundle()) {}

bool MoveOffer::outsideApplications() const { return bundle_ && needsMoveToApplications(*bundle_, origin_); }

void MoveOffer::moveToApplications() { offerMove(mover_.plan(origin_)); }

void MoveOffer::offerAtLaunch() {
  const AppMovePlan plan = mover_.plan(origin_);
  if (!shouldOfferMoveAtLaunch(plan, preferences_.boolForKey(MeetingKey::moveToApplicationsAsked))) return;
  // Stored before the question appears, so a launch that ends before the answer still counts as
  // asked.
  preferences_.setBool(true, MeetingKey::moveToApplicationsAsked);
  timers_.post(liveness_.guard([this, plan] { offerMove(plan); }));
}

void MoveOffer::tellBusy() { mover_.tell(appMoveBusyLine); }

void MoveOffer::offerMove(const AppMovePlan& plan) {
  const std::optional<AppMoveAlert> alert = appMoveAlert(plan);
  if (!alert) return;
  if (host_.moveBusy()) {
    tellBusy();
    return;
  }
  mover_.confirm(*alert, liveness_.guard([this, plan](bool confirmed) {
    if (!confirmed) return;
    // Checked a second time because a recording may have begun between the question and the
    // answer.
    if (host_.moveBusy()) {
      tellBusy();
      return;
    }
    // This kind of plan moves nothing: it reveals the original in the file manager and ends the
    // running copy.
    if (const auto* finder = std::get_if<AppMovePlan::Finder>(&plan.value)) {
      mover_.showInFinder(finder->original);
      host_.terminateApplication();
      return;
    }
    const auto* move = std::get_if<AppMovePlan::Move>(&plan.value);
    if (!move) return;
    switch (mover_.move(move->to, move->replacing)) {
      case AppMoveOutcome::moved:
        break;  // the application is ending
      case AppMoveOutcome::otherCopyRunning:
        mover_.tell(appMoveOtherCopyLine);
        break;
      case AppMoveOutcome::failed:
        // A failed move leads to a second question, whose yes reveals the running bundle.
        mover_.confirm(appMoveFailedAlert(), liveness_.guard([this](bool show) {
          if (show) mover_.showInFinder(bundle_);
        }));
        break;
    }
  }));
}

}  // namespace parlune
