#include "detection/audio_model.h"

#include <gtest/gtest.h>

#include "detection/audio_reader.h"
#include "platform/sim/sim_audio_processes.h"

namespace parlune {
namespace {

using B = AudioRead<bool>;
using P = AudioRead<int32_t>;
using S = AudioRead<std::string>;

constexpr int32_t own = 4242;

TEST(AudioRead, StatusRules) {
  EXPECT_EQ(audioRead<bool>(0, true), B::value(true));
  EXPECT_EQ(audioRead<bool>(audioStatusUnknownProperty, true), B::failed());
  // The third argument is the value to use when the property is unknown; without one, as above,
  // that status is a failure.
  EXPECT_EQ(audioRead<std::string>(audioStatusUnknownProperty, "x", std::string()), S::value(""));
  EXPECT_EQ(audioRead<bool>(audioStatusBadObject, true), B::gone());
  EXPECT_EQ(audioRead<bool>(-1, true), B::failed());
}

TEST(Classify, DropsIdleGoneAndOwnProcesses) {
  auto zoom = S::value("us.zoom.xos");
  auto it = AudioResponsible::itself();
  EXPECT_FALSE(classifyAudioObject(B::value(false), B::value(false), P::value(7), own, std::nullopt, zoom, it));
  EXPECT_FALSE(classifyAudioObject(B::gone(), B::value(true), P::value(7), own, std::nullopt, zoom, it));
  EXPECT_FALSE(classifyAudioObject(B::value(true), B::value(true), P::gone(), own, std::nullopt, zoom, it));
  EXPECT_FALSE(classifyAudioObject(B::value(true), B::value(true), P::value(7), own, std::nullopt, S::gone(), it));
  EXPECT_FALSE(classifyAudioObject(B::value(true), B::value(true), P::value(own), own, std::nullopt, zoom, it));
  // A failed input read is not the same as false: with output off the process might still be
  // capturing, so it is kept with its input unknown.
  auto kept = classifyAudioObject(B::failed(), B::value(false), P::value(7), own, std::nullopt, zoom, it);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->input);
  EXPECT_EQ(kept->output, false);
  EXPECT_EQ(kept->app, "us.zoom.xos");
}

TEST(Classify, HelperAttribution) {
  auto helper = S::value("us.zoom.xos.Helper.Renderer");
  auto r = classifyAudioObject(B::value(true), B::value(false), P::value(7), own, std::nullopt, helper,
                               AudioResponsible::itself());
  ASSERT_TRUE(r);
  // Cut back to the part before .Helper. Below, a responsible app that can be read wins over this,
  // and one that cannot be read leaves app and name blank instead of falling back to the cut.
  EXPECT_EQ(r->app, "us.zoom.xos");
  r = classifyAudioObject(B::value(true), B::value(false), P::value(7), own, std::nullopt, helper,
                          AudioResponsible::app("com.other.app"));
  EXPECT_EQ(r->app, "com.other.app");
  r = classifyAudioObject(B::value(true), B::value(false), P::value(7), own, std::nullopt, helper,
                          AudioResponsible::unreadable());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->app);
  EXPECT_EQ(r->name, "");
}

TEST(Classify, UnknownIdentity) {
  auto r = classifyAudioObject(B::value(true), B::value(false), P::value(7), own, std::string(), S::failed(),
                               AudioResponsible::itself());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->app);
  EXPECT_FALSE(classifyAudioObject(B::value(true), B::value(false), P::value(7), own, std::string(), S::value(""),
                                   AudioResponsible::itself()));
  // The responsible app is judged here, not the bundle itself: us.zoom.xos would pass,
  // com.apple.audio.Core does not.
  EXPECT_FALSE(classifyAudioObject(B::value(true), B::value(false), P::value(7), own, std::nullopt,
                                   S::value("us.zoom.xos"), AudioResponsible::app("com.apple.audio.Core")));
  EXPECT_FALSE(classifyAudioObject(B::value(true), B::value(false), P::value(7), own, std::nullopt,
                                   S::value("app.parlune.desktop"), AudioResponsible::itself()));
}

TEST(AppIdentity, Rules) {
  struct {
    const char* in;
    const char* out;
  } bundles[] = {{"com.google.Chrome.helper.Renderer", "com.google.Chrome"},
                 {"com.apple.WebKit.WebContent", "com.apple.WebKit"},
                 {"com.apple.WebKit.GPU", "com.apple.WebKit"},
                 {"helper.thing", "helper.thing"},
                 {"a..helper", "a."},
                 {"us.zoom.xos", "us.zoom.xos"}};
  for (auto& c : bundles) EXPECT_EQ(applicationBundle(c.in), c.out) << c.in;
  EXPECT_EQ(fallbackAppName("us.zoom.xos"), "Xos");
  EXPECT_EQ(fallbackAppName("..."), "...");
  EXPECT_EQ(fallbackAppName("com.x.Zed."), "Zed");
  EXPECT_EQ(fallbackAppName("org.example.\xC3\xA9lan"), "\xC3\x89lan");  // é becomes É
  EXPECT_EQ(fallbackAppName("org.example.\xC7\x86x"), "\xC7\x85x");      // dž takes its title case Dž
  EXPECT_EQ(fallbackAppName("org.example.\xFF"
                            "ab"),
            "\xFF"
            "ab");  // not UTF-8: unchanged
  EXPECT_TRUE(isBrowserBundle("com.google.ChromeCanary"));
  EXPECT_TRUE(isBrowserBundle("org.mozilla.firefox"));
  EXPECT_TRUE(isBrowserBundle("COM.APPLE.WEBKIT"));
  EXPECT_FALSE(isBrowserBundle("org.mozilla"));
  EXPECT_TRUE(isBrowserBundle("firefox-esr"));
  EXPECT_TRUE(isBrowserBundle("Chromium"));
  EXPECT_TRUE(isBrowserBundle("com.microsoft.Edge"));
  EXPECT_FALSE(isBrowserBundle("chromium-helper"));
  EXPECT_FALSE(isBrowserBundle("zoom"));
  EXPECT_FALSE(isMeetingAudioSource(""));
  EXPECT_FALSE(isMeetingAudioSource("COM.APPLE.audio.x"));
  EXPECT_TRUE(isMeetingAudioSource("com.apple.FaceTime"));
}

TEST(Snapshot, CollapsesAndRecordsWhatIsUnreadable) {
  std::vector<AudioObjectReading> readings = {
      {std::string("us.zoom.xos"), true, false, "Zoom"},
      {std::string("us.zoom.xos"), false, true, "Other name"},
      {std::string("com.tinyspeck.slackmacgap"), std::nullopt, true, ""},
      {std::string("com.hnc.Discord"), std::nullopt, std::nullopt, ""},
      {std::nullopt, true, std::nullopt, ""},
  };
  auto snap = AudioSnapshot::fromReadings(readings);
  // Five readings give two processes. The first two merge, with input from one, output from the
  // other and the first name; the third is kept for its known output. The fourth, with both reads
  // failed, and the nameless fifth show up just in unreadable.
  ASSERT_EQ(snap.processes.size(), 2u);
  EXPECT_EQ(snap.processes[0], (MicProcess{"us.zoom.xos", "Zoom", "us.zoom.xos", true, true}));
  EXPECT_EQ(snap.processes[1].name, "Slackmacgap");
  EXPECT_EQ(snap.unreadable.mic, (AppSet{"com.tinyspeck.slackmacgap", "com.hnc.Discord"}));
  EXPECT_EQ(snap.unreadable.audio, (AppSet{"com.hnc.Discord"}));
  EXPECT_TRUE(snap.unreadable.unnamed);
}

TEST(Snapshot, AudioForApps) {
  // The first set holds apps whose audio is unreadable. No answer means it cannot be told, as for
  // A; an empty set means known silence, as for B.
  AudioSnapshot snap({}, AudioUnreadable{{"A"}, {}, false});
  EXPECT_FALSE(snap.audio({"A"}));
  EXPECT_EQ(snap.audio({"B"}), AppSet{});
  snap.unreadable = AudioUnreadable{};
  EXPECT_EQ(snap.audio({"A"}), AppSet{});
  snap.unreadable.unnamed = true;
  EXPECT_FALSE(snap.audio({}));
  // unnamed is still true here, yet A is answered: audio that was seen counts even while another
  // process cannot be named.
  snap.processes = {MicProcess{"A", "A", "A", true, false}};
  EXPECT_EQ(snap.audio({"A"}), AppSet{"A"});
}

TEST(Snapshot, CountdownStartAudioRechecksOnce) {
  std::vector<std::optional<AudioSnapshot>> answers = {AudioSnapshot(),
                                                       AudioSnapshot({MicProcess{"A", "A", "A", true, false}}, {})};
  std::size_t next = 0;
  double waited = 0;
  // The first answer lacks A, so the function waits 0.7 and reads again. The read and the wait are
  // both passed in, so no real time goes by, and a third read would run past the two answers.
  auto r = countdownStartAudio(
      {"A"}, [&] { return answers[next++]; }, [&](double s) { waited += s; });
  EXPECT_EQ(r, AppSet{"A"});
  EXPECT_EQ(next, 2u);
  EXPECT_DOUBLE_EQ(waited, 0.7);
}

TEST(Snapshot, MeetingUnreadableDropsBrowsersWhileThePageRecords) {
  // The second set is mic. While the page records, Chrome is dropped from it and us.zoom.xos
  // stays; the audio set is left as it was.
  AudioUnreadable u{{"com.google.Chrome"}, {"com.google.Chrome", "us.zoom.xos"}, false};
  EXPECT_EQ(meetingUnreadable(u, false), u);
  EXPECT_EQ(meetingUnreadable(u, true).mic, AppSet{"us.zoom.xos"});
  EXPECT_EQ(meetingUnreadable(u, true).audio, u.audio);
}

TEST(Reader, NamesComeFromResponsibleThenRunningThenFallback) {
  SimAudioProcessList list;
  list.ownPID = own;
  auto helper = SimAudioProcessList::process("com.google.Chrome.helper", true, false, 10);
  helper.runningBundle = "com.google.Chrome.helper";
  helper.runningName = "Chrome Helper";
  helper.responsible = AudioResponsible::app("com.google.Chrome");
  helper.responsibleName = "Google Chrome";
  auto zoom = SimAudioProcessList::process("us.zoom.xos", true, false, 11);
  list.runningNames["us.zoom.xos"] = "zoom.us";
  auto teams = SimAudioProcessList::process("com.microsoft.teams2", true, false, 12);
  teams.runningName = "Microsoft Teams";
  // Has the same bundle as the zoom entry but our own process ID. Were it counted, its output
  // would merge into that entry, and the last check would show it.
  auto mine = SimAudioProcessList::process("us.zoom.xos", true, true, own);
  auto fallback = SimAudioProcessList::process("com.example.caller", false, true, 13);
  list.facts = {helper, zoom, teams, mine, fallback};
  auto snap = readAudioSnapshot(list);
  ASSERT_TRUE(snap);
  ASSERT_EQ(snap.value().processes.size(), 4u);
  EXPECT_EQ(snap.value().processes[0].name, "Google Chrome");
  EXPECT_EQ(snap.value().processes[1].name, "zoom.us");
  EXPECT_EQ(snap.value().processes[2].name, "Microsoft Teams");
  EXPECT_EQ(snap.value().processes[3].name, "Caller");
  EXPECT_FALSE(snap.value().processes[1].output);  // our own process never counts
}

}  // namespace
}  // namespace parlune
