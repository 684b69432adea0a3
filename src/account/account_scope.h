#pragma once

// The page's account state and the guard that binds every page action to one
// page load and one account state. Outside account mode all of this is inert:
// action scripts go to the page unguarded and page messages are not filtered.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace parlune {

// The account state the page reports in the "account" entry of its messages.
struct DesktopAccountScope {
  std::int64_t revision = 0;             // the page's counter of account states, never negative
  std::optional<std::string> accountID;  // a UUID whenever `ready` is true
  bool ready = false;                    // an account is signed in and the page's account layer is usable

  // Reads a scope from the page's account entry; absent when "revision" is
  // not a non-negative integer, "ready" is not a Boolean, or a ready scope
  // lacks a UUID "accountID".
  static std::optional<DesktopAccountScope> from(const Json& entry);

  // Whether a message or reply that carries `entry` as its account entry was
  // sent under this scope: this scope is ready, the revision matches and the
  // account identifiers match (absent equals only absent).
  bool accepts(const Json& entry) const;

  bool operator==(const DesktopAccountScope&) const = default;
};

// The standard 8-4-4-4-12 hexadecimal text form of a UUID, either letter case.
bool isUUIDString(const std::string& s);

// The user counts as signed in when account mode is off, or the scope is
// present and ready.
bool userSignedIn(bool accountMode, const std::optional<DesktopAccountScope>& accountScope);

// Tells the page its load number: "window.parluneDesktopPage = <revision>".
std::string markAccountPageScript(std::int64_t pageRevision);

// Wraps a page action in the account guard. Outside account mode the action
// is returned unchanged. In account mode, once the page has loaded and the
// scope is ready, the action runs only while the page still carries
// `pageRevision` and its account layer is ready at the scope's revision;
// otherwise the result is "void 0", a script that does nothing.
std::string captureActionScript(const std::string& action, bool accountMode, bool loaded,
                                const std::optional<DesktopAccountScope>& accountScope, std::int64_t pageRevision);

// --- The account entry of a page message (account mode only) ---------------------

enum class AccountEntryOutcome {
  sameScope,  // an account-state message equal to the current scope: nothing happens
  newScope,   // an account-state message with a different scope: reset, adopt `scope`, mark the page
  accepted,   // any other message sent under the current ready scope: handle its other entries
  dropped,    // anything else: drop silently
};

struct AccountEntryStep {
  bool pageStarted = false;  // the body carries an account dictionary: tell the load watchdog
  bool signedOut = false;    // the account dictionary's "signedOut" is the Boolean true
  AccountEntryOutcome outcome = AccountEntryOutcome::dropped;
  std::optional<DesktopAccountScope> scope;  // the new scope, for `newScope`

  bool operator==(const AccountEntryStep&) const = default;
};

// Reads the "account" entry of a page message body against the current scope.
AccountEntryStep accountEntryStep(const Json& body, const std::optional<DesktopAccountScope>& accountScope);

// --- Resets on page events ----------------------------------------------------------

enum class AccountPageEvent {
  navigationCommitted,   // a main-frame navigation committed
  committedLoadFailed,   // a load failed after it committed
  webContentTerminated,  // the web content process ended
  loadFinished,          // a load finished
  scopeChanged,          // an account-state message reported a different scope
};

// What the controller runs for a page event, in this order: the account reset
// (which itself invalidates page requests and resets the page capture) or,
// outside account mode, the invalidation and capture reset alone; then the
// nudge close, the page mark and the capture UI refresh.
struct AccountPageSteps {
  bool resetAccountPage = false;
  bool invalidatePageRequests = false;
  bool resetPageCapture = false;
  bool closeNudge = false;
  bool markAccountPage = false;
  bool refreshCaptureUI = false;

  bool operator==(const AccountPageSteps&) const = default;
};

AccountPageSteps accountPageSteps(AccountPageEvent event, bool accountMode);

// The steps of resetAccountPage(), in the order they run.
enum class AccountResetStep {
  invalidatePageRequests,  // cancel sign-in in flight, raise pageRevision, clear capture reads
  forgetAccountScope,      // accountScope becomes absent
  forgetCheckoutFrames,    // payment frames seen on this page
  resetWeeklyFocus,        // and hide its menu item
  updateStatusIcon,
  resetPageCapture,     // preroll, capture flags, far-end detector, native microphone
  clearAccountCapture,  // capture known, no-plan, plan-ended, cannot-record, take link, re-arm, status
  dropPendingStarts,    // pending automatic start and pending meeting start
  resetMeetingEnd,      // meeting end state reset and nudge closed
};

inline constexpr std::array<AccountResetStep, 9> resetAccountPageSteps = {
    AccountResetStep::invalidatePageRequests, AccountResetStep::forgetAccountScope,
    AccountResetStep::forgetCheckoutFrames,   AccountResetStep::resetWeeklyFocus,
    AccountResetStep::updateStatusIcon,       AccountResetStep::resetPageCapture,
    AccountResetStep::clearAccountCapture,    AccountResetStep::dropPendingStarts,
    AccountResetStep::resetMeetingEnd,
};

}  // namespace parlune
