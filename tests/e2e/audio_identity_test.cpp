// The pure rules of the Linux audio reader: /proc parsing, the parent walk,
// stream identity and folding. No sound server needed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "detection/audio_reader.h"
#include "platform/linux/proc_info.h"
#include "platform/linux/pulse_audio_processes.h"
#include "platform/linux/pulse_streams.h"

namespace parlune {
namespace {

using B = AudioRead<bool>;

// The name runs from the first opening to the last closing parenthesis, and the parent's id is the
// second field after it. In "78 (a) b) (c) R 3 4" the name is therefore "a) b) (c", the state R
// and the parent 3; stopping at the first closing parenthesis would give "a" and misread the rest.
TEST(ProcStat, Parsing) {
  struct Case {
    std::string text;
    std::optional<ProcStat> expected;
  };
  // A parent of 0 is valid, as process 1 shows, and so is an empty name. A missing parenthesis, an
  // id that is no number, a negative parent or a line that ends before the parent gives no result
  // at all rather than a partial one.
  const std::vector<Case> cases{
      {"1234 (zoom) S 1200 1234 1234 0 -1 4194560 1 0", ProcStat{1234, "zoom", 1200}},
      // A name may hold spaces and parentheses of its own.
      {"77 (Web Content) S 70 70 70 0", ProcStat{77, "Web Content", 70}},
      {"78 (a) b) (c) R 3 4", ProcStat{78, "a) b) (c", 3}},
      {"1 (systemd) S 0 1 1 0", ProcStat{1, "systemd", 0}},
      {"5 () S 2 0", ProcStat{5, "", 2}},
      {"", std::nullopt},
      {"12 zoom S 1", std::nullopt},
      {"x (zoom) S 1 2", std::nullopt},
      {"12 (zoom) S -4 2", std::nullopt},
      {"12 (zoom)", std::nullopt},
      {"12 (zoom) S", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseProcStat(c.text), c.expected);
  }
}

// The largest id is 2147483647, the top of int32_t; one more is refused instead of wrapping to a
// negative number. Signs, spaces and trailing characters are refused too, so a text is either a
// whole id or none.
TEST(ProcessID, OnlyPlainPositiveDecimals) {
  const std::vector<std::pair<std::string, std::optional<int32_t>>> cases{
      {"15120", 15120},     {"2147483647", 2147483647}, {"0", std::nullopt},          {"-5", std::nullopt},
      {"+5", std::nullopt}, {" 5", std::nullopt},       {"5 ", std::nullopt},         {"12ab", std::nullopt},
      {"", std::nullopt},   {"1.5", std::nullopt},      {"2147483648", std::nullopt}, {"99999999999", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseProcessID(text), expected);
  }
}

// A process table of made-up processes.
struct FakeProcesses {
  std::map<int32_t, ProcessInfo> table;
  // The short name is the last part of the path cut to 15 characters, the length Linux keeps for a
  // process name: ".../WebKitWebProcess" has 16 and becomes "WebKitWebProces". Adding an id again
  // replaces its entry.
  void add(int32_t pid, int32_t ppid, std::string exe) {
    auto slash = exe.rfind('/');
    table[pid] = ProcessInfo{pid, ppid, exe.substr(slash + 1).substr(0, 15), exe};
  }
  // The returned function refers to this object, so the object must outlive it, and processes
  // added later are found too. An id missing from the table gives nullopt, which stands for a
  // process that has ended.
  ProcessLookup lookup() const {
    return [this](int32_t pid) -> std::optional<ProcessInfo> {
      auto it = table.find(pid);
      if (it == table.end()) return std::nullopt;
      return it->second;
    };
  }
};

// The process tree shared by the tests below. Ids 55, 999 and 12345 are left out on purpose: the
// first is the lost parent of 60, the others are looked up as ended processes.
FakeProcesses desktop() {
  FakeProcesses p;
  p.add(1, 0, "/usr/lib/systemd/systemd");
  p.add(10, 1, "/usr/bin/gnome-shell");
  p.add(20, 10, "/opt/google/chrome/chrome");  // browser
  p.add(21, 20, "/opt/google/chrome/chrome");  // zygote
  p.add(22, 21, "/opt/google/chrome/chrome");  // renderer
  p.add(30, 10, "/usr/bin/epiphany");          // an app embedding a web engine
  p.add(31, 30, "/usr/lib/webkit/WebKitWebProcess");
  p.add(40, 1, "/usr/lib/webkit/WebKitWebProcess");  // its app has exited
  p.add(50, 10, "/usr/bin/bash");
  p.add(51, 50, "/usr/bin/pacat");
  p.add(60, 55, "/usr/bin/zoom");  // the parent has just exited
  p.add(70, 10, "/usr/bin/python3");
  p.add(71, 70, "/usr/bin/python3");
  return p;
}

TEST(ResponsibleProcess, WalksHelpersUpToTheirApp) {
  auto procs = desktop();
  using K = ResponsibleProcess::Kind;
  // 22 climbs through 21 to 20, which run the same executable, and stops below the desktop shell;
  // 71 reaches 70 in the same way. 31 is a web engine helper and goes to its parent, while 40
  // finds only systemd above it and has no app. 51 stays itself, because a shell that starts a
  // program is not its app. 60 has lost its parent but is itself still there.
  const std::vector<std::pair<int32_t, ResponsibleProcess>> cases{
      {20, {K::itself, 20}}, {22, {K::ancestor, 20}}, {31, {K::ancestor, 30}}, {40, {K::vanished, 40}},
      {51, {K::itself, 51}}, {60, {K::itself, 60}},   {71, {K::ancestor, 70}}, {999, {K::vanished, 999}},
  };
  for (const auto& [pid, expected] : cases) {
    SCOPED_TRACE(pid);
    EXPECT_EQ(findResponsibleProcess(pid, procs.lookup()), expected);
  }
}

TEST(ResponsibleProcess, LoopsAndShortNamesEndTheWalk) {
  // Two processes that are each other's parent, which would keep an unguarded walk going forever.
  // Which of the two is chosen is left open; the walk only has to end with a process that exists.
  FakeProcesses loop;
  loop.add(5, 6, "/usr/bin/x");
  loop.add(6, 5, "/usr/bin/x");
  EXPECT_NE(findResponsibleProcess(5, loop.lookup()).kind, ResponsibleProcess::Kind::vanished);
  EXPECT_TRUE(descendsFrom(5, 6, loop.lookup()));
  // 7 is not in the loop, so the search can only end by noticing that it goes round.
  EXPECT_FALSE(descendsFrom(5, 7, loop.lookup()));

  // Processes of another user: no executable path, only the short name.
  FakeProcesses other;
  other.table[1] = ProcessInfo{1, 0, "systemd", std::nullopt};
  other.table[8] = ProcessInfo{8, 1, "epiphany", std::nullopt};
  // The helper has to be recognised by its shortened name, since there is no path to go by. 10 has
  // the same short name as its parent 8 and folds into it just as an equal path would make it.
  other.table[9] = ProcessInfo{9, 8, "WebKitWebProces", std::nullopt};
  other.table[10] = ProcessInfo{10, 8, "epiphany", std::nullopt};
  EXPECT_EQ(findResponsibleProcess(9, other.lookup()), (ResponsibleProcess{ResponsibleProcess::Kind::ancestor, 8}));
  EXPECT_EQ(findResponsibleProcess(10, other.lookup()), (ResponsibleProcess{ResponsibleProcess::Kind::ancestor, 8}));
}

// The sources are tried in a fixed order: portal id, flatpak id, application id, binary. The flag
// in the result is true only for the first two, which come from a sandbox.
TEST(AudioIdentity, PrecedenceAndGarbage) {
  struct Case {
    const char* what;
    AudioProperties props;
    AudioIdentity expected;
  };
  // An unusable value does not end the search: "us.\xff\xfe" is not valid UTF-8, so the binary
  // "zoom" is taken. If nothing usable is left, the identity stays empty; an ordinary
  // application.name such as "Zoom" does not serve as one.
  const std::vector<Case> cases{
      {"sandbox id first",
       {{"pipewire.access.portal.app_id", "us.zoom.Zoom"},
        {"application.id", "x"},
        {"application.process.binary", "zoom"}},
       {"us.zoom.Zoom", true}},
      {"flatpak id",
       {{"application.flatpak.id", "com.slack.Slack"}, {"application.id", "x"}},
       {"com.slack.Slack", true}},
      {"app id", {{"application.id", "us.zoom.xos"}, {"application.process.binary", "zoom"}}, {"us.zoom.xos", false}},
      {"binary last", {{"application.process.binary", "zoom"}, {"application.icon_name", "chromium"}}, {"zoom", false}},
      {"blank app id skipped", {{"application.id", "   "}, {"application.process.binary", "zoom"}}, {"zoom", false}},
      {"invalid UTF-8 skipped",
       {{"application.id", "us.\xff\xfe"}, {"application.process.binary", "zoom"}},
       {"zoom", false}},
      {"control characters skipped", {{"application.id", "a\nb"}}, {}},
      {"too long skipped", {{"application.id", std::string(5000, 'a')}}, {}},
      {"nothing", {{"application.name", "Zoom"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(audioIdentity(c.props), c.expected);
  }
}

// What real programs call themselves: a sound library's default name is no
// name, and the next source of the name applies.
TEST(AudioIdentity, LibraryDefaultNamesCountAsAbsent) {
  struct Case {
    const char* what;
    AudioProperties props;
    std::string expectedID;
    std::optional<std::string> expectedName;
  };
  // A shared beginning is not enough to call a name a default: "Lavf59.27.100" is dropped, but
  // "Lavfoo Studio" stays. The program inside the ALSA label may serve as the id, as "arecord"
  // does, yet it is never reported as the name.
  const std::vector<Case> cases{
      {"ffmpeg",
       {{"application.name", "Lavf59.27.100"}, {"application.process.binary", "ffmpeg"}},
       "ffmpeg",
       std::nullopt},
      {"aplay through the ALSA plug-in",
       {{"application.name", "ALSA plug-in [aplay]"}, {"application.process.binary", "aplay"}},
       "aplay",
       std::nullopt},
      {"the plug-in label names the program when nothing else does",
       {{"application.name", "ALSA plug-in [arecord]"}},
       "arecord",
       std::nullopt},
      {"an empty plug-in label names nothing", {{"application.name", "ALSA plug-in []"}}, "", std::nullopt},
      {"SDL's default",
       {{"application.name", "SDL Application"}, {"application.id", "org.game"}},
       "org.game",
       std::nullopt},
      {"a real name that starts like one",
       {{"application.name", "Lavfoo Studio"}, {"application.process.binary", "lavfoo"}},
       "lavfoo",
       "Lavfoo Studio"},
      {"a real name", {{"application.name", "Zoom"}, {"application.id", "us.zoom.xos"}}, "us.zoom.xos", "Zoom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(audioIdentity(c.props).id, c.expectedID);
    EXPECT_EQ(applicationNameText(c.props), c.expectedName);
    // Folded into a process, the stream's default name gives way to the client's.
    PulseServerLists lists;
    // One microphone stream whose client has a usable name and a process id, while the case's
    // properties sit on the stream itself.
    lists.sources = {{2, false}};
    lists.clients[1] = {{"application.process.id", "100"}, {"application.name", "Recorder"}};
    lists.recording = {{.index = 0, .client = 1, .source = 2, .properties = c.props}};
    auto folded = foldStreamsByProcess(lists);
    ASSERT_EQ(folded.size(), 1u);
    // With "SDL Application" on the stream the client's "Recorder" is used; with "Zoom" on the
    // stream, the stream's own name wins.
    EXPECT_EQ(folded[0].name, c.expectedName ? *c.expectedName : "Recorder");
  }
}

TEST(RecordingStreams, MicrophoneUse) {
  PulseServerLists lists;
  lists.sources = {{0, true}, {2, false}};  // 0 is a sink's monitor, 2 a microphone
  struct Case {
    const char* what;
    PulseStream stream;
    B expected;
  };
  // The answer has three values. A stream whose source is not in the list, such as 9, or that
  // names none is a failed reading and not false, because nothing shows that the microphone is
  // unused. Corked streams, monitors and level meters are known not to count, even when their
  // source is a microphone.
  const std::vector<Case> cases{
      {"running on a microphone", {.client = 1, .source = 2}, B::value(true)},
      {"corked", {.client = 1, .corked = true, .source = 2}, B::value(false)},
      {"on a monitor", {.client = 1, .source = 0}, B::value(false)},
      {"level meter (PulseAudio)", {.client = 1, .source = 2, .resampleMethod = "peaks"}, B::value(false)},
      {"level meter (PipeWire)",
       {.client = 1, .source = 2, .properties = {{"resample.peaks", "true"}}},
       B::value(false)},
      {"capture of a sink (PipeWire)",
       {.client = 1, .source = 2, .properties = {{"stream.capture.sink", "true"}}},
       B::value(false)},
      {"unknown source", {.client = 1, .source = 9}, B::failed()},
      {"no source", {.client = 1}, B::failed()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(recordingUsesMicrophone(c.stream, lists), c.expected);
  }
}

TEST(StreamFolding, OneEntryPerProcessModuleStreamsLeftOut) {
  PulseServerLists lists;
  lists.sources = {{0, true}, {2, false}};
  // Clients 1 and 2 state the same process, but only 1 has an identity and a name. Clients 3 and 4
  // are alike in everything, with a process id that is no number.
  lists.clients[1] = {
      {"application.process.id", "100"}, {"application.id", "us.zoom.xos"}, {"application.name", "Zoom"}};
  lists.clients[2] = {{"application.process.id", "100"}};
  lists.clients[3] = {{"application.process.id", "oops"}, {"application.process.binary", "rec"}};
  lists.clients[4] = {{"application.process.id", "oops"}, {"application.process.binary", "rec"}};
  // The order matters: client 2's corked stream comes before client 1's running one, so the entry
  // for process 100 starts out without an identity and has to be filled in by a later stream.
  lists.recording = {
      {.index = 0, .source = 0, .properties = {{"media.role", "filter"}}},  // a module's, recording a monitor
      {.index = 1, .client = 2, .corked = true, .source = 2},
      {.index = 2, .client = 3, .source = 2},
      {.index = 3, .client = 4, .source = 9},
      {.index = 4, .client = 1, .source = 2},
  };
  // The second stream has no client, so it belongs to no process and must not add an entry.
  lists.playback = {{.index = 0, .client = 1}, {.index = 1}};

  auto folded = foldStreamsByProcess(lists);
  ASSERT_EQ(folded.size(), 3u);
  // Process 100: its corked stream (client 2) and its running one (client 1)
  // and its playback stream fold together; identity from the first stream
  // that states one.
  EXPECT_EQ(folded[0].pid, AudioRead<int32_t>::value(100));
  // One running stream is enough: the corked one with index 1 gives false, the one with index 4
  // gives true, and the process counts as recording.
  EXPECT_EQ(folded[0].input, B::value(true));
  EXPECT_EQ(folded[0].output, B::value(true));
  EXPECT_EQ(folded[0].identity, (AudioIdentity{"us.zoom.xos", false}));
  EXPECT_EQ(folded[0].name, "Zoom");
  // No usable pid: one entry per client.
  EXPECT_TRUE(folded[1].pid.isFailed());
  // Clients 3 and 4 share the same binary but stay apart, since without a process id nothing
  // proves that they are one program. Merging them would also mix a certain reading with a failed
  // one.
  EXPECT_EQ(folded[1].client, 3u);
  EXPECT_EQ(folded[1].input, B::value(true));
  EXPECT_EQ(folded[2].client, 4u);
  EXPECT_EQ(folded[2].input, B::failed());
}

// Server lists with one running microphone stream per (pid, properties).
PulseServerLists recordingLists(const std::vector<AudioProperties>& clients) {
  PulseServerLists lists;
  lists.sources = {{2, false}};
  for (uint32_t i = 0; i < clients.size(); ++i) {
    lists.clients[i] = clients[i];
    lists.recording.push_back({.index = i, .client = i, .source = 2});
  }
  return lists;
}

TEST(ProcessFacts, OwnProcessTreeResponsibilityAndIdentity) {
  auto procs = desktop();
  procs.add(90, 10, "/usr/bin/parlune-desktop");  // this application
  procs.add(91, 90, "/usr/lib/webkit/WebKitWebProcess");
  // Nine clients give seven facts: 90 is this application and 91 its child, and both are left out.
  // facts[i] therefore belongs to the client at position i + 2.
  auto lists = recordingLists({
      {{"application.process.id", "90"}, {"application.id", "app.other"}},
      {{"application.process.id", "91"}, {"application.process.binary", "WebKitWebProcess"}},
      {{"application.process.id", "22"}, {"application.process.binary", "chrome"}, {"application.name", "Chrome"}},
      {{"application.process.id", "31"}, {"application.process.binary", "WebKitWebProcess"}},
      {{"application.process.id", "40"}, {"application.process.binary", "WebKitWebProcess"}},
      {{"application.process.id", "71"}, {"application.id", "org.example.Helper"}},
      {{"application.process.id", "70"}, {"application.id", "org.example.Meet"}, {"application.name", "Meet"}},
      {{"application.process.id", "12345"}, {"application.id", "gone.app"}},
      {{"application.process.id", "51"}},
  });
  // Filled in step with the facts, one entry for each, with 0 where there is no process to watch.
  std::vector<int32_t> appProcesses;
  auto facts = buildProcessFacts(lists, 90, procs.lookup(), std::nullopt, &appProcesses);
  ASSERT_EQ(facts.size(), 7u);
  // The process whose end is each app's end: the top of the helper chain;
  // none for a helper whose app has exited or a process that has ended.
  EXPECT_EQ(appProcesses, (std::vector<int32_t>{20, 30, 0, 70, 70, 0, 51}));
  // 22: a renderer of the browser, which states the app's identity already.
  EXPECT_EQ(facts[0].responsible, AudioResponsible::itself());
  // The id comes from the binary that the client states, not from the process table.
  EXPECT_EQ(facts[0].runningBundle, "chrome");
  EXPECT_EQ(facts[0].runningName, "Chrome");
  // 31: a web engine helper speaks for the app that started it.
  EXPECT_EQ(facts[1].responsible, AudioResponsible::app("epiphany"));
  // The helper's own identity is kept beside the app it speaks for, so both remain readable.
  EXPECT_EQ(facts[1].audioBundle, AudioRead<std::string>::value("WebKitWebProcess"));
  // 40: a web engine helper whose app has exited.
  EXPECT_EQ(facts[2].responsible, AudioResponsible::unreadable());
  // 71: a helper of an app that is connected itself takes that app's identity and name.
  EXPECT_EQ(facts[3].responsible, AudioResponsible::app("org.example.Meet"));
  // Process 71 states no name; this one comes from the separate client of process 70.
  EXPECT_EQ(facts[3].responsibleName, "Meet");
  EXPECT_EQ(facts[4].responsible, AudioResponsible::itself());
  // 12345 has ended.
  EXPECT_TRUE(facts[5].pid.isGone());
  // 51 states no identity at all: its binary names it.
  EXPECT_EQ(facts[6].audioBundle, AudioRead<std::string>::value("pacat"));

  // Through the shared reader: the ended process and the orphaned helper
  // drop out or stay unnamed; helpers fold into their apps.
  struct FixedList : AudioProcessList {
    // Hands the prepared facts to the shared reader in place of a sound server. It knows no
    // running app's name, so names have to come from the facts or from the ids.
    std::vector<AudioProcessFacts> facts;
    Result<std::vector<AudioProcessFacts>, MicrophoneActivityError> readProcesses() override { return facts; }
    int32_t ownProcessID() const override { return 90; }
    std::optional<std::string> runningAppName(const std::string&) const override { return std::nullopt; }
  } list;
  list.facts = facts;
  auto snapshot = readAudioSnapshot(list);
  ASSERT_TRUE(snapshot.ok());
  std::vector<std::string> ids;
  for (const auto& p : snapshot.value().processes) ids.push_back(p.id + "/" + p.name);
  // Seven facts become four entries: 71 and 70 fold into one, and 40 and 12345 do not appear.
  // Where no name was stated, the id is shown with a capital letter, as "epiphany" becomes
  // "Epiphany".
  EXPECT_EQ(ids,
            (std::vector<std::string>{"chrome/Chrome", "epiphany/Epiphany", "org.example.Meet/Meet", "pacat/Pacat"}));
  // Tells the caller that some recording process could not be named, although the others are
  // listed as usual.
  EXPECT_TRUE(snapshot.value().unreadable.unnamed);
}

TEST(ProcessFacts, SandboxedAndRemoteProcessesAreNotLookedUp) {
  auto procs = desktop();
  // Ids 31 and 22 also exist in the local table, as a web engine helper and a browser renderer.
  // Looking them up would tie these streams to unrelated local processes. The third client's
  // machine id equals the one passed below, so it is looked up and found to have ended.
  auto lists = recordingLists({
      {{"application.process.id", "31"}, {"pipewire.access.portal.app_id", "org.gnome.Epiphany"}},
      {{"application.process.id", "22"},
       {"application.id", "com.example.Remote"},
       {"application.process.machine_id", "other-machine"}},
      {{"application.process.id", "12345"}, {"application.id", "here.app"}, {"application.process.machine_id", "this"}},
  });
  std::vector<int32_t> appProcesses;
  auto facts = buildProcessFacts(lists, 90, procs.lookup(), std::string("this"), &appProcesses);
  ASSERT_EQ(facts.size(), 3u);
  // A sandbox's and another machine's process ids are not this system's to watch.
  EXPECT_EQ(appProcesses, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(facts[0].responsible, AudioResponsible::itself());
  EXPECT_EQ(facts[0].runningBundle, "org.gnome.Epiphany");
  EXPECT_EQ(facts[1].responsible, AudioResponsible::itself());
  // The remote id is still reported as it was stated; it is just not matched against local
  // processes.
  EXPECT_EQ(facts[1].pid, AudioRead<int32_t>::value(22));
  EXPECT_TRUE(facts[2].pid.isGone());
}

TEST(DesktopFiles, NameFromAnInstalledDesktopFileOnly) {
  // The process id in the name keeps test runs at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("parlune-desktop-files-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "applications");
  // The temporary stream closes at the end of the statement, so the file is complete before
  // anything reads it.
  std::ofstream(dir / "applications" / "us.zoom.xos.desktop")
      << "[Desktop Entry]\nType=Application\nName=Zoom Workplace\n";
  // Lies beside "applications", exactly where the id "../secret" would lead if it were simply
  // joined to the path. The file exists, so a missing result below can only come from refusing the
  // id.
  std::ofstream(dir / "secret.desktop") << "[Desktop Entry]\nName=Outside\n";
  // Puts an environment variable back when the test's scope ends, since the environment is shared
  // by the whole process. An empty value records that the variable was not set, and it is then
  // removed again rather than left as an empty string.
  struct SavedVariable {
    std::string name;
    std::optional<std::string> value;
    explicit SavedVariable(std::string n) : name(std::move(n)) {
      // Copied into a string at once, because the pointer from getenv may not survive a later
      // setenv of the same name.
      if (const char* v = std::getenv(name.c_str())) value = v;
    }
    ~SavedVariable() {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  } dataDirs("XDG_DATA_DIRS"), dataHome("XDG_DATA_HOME");
  ::setenv("XDG_DATA_DIRS", dir.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "none").c_str(), 1);

  // The data home points to a directory that was never created, so only the file written above can
  // supply this name, not one installed on the machine.
  EXPECT_EQ(desktopFileName("us.zoom.xos"), "Zoom Workplace");
  EXPECT_EQ(desktopFileName("com.example.Missing"), std::nullopt);
  EXPECT_EQ(desktopFileName("../secret"), std::nullopt);
  // The climb is hidden behind a first part that looks harmless, so checking only how the id
  // begins would not be enough.
  EXPECT_EQ(desktopFileName("a/../../secret"), std::nullopt);
  EXPECT_FALSE(isDesktopFileID(""));
  EXPECT_TRUE(isDesktopFileID("org.gnome.Epiphany"));

  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace parlune
