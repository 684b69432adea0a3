// The capture request channel on the controller: the status read in account
// mode through the page's account client, its guards against answers for
// another page load or account state, and the local server transport.

#include <gtest/gtest.h>

#include "main/recording_capture_connection.h"
#include "recording_fixture.h"

namespace parlune::testing {
namespace {

// Builds what the page's account client hands back: the value wrapped with the revision and
// account it was read for. The defaults match the fixture's `signIn(1)`, so a plain call makes an
// acceptable answer and changing one argument makes one that must be refused.
ScriptOutcome envelope(const Json& value, std::int64_t revision = 1, const std::string& account = accountID) {
  return ScriptOutcome{true, Json{{"revision", revision}, {"accountId", account}, {"value", value}}, {}};
}

// Starts each test in account mode, signed in at account revision 1.
class CaptureRequestTest : public RecordingTest {
 protected:
  void SetUp() override {
    launch(true);
    signIn(1);
  }
};

TEST_F(CaptureRequestTest, AStatusReadCallsThePageClientWithItsFiveArguments) {
  desktop->poll(StatusRead::thenInspect);
  ASSERT_EQ(sim.web.waitingCalls(), 1u);
  const auto calls = sim.trace.ofKind("pageCall");
  ASSERT_FALSE(calls.empty());
  // `revision` names the account state and `page` names the page load. They are separate guards,
  // since a page can reload without a new account state and the account can change without a
  // reload.
  EXPECT_EQ(calls.back().fields["arguments"], (Json{{"path", "capture"},
                                                    {"method", "GET"},
                                                    {"body", nullptr},
                                                    {"revision", 1},
                                                    {"page", desktop->page().revision()}}));
  EXPECT_TRUE(desktop->capture().capturePolling);

  desktop->poll(StatusRead::only);  // the read in flight serves
  EXPECT_EQ(sim.web.waitingCalls(), 1u);

  // The answer takes effect through the loop, so the drain has to come before the checks.
  ASSERT_TRUE(sim.web.answerCall("capture", envelope(Json{{"no_plan", true}, {"plan_end", "free"}, {"waiting", 2}})));
  sim.loop.drain();
  EXPECT_FALSE(desktop->capture().capturePolling);
  EXPECT_TRUE(desktop->capture().captureKnown);
  EXPECT_TRUE(desktop->capture().captureNoPlan);
  EXPECT_EQ(desktop->capture().capturePlanEnded, "free");
  auto waiting = lastMenuEntry(MenuBarCommand::waiting);
  ASSERT_TRUE(waiting);
  EXPECT_EQ((*waiting)["title"], "2 recordings waiting to send");
}

TEST_F(CaptureRequestTest, EnvelopesOfAnotherAccountOrRevisionMakeTheStatusUnknownButKeepIt) {
  // A good answer comes first, so there is a status that the refused answers below could wrongly
  // replace.
  desktop->poll(StatusRead::only);
  ASSERT_TRUE(sim.web.answerCall("capture", envelope(Json{{"no_plan", true}})));
  sim.loop.drain();
  ASSERT_TRUE(desktop->capture().captureKnown && desktop->capture().captureNoPlan);

  struct Case {
    const char* name;
    ScriptOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"another revision", envelope(Json{{"offline", true}}, 2)},
      {"another account", envelope(Json{{"offline", true}}, 1, otherAccountID)},
      {"no account", ScriptOutcome{true, Json{{"revision", 1}, {"value", Json{{"offline", true}}}}, {}}},
      {"a value that is not a dictionary", envelope(Json::array({1}))},
      {"no envelope", ScriptOutcome{true, Json{{"offline", true}}, {}}},
      {"the script threw", ScriptOutcome{false, Json(), "Page changed"}},
  };
  for (const Case& c : cases) {
    // The case before has left the status unknown. Without setting it back, the check below would
    // pass even if the new answer had been ignored.
    changeCapture([](CaptureFields& f) { f.captureKnown = true; });
    desktop->poll(StatusRead::only);
    ASSERT_TRUE(sim.web.answerCall("capture", c.outcome)) << c.name;
    sim.loop.drain();
    EXPECT_FALSE(desktop->capture().captureKnown) << c.name;
    // A refused answer must still end the read, because a poll sends nothing while one is in
    // flight.
    EXPECT_FALSE(desktop->capture().capturePolling) << c.name;
    EXPECT_TRUE(desktop->capture().captureNoPlan) << c.name;  // the previous status stays
    // `offline` stands in the refused answers and must not show up here, not even merged into the
    // old status.
    EXPECT_EQ(desktop->capture().captureStatus, (Json{{"no_plan", true}})) << c.name;
  }
}

TEST_F(CaptureRequestTest, AnAnswerForAnEarlierPageLoadIsDropped) {
  desktop->poll(StatusRead::thenInspect);
  ASSERT_EQ(sim.web.waitingCalls(), 1u);
  // With no load time set, the simulated page stays in loading until `finishLoad()` is called,
  // which leaves room for the late answer.
  sim.web.loadSeconds.reset();
  sim.web.load(pageURL(), 60);  // the page reloads while the read is out
  sim.loop.drain();
  // The reload itself gives up the read, before the late answer has come.
  EXPECT_FALSE(desktop->capture().capturePolling);
  EXPECT_FALSE(desktop->capture().captureReadAt);

  // The envelope has the revision and account the read was sent with, so the page load is the one
  // thing that makes this answer stale.
  ASSERT_TRUE(sim.web.answerCall("capture", envelope(Json{{"no_plan", true}})));
  sim.loop.drain();
  EXPECT_FALSE(desktop->capture().captureKnown);
  EXPECT_FALSE(desktop->capture().captureNoPlan);

  // The new page signs in again; its read names the new page load.
  sim.web.finishLoad();
  signIn(2);
  desktop->poll(StatusRead::only);
  EXPECT_EQ(sim.web.waitingCalls(), 1u);
  EXPECT_EQ(sim.trace.ofKind("pageCall").back().fields["arguments"]["page"], desktop->page().revision());
}

TEST_F(CaptureRequestTest, AnAnswerAfterTheAccountChangedInFlightNeverArrives) {
  bool answered = false;
  desktop->captureRequest("capture", "GET", std::nullopt, [&](const std::optional<Json>&) { answered = true; });
  signIn(2);  // the page's account state moves on
  // Revision 1 was right when the request left, but the page is at 2 by now. The callback is not
  // run at all, unlike for a refused request, which is answered with nothing.
  ASSERT_TRUE(sim.web.answerCall("capture", envelope(Json::object(), 1)));
  sim.loop.drain();
  EXPECT_FALSE(answered);
}

TEST_F(CaptureRequestTest, RequestsOutsideThePathsAndMethodsNeverReachThePage) {
  // An unknown path, a path that climbs out of its directory, a method that is not allowed, and a
  // method in lower case.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"capture/delete", "POST"}, {"../capture", "GET"}, {"capture", "DELETE"}, {"capture/stop", "get"}};
  for (const auto& [path, method] : refused) {
    int answers = 0;
    // Starts out filled, so an empty value afterwards can only have been put there by the
    // callback.
    std::optional<Json> got = Json::object();
    desktop->captureRequest(path, method, Json{{"owner", "o"}}, [&](const std::optional<Json>& a) {
      ++answers;
      got = a;
    });
    EXPECT_EQ(answers, 1) << path << " " << method;  // answered at once, with nothing
    EXPECT_FALSE(got) << path;
    EXPECT_EQ(sim.web.waitingCalls(), 0u) << path;
  }
}

TEST_F(CaptureRequestTest, NoReadBeforeTheScopeIsReady) {
  signIn(2, accountID);
  post(Json{{"account", Json{{"revision", 3}, {"ready", false}}}});
  // The scope has to exist and be unready; with no scope at all the test would check a different
  // case.
  ASSERT_TRUE(desktop->page().scope() && !desktop->page().scope()->ready);
  desktop->poll(StatusRead::thenInspect);
  EXPECT_EQ(sim.web.waitingCalls(), 0u);
  EXPECT_FALSE(desktop->capture().capturePolling);
  // `thenInspect` asks for an inspection after the read. No read was sent, so none may stay owed.
  EXPECT_FALSE(desktop->capture().captureReadChecks.owed);
}

// --- Local test mode ----------------------------------------------------------------

class LocalCaptureRequestTest : public RecordingTest {
 protected:
  void SetUp() override {
    launch(false);
    // From here on the test answers the local server's requests itself.
    sim.http.responder = nullptr;
    // The launch runs with the fixture's responder still in place and may leave requests and a
    // token behind. Clearing both afterwards makes the recorded requests start with the test's own
    // and forces the first one to fetch a token.
    sim.trace.clear();
    desktop->captureConnection().token.reset();
    setLaunchSecret("s3cret");
  }
  // The fields of the requests sent since the trace was cleared, oldest first, so a test can check
  // them by index.
  std::vector<Json> httpRequests() const {
    std::vector<Json> out;
    for (const TraceEntry& e : sim.trace.ofKind("http")) out.push_back(e.fields);
    return out;
  }
};

TEST_F(LocalCaptureRequestTest, TheFirstRequestBootstrapsATokenAndA401ForgetsIt) {
  std::vector<std::optional<Json>> answers;
  auto keep = [&](const std::optional<Json>& a) { answers.push_back(a); };
  desktop->captureRequest("capture", "GET", std::nullopt, keep);
  // The capture request waits behind this one: the launch secret is traded for a token first, and
  // only the token goes with the request itself.
  ASSERT_TRUE(sim.http.answer("api/bootstrap", HttpResponse{200, R"({"token":"T1"})", {}}));
  sim.loop.drain();
  ASSERT_TRUE(sim.http.answer("api/capture", HttpResponse{200, R"({"state":"idle"})", {}}));
  sim.loop.drain();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], (Json{{"state", "idle"}}));
  EXPECT_EQ(desktop->captureConnection().token, "T1");

  desktop->captureRequest("capture/stop", "POST", Json{{"owner", "o1"}}, keep);
  ASSERT_TRUE(sim.http.answer("api/capture/stop", HttpResponse{401, "", {}}));
  sim.loop.drain();
  // The 401 reaches the caller as an empty answer and the stop is not sent again by itself.
  EXPECT_FALSE(answers.back());
  EXPECT_FALSE(desktop->captureConnection().token);

  desktop->captureRequest("capture", "GET", std::nullopt, keep);
  // One request is waiting, the new bootstrap. A retry of the refused stop would show up here as a
  // second.
  EXPECT_EQ(sim.http.waiting(), 1u);
  const auto sent = httpRequests();
  // Bootstrap, status, stop, bootstrap: the indexes below need these four.
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent[0]["url"], origin() + "/api/bootstrap");
  EXPECT_EQ(sent[0]["headers"], (Json{{"X-Parlune-Launch-Secret", "s3cret"}}));
  EXPECT_EQ(sent[1]["url"], origin() + "/api/capture");
  EXPECT_EQ(sent[1]["headers"], (Json{{"X-Brask-Token", "T1"}}));
  EXPECT_EQ(sent[2]["url"], origin() + "/api/capture/stop");
  EXPECT_EQ(sent[2]["method"], "POST");
  EXPECT_EQ(sent[2]["body"], R"({"owner":"o1"})");
  EXPECT_EQ(sent[2]["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(sent[3]["url"], origin() + "/api/bootstrap");  // bootstraps again
}

// Answers are read only up to what their content needs: a padded session
// token or an oversized status is no answer at all.
TEST_F(LocalCaptureRequestTest, AnAnswerBeyondItsContentsSizeIsNoAnswer) {
  // Trailing spaces leave the JSON valid, so the size is the only reason to refuse the answer.
  const std::string padding(8 * 1024, ' ');
  std::vector<std::optional<Json>> answers;
  auto keep = [&](const std::optional<Json>& a) { answers.push_back(a); };
  desktop->captureRequest("capture", "GET", std::nullopt, keep);
  ASSERT_TRUE(sim.http.answer("api/bootstrap", HttpResponse{200, R"({"token":"T1"})" + padding, {}}));
  sim.loop.drain();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0]);
  EXPECT_FALSE(desktop->captureConnection().token);

  desktop->captureRequest("capture", "GET", std::nullopt, keep);
  // A token answer of normal size is accepted after the refused one, so the next check reaches the
  // status read.
  ASSERT_TRUE(sim.http.answer("api/bootstrap", HttpResponse{200, R"({"token":"T2"})", {}}));
  sim.loop.drain();
  ASSERT_TRUE(
      sim.http.answer("api/capture", HttpResponse{200, R"({"state":"idle"})" + std::string(100 * 1024, ' '), {}}));
  sim.loop.drain();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[1]);
  EXPECT_EQ(desktop->captureConnection().token, "T2");  // a failed read keeps the session
}

TEST_F(LocalCaptureRequestTest, NothingLeavesWithoutALaunchSecretAndFailuresAnswerNothing) {
  setLaunchSecret(std::nullopt);
  int answers = 0;
  desktop->captureRequest("capture", "GET", std::nullopt, [&](const std::optional<Json>& a) {
    ++answers;
    EXPECT_FALSE(a);
  });
  // Answered during the call, as the loop has not been run since.
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(httpRequests().empty());

  setLaunchSecret("s3cret");
  // A server error with a usable body, a body that is not JSON, JSON that is not an object, and a
  // request that ended without any HTTP status.
  const std::vector<HttpResponse> failures = {
      {500, R"({"state":"idle"})", {}}, {200, "not json", {}}, {200, "[1,2]", {}}, {std::nullopt, "", "timed out"}};
  // With a token in place each request goes straight to `api/capture`, with no bootstrap to answer
  // first.
  desktop->captureConnection().token = "T";
  for (const HttpResponse& failure : failures) {
    std::optional<Json> got = Json::object();
    desktop->captureRequest("capture", "GET", std::nullopt, [&](const std::optional<Json>& a) { got = a; });
    ASSERT_TRUE(sim.http.answer("api/capture", failure));
    sim.loop.drain();
    EXPECT_FALSE(got) << failure.body;
    EXPECT_EQ(desktop->captureConnection().token, "T");  // only a 401 forgets the token
  }
}

TEST_F(LocalCaptureRequestTest, AStatusAnswerForAnEarlierPageLoadIsDropped) {
  desktop->captureConnection().token = "T";
  // Set to unknown by hand, so the check after the late answer would notice if that answer were
  // taken.
  changeCapture([](CaptureFields& f) { f.captureKnown = false; });
  desktop->poll(StatusRead::thenInspect);
  ASSERT_EQ(sim.http.waiting(), 1u);
  sim.web.loadSeconds.reset();
  sim.web.load(pageURL(), 60);  // the page reloads while the read is out
  sim.loop.drain();
  // Unlike an account envelope, this body names neither page nor revision. The controller has to
  // know by itself which page load the read belonged to.
  ASSERT_TRUE(sim.http.answer("api/capture", HttpResponse{200, R"({"no_plan":true})", {}}));
  sim.loop.drain();
  EXPECT_FALSE(desktop->capture().captureKnown);
  EXPECT_FALSE(desktop->capture().captureNoPlan);
  // The inspection that `thenInspect` asked for is dropped together with its read.
  EXPECT_FALSE(desktop->capture().captureReadChecks.owed);

  sim.web.finishLoad();  // the new page asks for the status itself
  // The same body as the dropped answer, now accepted: only the page load it was asked for
  // differs.
  ASSERT_TRUE(sim.http.answer("api/capture", HttpResponse{200, R"({"no_plan":true})", {}}));
  sim.loop.drain();
  EXPECT_TRUE(desktop->capture().captureKnown);
  EXPECT_TRUE(desktop->capture().captureNoPlan);
}

TEST_F(LocalCaptureRequestTest, TheSecretFileIsReadAfreshAndOnlySentToThisUsersServer) {
  setListenerOurs(false);  // another user holds the port
  desktop->captureRequest("capture", "GET", std::nullopt, [](const std::optional<Json>&) {});
  // The request stops before the bootstrap, so the launch secret is not sent to a listener of
  // another user.
  EXPECT_TRUE(httpRequests().empty());

  setListenerOurs(true);
  setLaunchSecret("rewritten-secret");
  desktop->captureRequest("capture", "GET", std::nullopt, [](const std::optional<Json>&) {});
  const auto sent = httpRequests();
  // One request in all: the refused call left none behind. Its header holds the rewritten secret,
  // so the value is not one kept from before.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["headers"], (Json{{"X-Parlune-Launch-Secret", "rewritten-secret"}}));
}

}  // namespace
}  // namespace parlune::testing
