/*
 * Ties what the controller sends to and accepts from the page to one account state and one page
 * load. A page message goes through accountEntryStep, which either yields a scope parsed by
 * DesktopAccountScope::from or checks the message against the current one with accepts. The scope
 * and page revision then feed captureActionScript, which builds the script text. Nothing here
 * keeps state: callers hold the scope and page number and carry out the returned steps.
 */
#include "account/account_scope.h"

namespace parlune {
namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool isUUIDString(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at indexes 8, 13, 18 and 23, so the last
    // group fills 24 to 35.
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? s[i] != '-' : !isHexDigit(s[i])) return false;
  }
  return true;
}

std::optional<DesktopAccountScope> DesktopAccountScope::from(const Json& entry) {
  auto revision = jsonInteger(entry, "revision");
  if (!revision || *revision < 0) return std::nullopt;
  auto ready = jsonBool(entry, "ready");
  if (!ready) return std::nullopt;
  auto accountID = jsonString(entry, "accountID");
  // A scope that is not ready keeps its accountID unchecked, so only ready scopes guarantee a
  // UUID.
  if (*ready && (!accountID || !isUUIDString(*accountID))) return std::nullopt;
  return DesktopAccountScope{*revision, accountID, *ready};
}

bool DesktopAccountScope::accepts(const Json& entry) const {
  if (!ready) return false;
  auto theirs = jsonInteger(entry, "revision");
  if (!theirs || *theirs != revision) return false;
  // Exact text comparison: the same UUID in another letter case does not match, although
  // isUUIDString takes both.
  return jsonString(entry, "accountID") == accountID;
}

bool userSignedIn(bool accountMode, const std::optional<DesktopAccountScope>& accountScope) {
  return !accountMode || (accountScope && accountScope->ready);
}

std::string markAccountPageScript(std::int64_t pageRevision) {
  return "window.parluneDesktopPage = " + std::to_string(pageRevision);
}

std::string captureActionScript(const std::string& action, bool accountMode, bool loaded,
                                const std::optional<DesktopAccountScope>& accountScope, std::int64_t pageRevision) {
  if (!accountMode) return action;
  if (!loaded || !accountScope || !accountScope->ready) return "void 0";
  // Both numbers are compared before the action can run: a script built for
  // one page load and account state does nothing in any other.
  return "(() => { const s = window.parluneDesktopAccount?.snapshot(); if (window.parluneDesktopPage === " +
         std::to_string(pageRevision) + " && s?.ready && s.revision === " + std::to_string(accountScope->revision) +
         ") { " + action + " } })()";
}

AccountEntryStep accountEntryStep(const Json& body, const std::optional<DesktopAccountScope>& accountScope) {
  AccountEntryStep step;
  const Json* entry = jsonMember(body, "account");
  const bool isDictionary = entry && entry->is_object();
  step.pageStarted = isDictionary;
  step.signedOut = isDictionary && jsonBool(*entry, "signedOut") == true;
  // A "ready" key marks an account-state message. If its scope does not parse, control falls
  // through to the ordinary check below.
  if (isDictionary && entry->contains("ready")) {
    if (auto scope = DesktopAccountScope::from(*entry)) {
      // Equality covers all three fields, so revision 4 followed by 5 for the same account is a
      // new scope.
      if (accountScope && *accountScope == *scope) {
        step.outcome = AccountEntryOutcome::sameScope;
      } else {
        step.outcome = AccountEntryOutcome::newScope;
        step.scope = scope;
      }
      return step;
    }
  }
  // The isDictionary test must precede the dereference, since entry is null when the body has no
  // account member.
  const bool passes = accountScope && accountScope->ready && isDictionary && accountScope->accepts(*entry);
  step.outcome = passes ? AccountEntryOutcome::accepted : AccountEntryOutcome::dropped;
  return step;
}

AccountPageSteps accountPageSteps(AccountPageEvent event, bool accountMode) {
  AccountPageSteps s;
  switch (event) {
    case AccountPageEvent::navigationCommitted:
      if (accountMode) {
        s.resetAccountPage = true;
        s.refreshCaptureUI = true;
      } else {
        s.invalidatePageRequests = true;
        s.resetPageCapture = true;
        s.closeNudge = true;
      }
      break;
    case AccountPageEvent::committedLoadFailed:
      // Outside account mode load failures are left to the local server's
      // health check.
      s.resetAccountPage = accountMode;
      break;
    case AccountPageEvent::webContentTerminated:
      if (accountMode) {
        s.resetAccountPage = true;
      } else {
        s.invalidatePageRequests = true;
        s.resetPageCapture = true;
      }
      break;
    case AccountPageEvent::loadFinished:
      s.markAccountPage = accountMode;
      break;
    case AccountPageEvent::scopeChanged:
      if (accountMode) {
        s.resetAccountPage = true;
        // The reset raises the page revision, so the page needs the new number or guarded actions
        // would do nothing.
        s.markAccountPage = true;
        s.refreshCaptureUI = true;
      }
      break;
  }
  return s;
}

}  // namespace parlune
