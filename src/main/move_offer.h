#pragma once

// The offer to move the running copy into the Applications folder: once at
// launch, and whenever the user picks the menu row or the preferences
// button.

#include <optional>

#include "core/url.h"
#include "install/app_mover.h"
#include "platform/preferences.h"
#include "platform/timers.h"

namespace parlune {

// What the offer needs from the rest of the application.
struct MoveOfferHost {
  virtual ~MoveOfferHost() = default;
  // A recording is held, open, running, starting or sending.
  virtual bool moveBusy() const = 0;
  // Ends the application the normal way.
  virtual void terminateApplication() = 0;
};

class MoveOffer {
 public:
  // `origin`: the move origin (the service origin in account mode, else absent).
  MoveOffer(AppMoverServices services, Timers& timers, PreferencesStore& preferences, std::optional<Url> origin,
            MoveOfferHost& host);
  MoveOffer(const MoveOffer&) = delete;
  MoveOffer& operator=(const MoveOffer&) = delete;

  // Whether the menu and the preferences window offer the move.
  bool outsideApplications() const;
  // The menu row's and the preferences button's action.
  void moveToApplications();
  void offerMove(const AppMovePlan& plan);
  // The launch step: the automatic offer, at most once per user.
  void offerAtLaunch();

  AppMover& mover() { return mover_; }

 private:
  void tellBusy();

  AppMover mover_;
  Timers& timers_;
  PreferencesStore& preferences_;
  const std::optional<Url> origin_;
  MoveOfferHost& host_;
  std::optional<std::string> bundle_;
  Liveness liveness_;
};

}  // namespace parlune
