// Launch, activation, the quit question, and the events around a running
// meeting (an app quitting, waking from sleep, unreadable audio).
#include <gtest/gtest.h>

#include "localserver/local_server.h"
#include "scenario_fixture.h"

namespace parlune::testing {
namespace {

// The table holds all eight combinations. An open recorder decides first, and the live take then
// only picks between its two texts. With the recorder closed, sending alone decides, so a live
// take by itself asks nothing.
TEST(DesktopQuit, ThreeFormsAndNone) {
  struct Case {
    bool recorderOpen, liveTake, sending;
    std::optional<QuitQuestion> expected;
  };
  // The fields are the message, the detail text, the button that keeps the application open and
  // the button that quits.
  const QuitQuestion inProgress{"A recording is in progress.",
                                "If you quit now, Parlune keeps what was recorded and finishes sending it the next "
                                "time you open Parlune.",
                                "Keep Parlune open", "Quit"};
  const QuitQuestion stillOpen{"A recording or unsaved sample is still open.",
                               "Save it in Parlune before quitting, or discard it.", "Keep Parlune open",
                               "Discard and quit"};
  const QuitQuestion stillSending{"Your recording is still sending.",
                                  "If you quit now, it finishes sending the next time you open Parlune. Keep Parlune "
                                  "open to let it finish now.",
                                  "Keep Parlune open", "Quit"};
  const Case cases[] = {
      {true, true, false, inProgress},    {true, true, true, inProgress},     // sending not looked at
      {true, false, true, stillOpen},     {true, false, false, stillOpen},    //
      {false, false, true, stillSending}, {false, true, true, stillSending},  // live take not looked at
      {false, true, false, std::nullopt}, {false, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // The three flags print as digits, so a failure in the first row shows 110.
    EXPECT_EQ(quitQuestion(c.recorderOpen, c.liveTake, c.sending), c.expected)
        << c.recorderOpen << c.liveTake << c.sending;
  }
}

// Quitting from the menu at 5 s after the page reported its recorder.
TEST(DesktopQuit, AsksBeforeQuittingAndQuitsOnlyOnTheSecondButton) {
  struct Case {
    Json report;  // what the page said before the quit
    // No value means that quitting asks nothing and ends the application directly.
    std::optional<std::string> message;
    std::string quitTitle;
  };
  const Case cases[] = {
      {Json{{"busy", true}, {"recording", true}, {"live", true}}, "A recording is in progress.", "Quit"},
      {Json{{"busy", true}}, "A recording or unsaved sample is still open.", "Discard and quit"},
      {Json{{"sending", true}}, "Your recording is still sending.", "Quit"},
      {Json{{"busy", false}, {"live", true}}, std::nullopt, ""},  // not busy: the live flag does not count
  };
  for (const Case& c : cases) {
    // 0 is the button that keeps the application open, 1 is the one that quits, and -1 names
    // neither button. Only 1 may end the application, so any other answer has to count as staying.
    for (const int chosen : {0, 1, -1}) {
      Json steps = Json::array({recorderReport(4, c.report), Json{{"at", 5}, {"menu", "quit"}}});
      // An answer is scheduled only where a question is expected, one second after the quit; the
      // run goes on to 7 s so that its effect is seen.
      if (c.message) steps.push_back(Json{{"at", 6}, {"alert", chosen}});
      auto run = runToEnd(baseScenario(steps, 7));
      ASSERT_TRUE(run);
      const auto alerts = entries(*run, "alert");
      const bool terminates = !c.message || chosen == 1;
      EXPECT_EQ(run->sim().app.terminated, terminates) << c.report.dump() << chosen;
      if (!c.message) {
        EXPECT_TRUE(alerts.empty());
        // Without a question the chosen button is not part of the scenario, so the other two
        // choices would only repeat this run.
        break;
      }
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0].fields["message"], *c.message);
      EXPECT_EQ(alerts[0].fields["buttons"], Json::array({"Keep Parlune open", c.quitTitle}));
      // Quitting sends the page nothing: no stop, save or discard event.
      EXPECT_TRUE(scripts(*run, "parlune:stop-recording").empty());
    }
  }
}

// The first answer must clear the waiting quit, or the second request would not raise its own
// question. The recorder is still busy from the single report at 4 s, so the same question comes
// up twice, and only the second answer quits.
TEST(DesktopQuit, AKeptApplicationCanBeAskedAgain) {
  auto run = runToEnd(baseScenario(
      Json::array({recorderReport(4, {{"busy", true}}), Json{{"at", 5}, {"menu", "quit"}},
                   Json{{"at", 6}, {"alert", 0}}, Json{{"at", 7}, {"menu", "quit"}}, Json{{"at", 8}, {"alert", 1}}}),
      9));
  ASSERT_TRUE(run);
  EXPECT_EQ(entries(*run, "alert").size(), 2u);
  EXPECT_TRUE(run->sim().app.terminated);
}

TEST(DesktopLaunch, FirstPollThreeSecondsAfterLaunchAndWindowOnlyOnFirstLaunch) {
  for (const bool introShown : {false, true}) {
    Json scenario = baseScenario(Json::array(), 2.99);
    scenario["settings"]["menuBarIntroShown"] = introShown;
    auto run = runToEnd(scenario);
    ASSERT_TRUE(run);
    const auto loads = entries(*run, "load");
    ASSERT_EQ(loads.size(), 1u);
    // The local server is healthy: the page opens with its launch secret.
    EXPECT_EQ(loads[0].fields["url"], "http://127.0.0.1:8765/app#parlune-launch=sim-launch-secret");
    EXPECT_EQ(entries(*run, "window", "action", "front").size(), introShown ? 0u : 1u);
    // No network monitor outside account mode.
    EXPECT_TRUE(entries(*run, "networkMonitor").empty());
    // The poll timer's first tick reads the audio at 3 s, not at launch.
    const int before = run->sim().audio.reads;
    run->sim().loop.runUntil(SimPlatform::defaultStart + 3.0);
    EXPECT_GT(run->sim().audio.reads, before);
    EXPECT_TRUE(run->desktop().detection().polling());
  }
}

// The single window entry must carry the time of the reopen at 2 s. Had the launch or the
// activation at 1 s shown the window, the count or the time would differ. The log entries prove
// that both events arrived.
TEST(DesktopLaunch, ActivateLeavesAHiddenWindowHiddenButReopenShowsIt) {
  auto run = runToEnd(
      baseScenario(Json::array({Json{{"at", 1}, {"menu", "activate"}}, Json{{"at", 2}, {"menu", "reopen"}}}), 3));
  ASSERT_TRUE(run);
  const auto windows = entries(*run, "window");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_NEAR(windows[0].t, 2.0, 1e-3);
  EXPECT_EQ(entries(*run, "log", "message", "Activate (Apple event)").size(), 1u);
  EXPECT_EQ(entries(*run, "log", "message", "Reopen: window shown").size(), 1u);
}

TEST(DesktopLaunch, ClosingTheWindowHidesItAndTheApplicationKeepsRunning) {
  Json scenario = baseScenario(Json::array({Json{{"at", 1}, {"menu", "closeWindow"}}}), 2);
  // Makes this a first launch, which brings the window to the front and so leaves one to close.
  scenario["settings"]["menuBarIntroShown"] = false;
  auto run = runToEnd(scenario);
  ASSERT_TRUE(run);
  EXPECT_EQ(entries(*run, "window", "action", "hide").size(), 1u);
  EXPECT_FALSE(run->sim().app.terminated);
  EXPECT_FALSE(run->desktop().applicationShouldTerminateAfterLastWindowClosed());
}

// With a null load time the page never finishes loading. Zoom sounds from 1 s and the run lasts 30
// s, far longer than the start nudge needs on a loaded page, so its absence comes from the gate
// and not from a short run.
TEST(DesktopPageGate, NoInspectionBeforeThePageHasLoaded) {
  Json scenario = baseScenario(Json::array({zoomAudio(1)}), 30);
  scenario["page"]["loadSeconds"] = nullptr;
  auto run = runToEnd(scenario);
  ASSERT_TRUE(run);
  EXPECT_TRUE(entries(*run, "panelShown").empty());
  // Nothing asks the page about its recorder either.
  for (const TraceEntry& e : entries(*run, "http")) {
    // Other requests may appear in the trace; only the recorder's path is ruled out.
    EXPECT_EQ(e.fields["url"].get<std::string>().find("api/capture"), std::string::npos);
  }
}

// The error set at 1 s is first met by the poll at 3 s and then lasts until 14 s without a second
// log entry. Clearing it ends that run of failures, so the error set at 20 s is logged anew, at 21
// s.
TEST(DesktopUnreadableAudio, LoggedOnceAndTheWindowSaysDetectionIsUnavailable) {
  auto run =
      runToEnd(baseScenario(Json::array({Json{{"at", 1}, {"audioError", 1}}, Json{{"at", 14}, {"audioError", nullptr}},
                                         Json{{"at", 20}, {"audioError", 2}}}),
                            24));
  ASSERT_TRUE(run);
  const auto logs = entries(*run, "log", "message", "Audio process list unreadable");
  ASSERT_EQ(logs.size(), 2u);  // once per run of failures
  EXPECT_NEAR(logs[0].t, 3.0, 1e-3);
  EXPECT_NEAR(logs[1].t, 21.0, 1e-3);
  EXPECT_FALSE(entries(*run, "statusText", "text", "Meeting detection unavailable · you can start manually").empty());
}

// A recorded meeting: accepted at 8 s, the page records from 9 s.
Json recordedMeeting(Json more, double until) {
  // The accept at 8 s needs the start nudge on screen, which is why Zoom starts sounding at 4.5 s.
  // The page's report at 9 s is what makes the recording count as running.
  Json steps = Json::array({zoomAudio(4.5), Json{{"at", 8}, {"nudge", "accept"}},
                            recorderReport(9, {{"busy", true}, {"recording", true}, {"live", true}})});
  // Extra steps may carry earlier times than the ones above: the far-end failure test adds one at
  // 1 s.
  for (auto& s : more) steps.push_back(s);
  return baseScenario(steps, until);
}

// Silence alone from 20.1 s brings the nudge only at 24 s, as the wake test shows; the quit brings
// it at 20.1 s. The second quit notice at 20.5 s for the same process must not open another nudge.
TEST(DesktopMeetingEnd, AppQuitShowsTheEndingNudgeAtOnce) {
  auto run = runToEnd(
      recordedMeeting(Json::array({silence(20.1), Json{{"at", 20.1}, {"terminate", {{"bundle", zoom}, {"pid", 100}}}},
                                   Json{{"at", 20.5}, {"terminate", {{"bundle", zoom}, {"pid", 100}}}}}),
                      22));
  ASSERT_TRUE(run);
  const auto ending = entries(*run, "panelShown", "panel", "ending");
  ASSERT_EQ(ending.size(), 1u);
  EXPECT_NEAR(ending[0].t, 20.1, 1e-3);
  // The page hears the quiet at once too.
  const auto quiet = scripts(*run, "parlune:meeting-quiet");
  ASSERT_EQ(quiet.size(), 1u);
  EXPECT_NEAR(quiet[0].t, 20.1, 1e-3);
}

TEST(DesktopMeetingEnd, AQuitWhileAnotherCopyStillRunsIsNotTheEnd) {
  Json scenario = recordedMeeting(Json::array({Json{{"at", 20}, {"terminate", {{"bundle", zoom}, {"pid", 100}}}}}), 21);
  // Same bundle under another pid, so the application still counts as running after process 100
  // quits.
  scenario["runningApps"].push_back(Json{{"bundle", zoom}, {"pid", 101}});
  auto run = runToEnd(scenario);
  ASSERT_TRUE(run);
  EXPECT_TRUE(entries(*run, "panelShown", "panel", "ending").empty());
}

// Silence from 20.1 s opens the nudge at 24 s, and the wake at 27 s closes it at once. Zoom sounds
// again at 28 s, but the page is told at 30 s, when the sound is next inspected. The recording is
// not stopped along the way.
TEST(DesktopMeetingEnd, WakeClosesTheEndingNudgeAndTheSoundComingBackWithdrawsTheQuiet) {
  auto run =
      runToEnd(recordedMeeting(Json::array({silence(20.1), Json{{"at", 27}, {"wake", true}}, zoomAudio(28)}), 31));
  ASSERT_TRUE(run);
  const auto ending = entries(*run, "panelShown", "panel", "ending");
  ASSERT_EQ(ending.size(), 1u);
  EXPECT_NEAR(ending[0].t, 24.0, 1e-3);
  const auto closed = entries(*run, "panelClosed", "panel", "ending");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_NEAR(closed[0].t, 27.0, 1e-3);
  const auto back = scripts(*run, "parlune:meeting-audio");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_NEAR(back[0].t, 30.0, 1e-3);
  EXPECT_TRUE(scripts(*run, "parlune:stop-recording").empty());
}

TEST(DesktopMeetingEnd, KeepGoingKeepsRecordingAndTurnsEndDetectionOff) {
  auto run = runToEnd(
      recordedMeeting(Json::array({silence(20.1), Json{{"at", 25}, {"nudge", "dismiss"}}, zoomAudio(30, false)}), 60));
  ASSERT_TRUE(run);
  EXPECT_EQ(entries(*run, "panelShown", "panel", "ending").size(), 1u);
  EXPECT_TRUE(scripts(*run, "parlune:stop-recording").empty());
  // Output alone does not re-arm the end; the quiet was withdrawn once.
  EXPECT_EQ(scripts(*run, "parlune:meeting-audio").size(), 1u);
  EXPECT_TRUE(run->desktop().meetingEnd().end().keptGoing);
}

TEST(DesktopMeetingEnd, EndingCountdownWhileTheAppSoundsAgainCarriesOn) {
  // The ending nudge is shown at 24 s and runs out at 34 s; Zoom sounds
  // again at 33.9 s, just before the next inspection could close the nudge.
  auto run = runToEnd(recordedMeeting(Json::array({silence(20.1), zoomAudio(33.9)}), 36));
  ASSERT_TRUE(run);
  EXPECT_TRUE(scripts(*run, "parlune:stop-recording").empty());
  EXPECT_FALSE(scripts(*run, "parlune:meeting-audio").empty());
  EXPECT_FALSE(run->desktop().meetingEnd().end().tracked.empty());
}

TEST(DesktopFarEnd, StartsWithTheCaptureStopsSilentlyAfterLoudAndReportsFailureOnce) {
  {
    // The far end is still speaking when the report at 13 s ends the capture. The page must then
    // get a closing quiet event, or it would go on believing that the far end speaks.
    auto run = runToEnd(recordedMeeting(Json::array({Json{{"at", 12}, {"farEnd", {{"active", true}}}},
                                                     recorderReport(13, {{"busy", false}, {"recording", false}})}),
                                        14));
    ASSERT_TRUE(run);
    EXPECT_EQ(entries(*run, "farEndStart").size(), 1u);
    const auto far = scripts(*run, "parlune:far-end");
    ASSERT_FALSE(far.empty());
    // The last event is the quiet sent at the stop, at the stop time.
    EXPECT_NEAR(far.back().t, 13.0, 1e-3);
    EXPECT_NE(far.back().fields["script"].get<std::string>().find("active:false,at:" + std::to_string(pageMs(13))),
              std::string::npos);
  }
  {
    // The failure is armed at 1 s, long before the capture begins, so it hits the first start. A
    // failed start leaves no farEndStart entry, and running to 20 s gives a retry time to show up.
    auto run = runToEnd(recordedMeeting(
        Json::array({Json{{"at", 1}, {"farEnd", {{"failNextStart", {{"reason", "tap_create"}, {"status", -1}}}}}}}),
        20));
    ASSERT_TRUE(run);
    EXPECT_EQ(entries(*run, "log", "message", "Far-end detection unavailable: tap_create -1").size(), 1u);
    EXPECT_EQ(scripts(*run, "parlune:far-end-unavailable").size(), 1u);
    EXPECT_TRUE(entries(*run, "farEndStart").empty());  // no retry during this capture
  }
}

}  // namespace
}  // namespace parlune::testing

namespace parlune::testing {
namespace {

// Each level entry is a pair of loudness and length in seconds, fed in from 12 s. A loud run of
// 0.03 s is too short, while one of 0.1 s is reported at 12.04 s, once 40 ms of it have passed.
// The event still carries 12 s as its time, so the page learns when speech began and not when it
// was decided.
TEST(DesktopFarEnd, LevelsBecomeEventsOnTheBufferThatDecidesThem) {
  struct Case {
    Json levels;
    std::optional<double> loudAt;  // when the page hears the far end speak
  };
  const Case cases[] = {
      {Json::array({Json::array({-40, 0.03}), Json::array({-70, 0.5})}), std::nullopt},  // too short a loud run
      {Json::array({Json::array({-40, 0.1})}), 12.04},
      {Json::array({Json::array({-52, 1.0})}), std::nullopt},  // between the thresholds: stays quiet
  };
  for (const Case& c : cases) {
    auto run = runToEnd(recordedMeeting(Json::array({Json{{"at", 12}, {"farEnd", {{"levels", c.levels}}}}}), 13));
    ASSERT_TRUE(run);
    std::vector<TraceEntry> loud;
    for (const TraceEntry& e : scripts(*run, "parlune:far-end")) {
      // Quiet events use the same script name, so only the active ones are kept.
      if (e.fields["script"].get<std::string>().find("active:true") != std::string::npos) loud.push_back(e);
    }
    if (!c.loudAt) {
      EXPECT_TRUE(loud.empty()) << c.levels.dump();
      continue;
    }
    ASSERT_FALSE(loud.empty()) << c.levels.dump();
    EXPECT_NEAR(loud[0].t, *c.loudAt, 1e-3);
    // Stamped with the moment the loud run began.
    EXPECT_NE(loud[0].fields["script"].get<std::string>().find("at:" + std::to_string(pageMs(12))), std::string::npos);
  }
}

}  // namespace
}  // namespace parlune::testing

namespace parlune::testing {
namespace {

TEST(DesktopLifetime, CallbacksDoNothingOnceTheControllerIsGone) {
  SimPlatform sim;
  sim.preferences.setBool(true, "menuBarIntroShown");
  sim.audio.facts = {SimAudioProcessList::process(zoom, true, true)};
  // The local workspace server is up and unlocks with the secret of its data folder.
  sim.environment.set("BRASK_DATA_DIR", "/data");
  sim.privateFiles.files["/data/launch-secret"] = "s";
  sim.privateFiles.ourPorts.insert(localServerPort);
  sim.http.responder = [](const HttpRequest& request) -> std::optional<HttpResponse> {
    if (request.url.path() == "/api/health") return HttpResponse{200, R"({"status":"ok"})", {}};
    return std::nullopt;
  };
  auto desktop =
      std::make_unique<ParluneDesktop>(sim.platform(), resolveConfiguration(MapEnvironment(), JsonBundleInfo()));
  desktop->applicationDidFinishLaunching();
  sim.advance(7.5);  // the start nudge is up, its countdown and the poll are running
  desktop->recorder().apply(RecorderReport{.busy = true});
  ASSERT_EQ(desktop->applicationShouldTerminate(), TerminateReply::later);  // a quit question waits
  ASSERT_EQ(sim.alerts.open(), 1u);

  desktop.reset();
  const std::size_t before = sim.trace.entries().size();
  sim.alerts.answer(1);
  sim.runningApps.terminate(std::string(zoom), 100);
  sim.systemEvents.wake();
  sim.farEnd.change(true, 1);
  sim.advance(60);
  EXPECT_FALSE(sim.app.terminated);
  for (std::size_t i = before; i < sim.trace.entries().size(); ++i) {
    const std::string& kind = sim.trace.entries()[i].kind;
    // Only the events themselves are recorded; nothing answers them.
    EXPECT_TRUE(kind == "alertAnswered" || kind == "appTerminated" || kind == "wake") << kind;
  }
}

// The first-launch window gets out of the way when the user goes to another
// application, but not while one of ours still asks something in a modal window.
TEST(DesktopLaunch, FirstLaunchWindowTucksAwayUnlessAModalWindowIsOpen) {
  for (const bool modal : {false, true}) {
    Json scenario = baseScenario(Json::array(), 2);
    scenario["settings"]["menuBarIntroShown"] = false;
    auto run = runToEnd(scenario);
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->sim().window.isVisible());
    run->sim().window.modalWindow = modal;
    run->sim().window.resignApp();
    EXPECT_EQ(run->sim().window.isVisible(), modal) << (modal ? "with a modal window" : "without one");
  }
}

}  // namespace
}  // namespace parlune::testing
