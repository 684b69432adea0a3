// The WebKitGTK web view as the application uses it: which frames are heard
// on the message channel and with what frame facts, how values cross in both
// directions, how failed loads are named, and that the page host keeps a
// page drawing while its window is hidden.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "app_web_test_support.h"
#include "navigation/desktop_service.h"
#include "platform/linux/gtk_main_window.h"
#include "platform/linux/web_extension/frame_facts.h"
#include "platform/linux/webkit_web_view.h"
#include "support/environment.h"
#include "window/page_reload.h"

namespace parlune {
namespace {

using testing::gtkReady;
using testing::PageServer;
using testing::pumpUntil;

// Gives each test a new web view in a shown window and gathers the view's events in the fields
// below. A test starts a load or a script call, spins the main loop with pumpUntil until the
// gathered state shows the result, and then checks it.
class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // gtkReady also initialises GTK on its first call, so it has to run before the view and the
    // window are made.
    if (!gtkReady()) PARLUNE_ENVIRONMENT_MISSING("no display");
    web = std::make_unique<WebKitPageView>();
    WebViewEvents events;
    events.message = [this](const PageMessage& m) { messages.push_back(m); };
    events.didFinish = [this] { finished += 1; };
    events.didFailLoad = [this](const WebLoadError& e, bool provisional) {
      // Both lists grow together, so one index names the same failure in each until a test clears
      // one of them alone.
      failures.push_back(e);
      failedProvisional.push_back(provisional);
    };
    // Events and channel are set up before any load starts, so a test cannot miss the first
    // message of its page.
    web->setEvents(events);
    web->addMessageChannel("parluneCapture");
    // The window is built around the view's widget, so the view has to exist first.
    window = std::make_unique<GtkMainWindow>(web->widget(), GtkMainWindowOptions{});
    window->setStatusVisible(false);
    window->makeKeyAndOrderFront();
  }
  void TearDown() override {
    // The window goes before the view whose widget it shows, the reverse of the order in SetUp.
    window.reset();
    web.reset();
  }

  // Finds the first gathered message of a kind, or null. The pointer leads into `messages` and
  // goes stale when another message is appended, so callers look it up again after spinning the
  // main loop. Bodies that are not objects are skipped first, because a value can only be looked
  // up by key in an object.
  const PageMessage* messageOfKind(const std::string& kind) const {
    for (const PageMessage& m : messages) {
      if (m.body.is_object() && m.body.value("kind", "") == kind) return &m;
    }
    return nullptr;
  }

  std::unique_ptr<WebKitPageView> web;
  std::unique_ptr<GtkMainWindow> window;
  std::vector<PageMessage> messages;
  std::vector<WebLoadError> failures;
  std::vector<bool> failedProvisional;
  // Counts finished loads since SetUp. Nothing resets it, so waiting for more than zero only shows
  // that some load of the test has finished.
  int finished = 0;
};

TEST_F(WebViewTest, OnlyTheMainFrameIsHeardAndItsOwnLocationComesWithEachMessage) {
  PageServer main;
  PageServer third;  // another port: another origin
  // Set before the load, because the server fills in "{{FRAME_ORIGIN}}" when the page is
  // requested.
  main.values["FRAME_ORIGIN"] = third.origin;
  const Url page = *Url::parse(main.origin + "/relay_main.html");
  web->load(page, 20);
  // Waiting for the report about the frame's attempts gives the later check that no "frame"
  // message arrived its meaning: by then the frame has had its turn.
  ASSERT_TRUE(pumpUntil([&] { return messageOfKind("frameTried") != nullptr; }, 30)) << "the frame never reported";

  const PageMessage* fromMain = messageOfKind("main");
  // Fatal, unlike the checks after it, because they read through the pointer.
  ASSERT_NE(fromMain, nullptr);
  EXPECT_EQ(fromMain->channel, "parluneCapture");
  EXPECT_TRUE(fromMain->mainFrame);
  ASSERT_TRUE(fromMain->frameURL);
  EXPECT_EQ(fromMain->frameURL->string(), page.string());
  // Booleans, numbers and null stay what the page posted.
  EXPECT_TRUE(fromMain->body["flag"].is_boolean());
  EXPECT_TRUE(fromMain->body["count"].is_number_integer());
  EXPECT_TRUE(fromMain->body["nothing"].is_null());

  // The third-party frame saw no channel, could not reach its parent, and
  // nothing it posted arrived.
  const PageMessage* tried = messageOfKind("frameTried");
  EXPECT_EQ(tried->body["sawHandler"], false);
  EXPECT_EQ(tried->body["reachedParent"], false);
  EXPECT_EQ(messageOfKind("frame"), nullptr);
  // Holds for all messages gathered, whatever their kind: a single one with another frame's
  // address fails the test.
  for (const PageMessage& m : messages) {
    ASSERT_TRUE(m.frameURL);
    EXPECT_EQ(m.frameURL->string(), page.string());
  }
}

TEST_F(WebViewTest, TheChannelWorksBesideAPageWorldHandler) {
  // Account mode adds a handler of its own in the page's world, which makes
  // WebKit's own window.webkit.messageHandlers exist there.
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(web->view());
  // Registered before the load so that the handler is there when the page's scripts start.
  // Registration fails if the name is already taken in this content manager.
  ASSERT_TRUE(webkit_user_content_manager_register_script_message_handler(content, "parluneOAuth"));
  PageServer main;
  PageServer third;
  main.values["FRAME_ORIGIN"] = third.origin;
  web->load(*Url::parse(main.origin + "/relay_main.html"), 20);
  ASSERT_TRUE(pumpUntil([&] { return messageOfKind("frameTried") != nullptr; }, 30)) << "the page was not heard";
  ASSERT_NE(messageOfKind("main"), nullptr);
  EXPECT_EQ(messageOfKind("frame"), nullptr);
  // The same answer as without the second handler: adding one to the page's world must not open
  // the channel to the third-party frame.
  EXPECT_EQ(messageOfKind("frameTried")->body["sawHandler"], false);
}

// A relayed value becomes a message only if it is an object holding a body and a frame with a
// boolean mainFrame and an absolute url. Each rejected case breaks one of these; the number 1, for
// example, does not pass for true.
TEST(RelayedMessage, WithoutFrameFactsNothingIsDelivered) {
  struct Case {
    const char* name;
    Json relayed;
    bool delivered;
  };
  const std::vector<Case> cases = {
      {"complete", Json{{"frame", {{"mainFrame", true}, {"url", "http://127.0.0.1:8765/app"}}}, {"body", true}}, true},
      {"plain body", Json(true), false},
      {"no frame", Json{{"body", true}}, false},
      {"frame flag as a number", Json{{"frame", {{"mainFrame", 1}, {"url", "http://127.0.0.1:8765/app"}}}, {"body", 1}},
       false},
      {"no url", Json{{"frame", {{"mainFrame", true}}}, {"body", 1}}, false},
      {"url not absolute", Json{{"frame", {{"mainFrame", true}, {"url", "app"}}}, {"body", 1}}, false},
      {"no body", Json{{"frame", {{"mainFrame", true}, {"url", "http://127.0.0.1:8765/app"}}}}, false},
  };
  for (const Case& c : cases) {
    const std::optional<PageMessage> message = relayedPageMessage("parluneCapture", c.relayed);
    EXPECT_EQ(message.has_value(), c.delivered) << c.name;
  }
}

TEST(FrameFacts, APageIsKnownAsTheSourceOnlyWhileEveryFrameIsTheServicesBlobsIncluded) {
  const DesktopService service;  // the local workspace, http://127.0.0.1:8765
  const auto local = [&](const std::optional<Url>& url) { return service.contains(url); };
  const std::string page = "http://127.0.0.1:8765/app";
  struct Case {
    const char* name;
    std::vector<std::string> frames;  // the first is the main frame
    bool known;
  };
  const std::vector<Case> cases = {
      {"the page alone", {page}, true},
      {"with a frame of its own", {page, "http://127.0.0.1:8765/frame"}, true},
      {"with a blob document the service made", {page, "blob:http://127.0.0.1:8765/6f1c2a4e"}, true},
      {"with a blob document of another origin", {page, "blob:http://127.0.0.1:9/6f1c2a4e"}, false},
      {"with a blob document of no origin", {page, "blob:null/6f1c2a4e"}, false},
      {"with a blank frame", {page, "about:blank"}, false},
      {"with a frame of another origin", {page, "http://127.0.0.1:9/frame"}, false},
  };
  for (const Case& c : cases) {
    FrameTable frames;
    // Frame ids count from 1 and the first frame is the main one: {page, "about:blank"} becomes 1
    // as main frame with the page and 2 as subframe with the blank address.
    for (std::size_t i = 0; i < c.frames.size(); ++i) frames[i + 1] = FrameEntry{i == 0, Url::parse(c.frames[i])};
    const std::optional<Url> source = localPage(frames, local);
    EXPECT_EQ(source.has_value(), c.known) << c.name;
    if (source) {
      EXPECT_EQ(source->string(), page) << c.name;
    }
  }
  // Without its main frame a page is never known.
  EXPECT_FALSE(localPage(FrameTable{{2, FrameEntry{false, Url::parse(page)}}}, local));
}

TEST_F(WebViewTest, AsyncCallsGetTheirArgumentsUnderTheirNamesAndAnswerWithJson) {
  PageServer main;
  main.values["FRAME_ORIGIN"] = main.origin;
  web->load(*Url::parse(main.origin + "/relay_main.html"), 20);
  ASSERT_TRUE(pumpUntil([&] { return finished > 0; }, 30));

  std::optional<ScriptOutcome> outcome;
  // The string holds both kinds of quotes, so it would break a script that had it pasted in
  // unescaped. The arguments also cover null, a boolean, an integer and a nested object.
  web->callAsync("return [a === null, b === true, c === 2, s, typeof nested.n];",
                 Json{{"a", nullptr}, {"b", true}, {"c", 2}, {"s", "x'\"y"}, {"nested", {{"n", 1.5}}}},
                 [&](const ScriptOutcome& o) { outcome = o; });
  ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }, 10));
  ASSERT_TRUE(outcome->ok) << outcome->error;
  EXPECT_EQ(outcome->value, Json::parse(R"([true, true, true, "x'\"y", "number"])"));

  // Emptied before each further call, or the next wait would end at once on the previous answer.
  outcome.reset();
  // A script that throws still has to call back, with ok false, or the wait above the check would
  // time out.
  web->callAsync("throw new Error('Page changed');", Json::object(), [&](const ScriptOutcome& o) { outcome = o; });
  ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }, 10));
  EXPECT_FALSE(outcome->ok);

  outcome.reset();
  // evaluate takes a plain expression and needs no return, unlike the function body given to
  // callAsync.
  web->evaluate("1 + 1", [&](const ScriptOutcome& o) { outcome = o; });
  ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }, 10));
  EXPECT_EQ(outcome->value, Json(2));
}

TEST_F(WebViewTest, FailedLoadsAreNamedTheWayThePageLifecycleDecides) {
  PageServer main;
  // Nobody listens: a retryable failure of the URL loading system.
  PageServer* closed = new PageServer;
  // The server is made only to obtain a port that was free a moment ago; once it is deleted,
  // connecting there fails.
  const std::string closedOrigin = closed->origin;
  delete closed;
  web->load(*Url::parse(closedOrigin + "/nothing.html"), 20);
  ASSERT_TRUE(pumpUntil([&] { return !failures.empty(); }, 20));
  EXPECT_EQ(failures[0].domain, urlLoadingErrorDomain);
  // A cancelled load shares this domain, so the code has to be checked as well before expecting a
  // retry.
  EXPECT_NE(failures[0].code, loadCancelledCode);
  EXPECT_TRUE(failedProvisional[0]);
  EXPECT_TRUE(pageLoadRetries(failures[0].domain, failures[0].code, false));

  // A request that never answers runs into its timeout.
  failures.clear();
  // The timeout of 1 second is far below the 10 seconds of the wait, so the load's own limit ends
  // it first.
  web->load(*Url::parse(main.origin + "/slow"), 1);
  ASSERT_TRUE(pumpUntil([&] { return !failures.empty(); }, 10));
  EXPECT_EQ(failures[0].domain, urlLoadingErrorDomain);
  EXPECT_EQ(failures[0].code, loadTimedOutCode);

  // A load replaced by another is cancelled, which is never retried.
  failures.clear();
  web->load(*Url::parse(main.origin + "/slow"), 20);
  // The condition is never true, so this just spins the main loop for 0.3 seconds and lets the
  // load get under way before it is replaced.
  pumpUntil([] { return false; }, 0.3);
  main.values["FRAME_ORIGIN"] = main.origin;
  web->load(*Url::parse(main.origin + "/relay_frame.html"), 20);
  ASSERT_TRUE(pumpUntil([&] { return finished > 0; }, 20));
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(failures[0].domain, urlLoadingErrorDomain);
  EXPECT_EQ(failures[0].code, loadCancelledCode);
  EXPECT_FALSE(pageLoadRetries(failures[0].domain, failures[0].code, false));
}

TEST(WebLoadErrorNames, GLibErrorsMapOntoThePageLifecycleCodes) {
  struct Case {
    GQuark domain;
    int code;
    std::string wantDomain;
    int wantCode;
  };
  // Cancellation and timeout get the lifecycle's own codes, whichever GLib domain reports the
  // cancellation. Other network, I/O and resolver errors keep their number under the URL loading
  // domain, and policy errors go to a domain of their own.
  const std::vector<Case> cases = {
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, urlLoadingErrorDomain, loadCancelledCode},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, urlLoadingErrorDomain, WEBKIT_NETWORK_ERROR_TRANSPORT},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, urlLoadingErrorDomain, loadCancelledCode},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, urlLoadingErrorDomain, loadTimedOutCode},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, urlLoadingErrorDomain, G_IO_ERROR_CONNECTION_REFUSED},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, urlLoadingErrorDomain, G_RESOLVER_ERROR_NOT_FOUND},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, policyErrorDomain,
       loadInterruptedByPolicyCode},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE, policyErrorDomain, 100},
  };
  for (const Case& c : cases) {
    GError* error = g_error_new_literal(c.domain, c.code, "x");
    // The result is read after the error is freed, so it must hold its own copy of whatever it
    // needs.
    const WebLoadError mapped = webLoadError(error);
    g_error_free(error);
    EXPECT_EQ(mapped.domain, c.wantDomain) << g_quark_to_string(c.domain) << " " << c.code;
    EXPECT_EQ(mapped.code, c.wantCode) << g_quark_to_string(c.domain) << " " << c.code;
  }
  // Only the URL loading system's errors other than a cancelled load retry.
  EXPECT_FALSE(pageLoadRetries(policyErrorDomain, loadInterruptedByPolicyCode, false));
}

TEST_F(WebViewTest, TheHostKeepsAHiddenWindowsPageDrawing) {
  PageServer main;
  main.values["FRAME_ORIGIN"] = main.origin;
  web->load(*Url::parse(main.origin + "/relay_main.html"), 20);
  ASSERT_TRUE(pumpUntil([&] { return finished > 0; }, 30));

  const auto drawsWithin = [&](double seconds) {
    // Shared with the callback, because an answer may come after the wait has given up and this
    // lambda's locals are gone. A script that fails leaves it false and counts as not drawing.
    auto answered = std::make_shared<bool>(false);
    web->callAsyncInPage(pagePaintScript, [answered](const ScriptOutcome& o) { *answered = o.ok; });
    return pumpUntil([answered] { return *answered; }, seconds);
  };
  // The baseline: without it, a page that never draws could not be told from one stopped by
  // hiding.
  EXPECT_TRUE(drawsWithin(pagePaintSeconds));

  window->hide();
  pumpUntil([] { return false; }, 0.5);
  // Only recorded at the end, not checked, so the test passes whether or not a hidden window draws
  // without the host.
  const bool drewHidden = drawsWithin(pagePaintSeconds);

  // The window is still hidden here, so any drawing that follows is owed to the host and not to
  // showing the window.
  window->setPageHosted(true);
  EXPECT_TRUE(window->pageHosted());
  EXPECT_TRUE(drawsWithin(pagePaintSeconds)) << "the hosted page drew no frame";

  // The way back: the page has to go on drawing in its window after the host has let it go.
  window->setPageHosted(false);
  window->makeKeyAndOrderFront();
  EXPECT_TRUE(drawsWithin(pagePaintSeconds));
  RecordProperty("drewWhileHiddenWithoutHost", drewHidden ? "yes" : "no");
}

}  // namespace
}  // namespace parlune
