// The page's "parluneCapture" channel: which bodies mean what, which senders
// are heard, and that malformed input of every kind leaves the state alone.

#include "main/recording_page_messages.h"

#include <gtest/gtest.h>

#include "nudge/meeting_settings.h"
#include "recording_fixture.h"

namespace parlune::testing {
namespace {

// Exercises the path of a page message from its JSON body to the controller's state. The first
// tests call the parsing functions directly: one sorts a body into a kind, the others turn it into
// a recorder report or a document to print. The later ones post messages to a launched controller
// and compare its state before and after, which shows both that refused messages leave no mark and
// that accepted ones do. Whether a message is heard depends on its sender and, in account mode, on
// the account scope it names, before its content counts.
struct KindCase {
  const char* name;
  Json body;
  PageMessageKind kind;
};

TEST(PageMessageKindTest, FirstMatchingRowWins) {
  // Order is tested by bodies that hold keys of two kinds, such as a microphone request that also
  // says busy. Types decide too: a `sending` Bool claims the message, while `sending` as the
  // number 1 lets it fall through to a recorder report.
  const std::vector<KindCase> cases = {
      {"microphone request before a report", Json{{"nativeMic", {{"action", "start"}}}, {"busy", true}},
       PageMessageKind::nativeMic},
      {"preview", Json{{"action", "previewMeetingPrompt"}}, PageMessageKind::preview},
      {"another action is a report", Json{{"action", "somethingElse"}}, PageMessageKind::recorderReport},
      {"print of any type", Json{{"print", 3}}, PageMessageKind::print},
      {"weekly focus dictionary", Json{{"weeklyFocus", Json::object()}}, PageMessageKind::weeklyFocus},
      {"weekly focus of another type goes on", Json{{"weeklyFocus", "x"}, {"ready", true}}, PageMessageKind::pageReady},
      {"recording ready", Json{{"ready", {{"recordingId", "r1"}}}}, PageMessageKind::recordingReady},
      {"ended of any type", Json{{"ended", false}}, PageMessageKind::takeEnded},
      {"sending", Json{{"sending", false}}, PageMessageKind::sending},
      {"sending as a number goes on", Json{{"sending", 1}}, PageMessageKind::recorderReport},
      {"preroll answer", Json{{"preroll", {{"token", "A"}, {"held", true}}}}, PageMessageKind::prerollAnswer},
      {"preroll number on a ready page", Json{{"preroll", 1}, {"ready", true}}, PageMessageKind::pageReady},
      {"ready false is a report", Json{{"ready", false}}, PageMessageKind::recorderReport},
      {"ready as the number 1 is a report", Json{{"ready", 1}}, PageMessageKind::recorderReport},
      {"empty dictionary", Json::object(), PageMessageKind::recorderReport},
      {"bare Bool", Json(true), PageMessageKind::recorderReport},
      {"string", Json("busy"), PageMessageKind::ignored},
      {"number", Json(1), PageMessageKind::ignored},
      {"array", Json::array({true}), PageMessageKind::ignored},
      {"null", Json(), PageMessageKind::ignored},
  };
  for (const KindCase& c : cases) EXPECT_EQ(pageMessageKind(c.body), c.kind) << c.name;
}

// Compares whole reports, so an entry that is ignored has to leave its field at the default. Some
// entries depend on others: `failed` counts when not recording, `live` when busy, and `liveLine`
// when recording.
TEST(RecorderReportTest, EntriesWithTheirTypesAndDefaults) {
  struct Case {
    const char* name;
    Json body;
    RecorderReport expected;
  };
  // The body for this one also says `failed` and pads the live line with spaces and a newline.
  // Neither shows up here, because a failure is dropped during a recording and the line is
  // trimmed.
  RecorderReport busyRecording;
  busyRecording.busy = true;
  busyRecording.recording = true;
  busyRecording.elapsed = 65;
  busyRecording.live = true;
  busyRecording.liveLine = "Talking about travel";
  RecorderReport failedOnly;
  failedOnly.failed = true;
  RecorderReport bareTrue;
  // A bare Bool tells no more than busy or not. Clearing `full` marks the other fields as not
  // reported, so that their defaults are not taken for values.
  bareTrue.full = false;
  bareTrue.busy = true;
  RecorderReport cut;
  cut.meetingCut = true;
  const std::vector<Case> cases = {
      {"everything at its default", Json::object(), RecorderReport{}},
      {"failed ignored while recording",
       Json{{"busy", true},
            {"recording", true},
            {"failed", true},
            {"elapsed", 65},
            {"live", true},
            {"liveLine", "  Talking about travel\n"}},
       busyRecording},
      {"failed when not recording", Json{{"failed", true}}, failedOnly},
      {"live ignored unless busy", Json{{"live", true}}, RecorderReport{}},
      {"live line ignored unless recording", Json{{"busy", true}, {"liveLine", "x"}},
       [] {
         RecorderReport r;
         r.busy = true;
         return r;
       }()},
      {"Booleans given as numbers count as missing", Json{{"busy", 1}, {"recording", 1}, {"paused", 1}},
       RecorderReport{}},
      {"elapsed must be a whole number", Json{{"elapsed", 5.5}}, RecorderReport{}},
      {"elapsed as a Bool counts as missing", Json{{"elapsed", true}}, RecorderReport{}},
      {"meeting cut as the number 1", Json{{"meetingCut", 1}}, cut},
      {"meeting cut as the Bool true", Json{{"meetingCut", true}}, RecorderReport{}},
      {"meeting cut as 2", Json{{"meetingCut", 2}}, RecorderReport{}},
      {"bare true", Json(true), bareTrue},
  };
  for (const Case& c : cases) {
    auto report = recorderReport(c.body);
    ASSERT_TRUE(report) << c.name;
    EXPECT_EQ(*report, c.expected) << c.name;
  }
  // A string is no report at all, which is a different result from a report made of defaults, as
  // the empty dictionary gives.
  EXPECT_FALSE(recorderReport(Json("x")));
}

// The limit is inclusive: a document of exactly `desktopPrintLimit` characters is accepted and one
// more is refused. A body whose `print` entry is not a dictionary still sorts as a print message,
// but yields no document.
TEST(PrintDocumentTest, OnlyANonEmptyHtmlStringWithinTheLimit) {
  EXPECT_EQ(desktopPrintHTML(Json{{"print", {{"html", "<p>hi</p>"}}}}), "<p>hi</p>");
  EXPECT_FALSE(desktopPrintHTML(Json{{"print", {{"html", ""}}}}));
  EXPECT_FALSE(desktopPrintHTML(Json{{"print", {{"html", 5}}}}));
  EXPECT_FALSE(desktopPrintHTML(Json{{"print", "<p>hi</p>"}}));
  EXPECT_FALSE(desktopPrintHTML(Json{{"print", {{"html", std::string(desktopPrintLimit + 1, 'a')}}}}));
  EXPECT_TRUE(desktopPrintHTML(Json{{"print", {{"html", std::string(desktopPrintLimit, 'a')}}}}));
}

// --- On the controller -----------------------------------------------------------

class PageMessageTest : public RecordingTest {
 protected:
  // What a dropped message must leave as it was.
  struct Picture {
    bool pending, recording, failed, paused, takeOpen, sending;
    int elapsed;
    std::optional<std::string> liveLine, takeEndLine;
    PrerollLink link;
    std::int64_t revision;
    std::optional<DesktopAccountScope> scope;
    // Counting the scripts catches a dropped message that left the fields alone but still made the
    // controller send something to the page.
    std::size_t scripts;
    // The defaulted comparison covers each member, so a field added to the struct takes part in it
    // without further work here.
    bool operator==(const Picture&) const = default;
  };
  // The values are matched to the members by position. Six Bools stand side by side, so a changed
  // order would still compile and compare the wrong things; keep this list in step with the
  // declaration.
  Picture picture() const {
    const ParluneDesktop& d = *desktop;
    const CaptureFields& f = d.capture();
    return Picture{f.capturePending,      f.captureRecording,         f.captureFailed,
                   f.capturePaused,       f.pageLiveCapture.takeOpen, f.pageLiveCapture.sending,
                   f.captureElapsed,      f.captureLiveLine,          f.takeEndLine,
                   d.preroll().link(),    d.page().revision(),        d.page().scope(),
                   sim.web.scripts.size()};
  }
};

TEST_F(PageMessageTest, OnlyTheMainFrameOfThisWebViewOnTheServiceOriginIsHeard) {
  launch(false);
  const Json report = Json{{"busy", true}, {"recording", true}, {"elapsed", 12}};
  struct Source {
    const char* name;
    bool mainFrame;
    std::optional<Url> frame;
    WebViewID webView;
  };
  // Each row departs from an acceptable sender in one respect and leaves the rest valid, so a
  // failure points at the check that let it through.
  const std::vector<Source> sources = {
      {"a subframe", false, pageURL(), mainWebViewID},
      {"another origin", true, Url::parse("https://evil.example/app"), mainWebViewID},
      {"another port", true, Url::parse("http://127.0.0.1:8766/app"), mainWebViewID},
      {"user info on the origin", true, Url::parse("http://someone@127.0.0.1:8765/app"), mainWebViewID},
      {"a caught pop-up", true, pageURL(), 3},
  };
  for (const Source& s : sources) {
    const Picture before = picture();
    post(report, s.mainFrame, s.frame, s.webView);
    EXPECT_EQ(picture(), before) << s.name;
  }
  // An unknown frame URL is not on the origin either.
  PageMessage unknown;
  // This message goes straight to the simulated web view with its frame URL left unset, while the
  // main-frame flag is true, so the flag alone must not be enough.
  unknown.channel = "parluneCapture";
  unknown.body = report;
  unknown.mainFrame = true;
  sim.web.postMessage(unknown);
  EXPECT_FALSE(desktop->capture().captureRecording);

  // The same report from the accepted sender does take effect, which shows that the earlier ones
  // were dropped for their source and not for their content.
  post(report);
  EXPECT_TRUE(desktop->capture().captureRecording);
  EXPECT_EQ(desktop->capture().captureElapsed, 12);
}

TEST_F(PageMessageTest, MalformedMessagesOfEveryKindEndWithoutChangingAnything) {
  launch(false);
  // The state starts away from its defaults, so a malformed message that wrongly reset something
  // would be noticed.
  post(Json{{"busy", true}, {"recording", true}, {"elapsed", 30}, {"paused", true}, {"live", true}});
  // An open link for TOKEN-1 gives the preroll answers below something they could wrongly change.
  desktop->preroll().begin("TOKEN-1", "", sim.loop.now());
  desktop->recorder().nudgeStarted({"us.zoom.xos"});  // a valid take end would be reported
  // Some bodies add `busy` false as a tripwire. If a malformed microphone or print request fell
  // through to being read as a recorder report, it would end the recording and the pictures would
  // differ.
  const std::vector<std::pair<const char*, Json>> bodies = {
      {"microphone request that does not parse", Json{{"nativeMic", "start"}, {"busy", false}}},
      {"print without a document", Json{{"print", {{"html", 7}}}, {"busy", false}}},
      {"take end without more", Json{{"ended", {{"reason", "microphone"}}}}},
      {"take end over the limit", Json{{"ended", {{"reason", "limit"}, {"minutes", 601}, {"more", false}}}}},
      {"take end of an unknown reason", Json{{"ended", {{"reason", "battery"}, {"more", true}}}}},
      {"preroll answer with a numeric token", Json{{"preroll", {{"token", 5}, {"held", true}}}}},
      {"preroll answer with a numeric held", Json{{"preroll", {{"token", "TOKEN-1"}, {"held", 1}}}}},
      {"preroll answer for another token", Json{{"preroll", {{"token", "TOKEN-2"}, {"held", true}}}}},
      {"recording ready without an id", Json{{"ready", {{"seconds", 3}}}}},
      {"a string", Json("busy")},
      {"a number", Json(0)},
      {"null", Json()},
  };
  for (const auto& [name, body] : bodies) {
    const Picture before = picture();
    post(body);
    EXPECT_EQ(picture(), before) << name;
  }
  // The same kinds, well formed, do change it.
  sim.notifications.permission = NotificationPermission::denied;
  post(Json{{"ended", {{"reason", "microphone"}, {"more", false}}}});
  sim.loop.drain();
  EXPECT_EQ(desktop->capture().takeEndLine, "Microphone disconnected · recording stopped");
  post(Json{{"preroll", {{"token", "TOKEN-1"}, {"held", true}}}});
  EXPECT_TRUE(desktop->preroll().link().held);
}

TEST_F(PageMessageTest, AccountModeHearsOnlyMessagesOfTheCurrentReadyScope) {
  launch(true);
  signIn(4);
  // Without a ready scope the refusals below could pass for the wrong reason, so the sign-in is
  // confirmed first.
  ASSERT_TRUE(desktop->page().scope() && desktop->page().scope()->ready);
  const Json report = Json{{"busy", true}};
  // The scope is revision 4 of the signed-in account. Each row gets the revision, the account or
  // the form of the entry wrong; an older revision is refused even when the account is right.
  const std::vector<std::pair<const char*, Json>> dropped = {
      {"a bare Bool", Json(true)},
      {"no account entry", report},
      {"account entry as a string", Json{{"busy", true}, {"account", "4"}}},
      {"an older revision", withAccount(report, 3)},
      {"another account", withAccount(report, 4, otherAccountID)},
      {"no account id", Json{{"busy", true}, {"account", {{"revision", 4}}}}},
  };
  for (const auto& [name, body] : dropped) {
    const Picture before = picture();
    post(body);
    EXPECT_EQ(picture(), before) << name;
  }
  post(withAccount(report, 4));
  EXPECT_TRUE(desktop->capture().capturePending);
}

// Two revisions are in play. The one in the scope comes from the page's account message, and the
// one on `page()` is the controller's own count, which goes up by one when the scope changes.
TEST_F(PageMessageTest, AnAccountStateMessageResetsThePageOnlyWhenTheScopeChanges) {
  launch(true);
  signIn(1);
  const std::int64_t revision = desktop->page().revision();
  // The recording serves as a marker: it survives a repeated sign-in and is cleared by a reset.
  post(withAccount(Json{{"busy", true}, {"recording", true}}, 1));
  ASSERT_TRUE(desktop->capture().captureRecording);

  signIn(1);  // the same scope again
  EXPECT_EQ(desktop->page().revision(), revision);
  EXPECT_TRUE(desktop->capture().captureRecording);

  signIn(2);  // the page's account state moved on
  EXPECT_EQ(desktop->page().revision(), revision + 1);
  EXPECT_FALSE(desktop->capture().captureRecording);
  EXPECT_EQ(desktop->page().scope()->revision, 2);
  // After the reset the page is told the new count, and that has to be the last script sent.
  EXPECT_EQ(sim.web.scripts.back(), "window.parluneDesktopPage = " + std::to_string(revision + 1));
}

TEST_F(PageMessageTest, ReadyMessagesRecordWhetherThePageKeepsPrerolls) {
  launch(false);
  // The number must equal one, and 1.0 passes as well as 1. The Bool true, the string and the
  // number 2 are all taken as a page that keeps no prerolls.
  const std::vector<std::pair<Json, bool>> cases = {
      {Json{{"ready", true}, {"preroll", 1}}, true},   {Json{{"ready", true}}, false},
      {Json{{"ready", true}, {"preroll", 1.0}}, true}, {Json{{"ready", true}, {"preroll", true}}, false},
      {Json{{"ready", true}, {"preroll", 2}}, false},  {Json{{"ready", true}, {"preroll", "1"}}, false},
  };
  for (const auto& [body, expected] : cases) {
    // The preference is first set to the opposite of what is expected, so a message that stored
    // nothing would fail in either direction.
    sim.preferences.setBool(!expected, MeetingKey::pagePrerolls);
    post(body);
    EXPECT_EQ(sim.preferences.boolForKey(MeetingKey::pagePrerolls), expected) << body.dump();
  }
}

TEST_F(PageMessageTest, RecorderReportsSetTheCapturePicture) {
  launch(false);
  // The report claims a failure during a recording, and the failure is ignored, as in the parsing
  // test above.
  post(Json{{"busy", true}, {"recording", true}, {"failed", true}, {"elapsed", 42}, {"live", true}});
  EXPECT_TRUE(desktop->capture().capturePending);
  EXPECT_TRUE(desktop->capture().captureRecording);
  EXPECT_FALSE(desktop->capture().captureFailed);
  EXPECT_TRUE(desktop->capture().pageLiveCapture.takeOpen);
  EXPECT_EQ(sim.activity.held, 1);  // the system activity is held while recording

  // A bare Bool only says whether the recorder is open; the rest stays.
  post(Json(true));
  EXPECT_TRUE(desktop->capture().capturePending);
  // The recording flag does go down on a bare Bool, and the activity is released with it, while
  // the elapsed 42 seconds and the open take are kept.
  EXPECT_FALSE(desktop->capture().captureRecording);
  EXPECT_EQ(desktop->capture().captureElapsed, 42);
  EXPECT_TRUE(desktop->capture().pageLiveCapture.takeOpen);
  EXPECT_EQ(sim.activity.held, 0);

  // `sending` is a string here, so the message is read as a full report. It has no `busy`, which
  // closes the recorder and makes the `live` entry count for nothing.
  post(Json{{"live", true}, {"sending", "yes"}});
  EXPECT_FALSE(desktop->capture().capturePending);
  EXPECT_FALSE(desktop->capture().pageLiveCapture.takeOpen);

  post(Json{{"sending", true}, {"busy", true}});
  EXPECT_TRUE(desktop->capture().pageLiveCapture.sending);
  EXPECT_FALSE(desktop->capture().capturePending);  // a sending message is not a report
}

// The order of the three messages matters. The Bool is tried while the preference is still false,
// and the 0 is sent after it became true, so a wrong write by either would show.
TEST_F(PageMessageTest, OnlyTheWholeNumberOneMarksThatThePageCutsMeetings) {
  launch(false);
  post(Json{{"meetingCut", true}});
  EXPECT_FALSE(sim.preferences.boolForKey(MeetingKey::pageCutsMeetings));
  post(Json{{"meetingCut", 1}});
  EXPECT_TRUE(sim.preferences.boolForKey(MeetingKey::pageCutsMeetings));
  post(Json{{"meetingCut", 0}});
  EXPECT_TRUE(sim.preferences.boolForKey(MeetingKey::pageCutsMeetings));  // never stored back
}

}  // namespace
}  // namespace parlune::testing

namespace parlune::testing {
namespace {

TEST_F(PageMessageTest, APrintRequestFromThePageReachesOnePrintJob) {
  launch(false);
  // Clearing the load time keeps the first print view from finishing, so the job is still busy
  // when the second request arrives.
  sim.printViews.loadSeconds.reset();
  post(Json{{"print", {{"html", "<p>Week 3</p>"}}}}, false);  // a subframe is never heard
  EXPECT_TRUE(sim.printViews.views.empty());
  post(Json{{"print", {{"html", "<p>Week 3</p>"}}}});
  ASSERT_EQ(sim.printViews.views.size(), 1u);
  EXPECT_EQ(sim.printViews.views[0]->html, "<p>Week 3</p>");
  // A request made during a running job opens no second view, so the count stays at one.
  post(Json{{"print", {{"html", "<p>again</p>"}}}});
  EXPECT_EQ(sim.printViews.views.size(), 1u);
  EXPECT_TRUE(desktop->printing().busy());
}

}  // namespace
}  // namespace parlune::testing
