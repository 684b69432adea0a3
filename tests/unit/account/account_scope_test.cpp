/*
 * Tables of cases pin down how an account scope is read from JSON, how later messages are matched
 * against it, and which script text and page steps follow. The same scope value runs through it
 * all: Scope::from builds it, accepts filters messages with it, captureActionScript writes its
 * revision into a guard, and accountEntryStep chooses between taking a new scope and filtering.
 * The functions are called directly with plain values, so the tests share only the two IDs below
 * and can run in any order.
 */
#include "account/account_scope.h"

#include <gtest/gtest.h>

namespace parlune {
namespace {

// Two different accounts, one in lower case and one in upper case, so the tables cover both
// spellings and a mismatch between accounts.
const std::string idA = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string idB = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

using Scope = DesktopAccountScope;

// A revision must be a JSON number that is whole and not negative: 5.0 reads as 5, while 2.5, "3"
// and true are refused. The ready flag must be a real boolean, so 1 is refused. Only a ready entry
// needs a hyphenated UUID; an entry that is not ready keeps any string and treats a non-string
// account as absent.
TEST(AccountScope, ReadFromEntry) {
  struct Case {
    const char* name;
    Json entry;
    // No value means the whole entry is refused. That differs from a scope without an account,
    // which is a valid result while not ready.
    std::optional<Scope> scope;
  };
  const std::vector<Case> cases = {
      {"ready with uuid", {{"revision", 3}, {"ready", true}, {"accountID", idA}}, Scope{3, idA, true}},
      {"upper-case uuid kept as given", {{"revision", 0}, {"ready", true}, {"accountID", idB}}, Scope{0, idB, true}},
      {"ready without uuid", {{"revision", 3}, {"ready", true}, {"accountID", "abc"}}, std::nullopt},
      {"ready, uuid without hyphens",
       {{"revision", 3}, {"ready", true}, {"accountID", "0f8fad5bd9cb469fa16570867728950e"}},
       std::nullopt},
      {"ready, uuid with braces", {{"revision", 3}, {"ready", true}, {"accountID", "{" + idA + "}"}}, std::nullopt},
      {"ready, no account", {{"revision", 3}, {"ready", true}}, std::nullopt},
      {"ready, account a number", {{"revision", 3}, {"ready", true}, {"accountID", 12}}, std::nullopt},
      {"not ready, no account", {{"revision", 4}, {"ready", false}}, Scope{4, std::nullopt, false}},
      {"not ready keeps any string", {{"revision", 4}, {"ready", false}, {"accountID", "abc"}}, Scope{4, "abc", false}},
      {"not ready, account a number",
       {{"revision", 4}, {"ready", false}, {"accountID", 5}},
       Scope{4, std::nullopt, false}},
      {"integral float revision", {{"revision", 5.0}, {"ready", false}}, Scope{5, std::nullopt, false}},
      {"negative revision", {{"revision", -1}, {"ready", false}}, std::nullopt},
      {"fractional revision", {{"revision", 2.5}, {"ready", false}}, std::nullopt},
      {"string revision", {{"revision", "3"}, {"ready", false}}, std::nullopt},
      {"bool revision", {{"revision", true}, {"ready", false}}, std::nullopt},
      {"no revision", {{"ready", false}}, std::nullopt},
      {"number ready", {{"revision", 3}, {"ready", 1}}, std::nullopt},
      {"no ready", {{"revision", 3}, {"accountID", idA}}, std::nullopt},
      {"not an object", Json::array({3, true}), std::nullopt},
      {"string entry", Json("account"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Scope::from(c.entry), c.scope) << c.name;
}

// An entry passes only if the scope is ready, the revision is the same number and the account is
// the same string, letter case included. The entry needs no ready flag of its own. A missing or
// non-string account counts as absent and matches only a scope without one; an empty string is
// still a string, so it does not match.
TEST(AccountScope, Accepts) {
  const Scope ready{3, idA, true};
  // Scope::from refuses a ready entry without a UUID, so this scope is built by hand to reach the
  // comparison of absent accounts.
  const Scope readyNoID{3, std::nullopt, true};
  // Differs from the first scope only in the flag, so a refusal can come from nothing else.
  const Scope notReady{3, idA, false};
  struct Case {
    const char* name;
    Scope scope;
    Json entry;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"match", ready, {{"revision", 3}, {"accountID", idA}}, true},
      {"match with extra keys", ready, {{"revision", 3}, {"accountID", idA}, {"ready", true}}, true},
      {"other revision", ready, {{"revision", 4}, {"accountID", idA}}, false},
      {"revision as string", ready, {{"revision", "3"}, {"accountID", idA}}, false},
      {"revision as bool", ready, {{"revision", true}, {"accountID", idA}}, false},
      {"no revision", ready, {{"accountID", idA}}, false},
      {"other account", ready, {{"revision", 3}, {"accountID", idB}}, false},
      {"account in other case", ready, {{"revision", 3}, {"accountID", "0F8FAD5B-D9CB-469F-A165-70867728950E"}}, false},
      {"no account", ready, {{"revision", 3}}, false},
      {"account not a string", ready, {{"revision", 3}, {"accountID", 7}}, false},
      {"absent matches absent", readyNoID, {{"revision", 3}}, true},
      {"absent matches non-string", readyNoID, {{"revision", 3}, {"accountID", nullptr}}, true},
      {"absent refuses a string", readyNoID, {{"revision", 3}, {"accountID", ""}}, false},
      {"not ready accepts nothing", notReady, {{"revision", 3}, {"accountID", idA}}, false},
      {"entry not an object", ready, Json::array({3, idA}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.scope.accepts(c.entry), c.accepted) << c.name;
}

// With the first argument false the user counts as signed in whatever the scope says. With it
// true, a missing scope and one that is not ready both mean signed out.
TEST(AccountScope, SignedIn) {
  EXPECT_TRUE(userSignedIn(false, std::nullopt));
  EXPECT_TRUE(userSignedIn(false, Scope{1, std::nullopt, false}));
  EXPECT_FALSE(userSignedIn(true, std::nullopt));
  EXPECT_FALSE(userSignedIn(true, Scope{1, std::nullopt, false}));
  EXPECT_TRUE(userSignedIn(true, Scope{1, idA, true}));
}

// With the first flag false the action comes back unchanged, even when a ready scope is given.
// With it true, a false second flag or a missing or unready scope yields "void 0", which does
// nothing when run, instead of the bare action.
TEST(AccountGuard, WrapsOnlyWhenLoadedAndReady) {
  const std::optional<Scope> ready = Scope{2, idA, true};
  EXPECT_EQ(captureActionScript("x()", false, false, std::nullopt, 7), "x()");
  EXPECT_EQ(captureActionScript("x()", false, true, ready, 7), "x()");
  EXPECT_EQ(captureActionScript("x()", true, false, ready, 7), "void 0");
  EXPECT_EQ(captureActionScript("x()", true, true, std::nullopt, 7), "void 0");
  EXPECT_EQ(captureActionScript("x()", true, true, Scope{2, std::nullopt, false}, 7), "void 0");
  // The 7 comes from the last argument and the 2 from the scope's revision. If the page has no
  // account object, the optional chaining leaves s undefined, so the condition is false and the
  // action is skipped without an exception.
  EXPECT_EQ(captureActionScript("x()", true, true, ready, 7),
            "(() => { const s = window.parluneDesktopAccount?.snapshot(); if (window.parluneDesktopPage === 7 && "
            "s?.ready && s.revision === 2) { x() } })()");
}

TEST(AccountGuard, BothNumbersAreTestedBeforeTheAction) {
  // Read the script the way the page will: the action must sit inside the one
  // `if` block whose condition names this page load and this account revision,
  // and nothing before that block may run it.
  const std::string action = "window.dispatchEvent(new Event('parlune:pause-recording'))";
  struct Case {
    std::int64_t pageRevision, scopeRevision;
  };
  // The pair 7, 2 and its reverse would expose swapped numbers. Zero must be written out like any
  // other number, and 123456789012 does not fit in 32 bits, so the page number has to stay 64 bits
  // wide up to the text.
  const std::vector<Case> cases = {{0, 0}, {7, 2}, {2, 7}, {123456789012, 9}};
  for (const auto& c : cases) {
    std::string script = captureActionScript(action, true, true, Scope{c.scopeRevision, idA, true}, c.pageRevision);
    const std::string condition = "if (window.parluneDesktopPage === " + std::to_string(c.pageRevision) +
                                  " && s?.ready && s.revision === " + std::to_string(c.scopeRevision) + ") { ";
    auto at = script.find(condition);
    // Stops here on a miss, because the offsets below are computed from this position.
    ASSERT_NE(at, std::string::npos) << script;
    EXPECT_EQ(script.find(action), at + condition.size());
    // Searching from one character past the action's start finds a second copy, if there is one.
    EXPECT_EQ(script.find(action, at + condition.size() + 1), std::string::npos);
    // Before the condition only the snapshot is read.
    EXPECT_EQ(script.substr(0, at), "(() => { const s = window.parluneDesktopAccount?.snapshot(); ");
    EXPECT_EQ(script.substr(at + condition.size() + action.size()), " } })()");
  }
  // A script made for one page load or account revision differs from the one
  // for the next, so an old one cannot pass the new guard.
  auto a = captureActionScript(action, true, true, Scope{2, idA, true}, 7);
  EXPECT_NE(a, captureActionScript(action, true, true, Scope{2, idA, true}, 8));
  EXPECT_NE(a, captureActionScript(action, true, true, Scope{3, idA, true}, 7));
}

// This sets the variable that the guard compares with ===, so it must be written as a number: a
// quoted "42" would never equal 42.
TEST(AccountGuard, MarkPageScript) {
  EXPECT_EQ(markAccountPageScript(0), "window.parluneDesktopPage = 0");
  EXPECT_EQ(markAccountPageScript(42), "window.parluneDesktopPage = 42");
}

// The entry is first read as a scope, which gives sameScope or newScope. If that fails, the
// current scope's accepts decides between accepted and dropped. In the expected step, the first
// flag says the body has an account object, the second is set only by a signedOut that is
// literally true, and the last field holds a scope only for newScope.
TEST(AccountEntry, StepsForMessages) {
  const Scope ready{3, idA, true};
  const Scope signIn{2, std::nullopt, false};
  using O = AccountEntryOutcome;
  struct Case {
    const char* name;
    std::optional<Scope> current;
    Json body;
    AccountEntryStep step;
  };
  // Reads as exactly the ready scope above, so the first two rows differ only in whether that
  // scope is already current.
  const Json readyEntry = {{"revision", 3}, {"ready", true}, {"accountID", idA}};
  const std::vector<Case> cases = {
      {"same scope again", ready, {{"account", readyEntry}}, {true, false, O::sameScope, std::nullopt}},
      {"first scope", std::nullopt, {{"account", readyEntry}}, {true, false, O::newScope, ready}},
      {"revision moved",
       ready,
       {{"account", {{"revision", 4}, {"ready", true}, {"accountID", idA}}}},
       {true, false, O::newScope, Scope{4, idA, true}}},
      {"signed out",
       ready,
       {{"account", {{"revision", 5}, {"ready", false}, {"signedOut", true}}}},
       {true, true, O::newScope, Scope{5, std::nullopt, false}}},
      {"sign-in form",
       std::nullopt,
       {{"account", {{"revision", 2}, {"ready", false}}}},
       {true, false, O::newScope, signIn}},
      {"message under the scope",
       ready,
       {{"account", {{"revision", 3}, {"accountID", idA}}}, {"capture", "ended"}},
       {true, false, O::accepted, std::nullopt}},
      {"message under an old revision",
       ready,
       {{"account", {{"revision", 2}, {"accountID", idA}}}},
       {true, false, O::dropped, std::nullopt}},
      {"message under another account",
       ready,
       {{"account", {{"revision", 3}, {"accountID", idB}}}},
       {true, false, O::dropped, std::nullopt}},
      {"message while signing in", signIn, {{"account", {{"revision", 2}}}}, {true, false, O::dropped, std::nullopt}},
      {"message before any scope",
       std::nullopt,
       {{"account", {{"revision", 3}, {"accountID", idA}}}},
       {true, false, O::dropped, std::nullopt}},
      {"no account entry", ready, {{"capture", "ended"}}, {false, false, O::dropped, std::nullopt}},
      {"account entry a string", ready, {{"account", "3"}}, {false, false, O::dropped, std::nullopt}},
      {"signedOut not a bool",
       ready,
       {{"account", {{"revision", 3}, {"accountID", idA}, {"signedOut", 1}}}},
       {true, false, O::accepted, std::nullopt}},
      // "ready" that does not make a scope falls through to the filter.
      {"malformed ready, matching",
       ready,
       {{"account", {{"revision", 3}, {"ready", "yes"}, {"accountID", idA}}}},
       {true, false, O::accepted, std::nullopt}},
      {"ready without uuid, matching revision",
       ready,
       {{"account", {{"revision", 3}, {"ready", true}, {"accountID", "abc"}}}},
       {true, false, O::dropped, std::nullopt}},
      {"negative revision",
       ready,
       {{"account", {{"revision", -1}, {"ready", false}}}},
       {true, false, O::dropped, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(accountEntryStep(c.body, c.current), c.step) << c.name;
}

// Each of the five events is tried in both modes, because the same event leads to different steps.
// The expected sets are built by copying and extending one another, so the order of these lines
// matters.
TEST(AccountEntry, PageEvents) {
  using E = AccountPageEvent;
  AccountPageSteps none;
  AccountPageSteps reset;
  reset.resetAccountPage = true;
  AccountPageSteps resetRefresh = reset;
  resetRefresh.refreshCaptureUI = true;
  AccountPageSteps resetMark = resetRefresh;
  resetMark.markAccountPage = true;
  AccountPageSteps mark;
  mark.markAccountPage = true;
  AccountPageSteps localCommit;
  localCommit.invalidatePageRequests = true;
  localCommit.resetPageCapture = true;
  localCommit.closeNudge = true;
  // Same as a local commit except that a terminated page leaves the nudge open.
  AccountPageSteps localGone = localCommit;
  localGone.closeNudge = false;

  struct Case {
    E event;
    bool accountMode;
    AccountPageSteps steps;
  };
  const std::vector<Case> cases = {
      {E::navigationCommitted, true, resetRefresh},
      {E::navigationCommitted, false, localCommit},
      {E::committedLoadFailed, true, reset},
      {E::committedLoadFailed, false, none},
      {E::webContentTerminated, true, reset},
      {E::webContentTerminated, false, localGone},
      {E::loadFinished, true, mark},
      {E::loadFinished, false, none},
      {E::scopeChanged, true, resetMark},
      {E::scopeChanged, false, none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accountPageSteps(c.event, c.accountMode), c.steps)
        << static_cast<int>(c.event) << " account " << c.accountMode;
  }
}

}  // namespace
}  // namespace parlune
