// The probe binary against private PulseAudio and PipeWire servers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/linux/pulse_audio_processes.h"
#include "support/private_sound_server.h"
#include "support/sound_server_test.h"

namespace parlune {
namespace {

using testsupport::PrivateSoundServer;
using testsupport::ProcessOutput;
using testsupport::SoundClientOptions;
using testsupport::SoundServerKind;

// Compared with the probe's whole output, so the wording and the final newline must match exactly.
// The unknown-identity cases append their extra line to this one.
const std::string availableNone = "Microphone activity API available; 0 active input process(es).\n";
// Goes with exit status 1, where the available text goes with status 0 even when the count is
// zero.
const std::string unavailable = "Microphone activity API unavailable.\n";

class AudioProbe : public testsupport::SoundServerTest {
 protected:
  // Starts the desktop binary anew on each call, so each result describes the streams the server
  // holds at that moment, with no state carried over from an earlier probe.
  ProcessOutput probe() const { return server_->run({PARLUNE_DESKTOP_BINARY, "--probe"}); }
};

TEST_P(AudioProbe, CountsOneInputProcessPerApp) {
  // The baseline shows that streams the server sets up for itself are not counted, so the later
  // count comes from the recorders alone.
  EXPECT_EQ(probe().out, availableNone);
  ASSERT_GT(server_->startRecorder({{"application.id", "us.zoom.xos"}, {"application.name", "Zoom"}}, server_->mic()),
            0);
  // The same application id from a second process: three recordings must fold into two counted
  // apps.
  ASSERT_GT(server_->startRecorder({{"application.id", "us.zoom.xos"}, {"application.name", "Zoom"}}, server_->mic()),
            0);
  ASSERT_GT(server_->startRecorder({{"application.id", "com.microsoft.teams2"}, {"application.name", "Teams"}},
                                   server_->mic()),
            0);
  // A positive process id tells only that a recorder was launched. Probing before all three
  // streams are on the server would make the count depend on timing.
  ASSERT_TRUE(server_->waitForClientStreams(3));
  auto r = probe();
  EXPECT_EQ(r.out, "Microphone activity API available; 2 active input process(es).\n");
  EXPECT_EQ(r.status, 0);
}

TEST_P(AudioProbe, StreamsThatAreNotMicrophoneUseDoNotCount) {
  // A sink's monitor source carries what that output plays, so recording from it is capture but
  // not microphone use.
  const std::string monitor = server_->speakers() + ".monitor";
  // A corked stream is paused: it exists on the server and is attached to the microphone but
  // receives no sound.
  SoundClientOptions corked{
      .device = server_->mic(), .corked = true, .properties = {{"application.id", "org.example.Corked"}}};
  // Peak detection delivers level values, as a volume meter needs, instead of the sound itself.
  SoundClientOptions peak{
      .device = server_->mic(), .peakDetect = true, .properties = {{"application.id", "org.example.Meter"}}};
  ASSERT_GT(server_->startClient(corked), 0);
  ASSERT_GT(server_->startClient(peak), 0);
  ASSERT_GT(server_->startPlayer({{"application.id", "org.example.Player"}}, server_->speakers()), 0);
  ASSERT_GT(server_->startRecorder({{"application.id", "org.example.Capture"}}, monitor), 0);
  // The loopback reads the microphone from inside the server, with no client process behind it.
  // source_dont_move keeps it on that microphone for the whole test.
  auto loopback = server_->run({"pactl", "load-module", "module-loopback", "source=" + server_->mic(),
                                "sink=" + server_->speakers(), "source_dont_move=true"});
  ASSERT_EQ(loopback.status, 0) << "module-loopback did not load";
  // Four are the corked, peak, playback and monitor clients. The loopback's streams belong to a
  // module and are not in this number.
  ASSERT_TRUE(server_->waitForClientStreams(4));

  auto r = probe();
  EXPECT_EQ(r.out, availableNone);
  EXPECT_EQ(r.status, 0);

  // The same server does see a plain microphone recording.
  ASSERT_GT(server_->startRecorder({{"application.id", "us.zoom.xos"}}, server_->mic()), 0);
  ASSERT_TRUE(server_->waitForClientStreams(5));
  EXPECT_EQ(probe().out, "Microphone activity API available; 1 active input process(es).\n");
}

TEST_P(AudioProbe, ProcessesOfUnknownIdentity) {
  struct Case {
    const char* what;
    // Kept as text because one case needs a value that does not parse as a number.
    std::string pid;
    std::string expected;
  };
  // Text such as 12ab cannot be tied to a process, so it adds the unreadable line while the active
  // count stays 0. 2147483646 does parse, but lies far above the largest process id Linux hands
  // out, so no running process can have it.
  const std::vector<Case> cases{
      {"a process id that is not a number", "12ab",
       availableNone +
           "Unreadable audio processes: 0 app(s) of unknown activity, 0 of unknown microphone use, and at least one "
           "unnamed process.\n"},
      // A process that has ended is left out: its streams are about to go.
      {"a process that does not exist", "2147483646", availableNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The property takes the place of the client's real process id, so the probe meets the case's
    // value while the client itself keeps running.
    SoundClientOptions options{.device = server_->mic(),
                               .properties = {{"application.id", "us.zoom.xos"}, {"application.process.id", c.pid}}};
    pid_t client = server_->startClient(options);
    ASSERT_GT(client, 0);
    auto r = probe();
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.status, 0);
    server_->stopProcess(client);
    // The next case must start with no client streams, or the recording just stopped could still
    // show up in its output.
    ASSERT_TRUE(server_->waitForClientStreams(0));
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, AudioProbe, ::testing::Values(SoundServerKind::pulseAudio, SoundServerKind::pipeWire),
                         testsupport::soundServerTestName);

// A folder of its own for sockets of servers that are not there.
class TempFolder {
 public:
  // mkdtemp overwrites the six X's in place, which is why it gets the string's own buffer. If it
  // fails the path stays empty, and the tests check for that before they use the folder.
  TempFolder() {
    std::string pattern =
        (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : "/tmp") + "/parlune-audio.XXXXXX";
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  // Socket files outlive their descriptors, so the folder is removed with whatever is left in it.
  // An empty path means no folder was made.
  ~TempFolder() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A socket that accepts connections and never answers; or, closed, one that
// refuses them.
int boundSocket(const std::string& path, bool listening) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) return -1;
  // Nothing ever accepts here. The kernel completes a connection from the backlog by itself, so a
  // client gets connected and then waits for a reply that does not come.
  if (listening) {
    ::listen(fd, 16);
    return fd;
  }
  ::close(fd);
  // Closing leaves the socket file in place with no listener behind it, so connecting gives a
  // refusal instead of a missing file. This branch returns -1 even when binding worked.
  return -1;
}

TEST(AudioProbeWithoutServer, ReportsUnavailableAndNeverHangs) {
  TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  boundSocket(dir.path() + "/refusing", false);
  int silent = boundSocket(dir.path() + "/silent", true);
  ASSERT_GE(silent, 0);
  PrivateSoundServer none(SoundServerKind::pulseAudio);  // not started: only its clean environment is used
  // Three different failures: no socket file, a file nobody listens on, and a connection that
  // stays silent. The first two fail at connect, the third ends only through the probe's own time
  // limit.
  const std::vector<std::string> servers{"unix:" + dir.path() + "/missing", "unix:" + dir.path() + "/refusing",
                                         "unix:" + dir.path() + "/silent"};
  for (const auto& s : servers) {
    SCOPED_TRACE(s);
    // The 20 seconds bound the run from outside, so a hanging probe shows up as timedOut instead
    // of blocking the test.
    auto r = none.run({PARLUNE_DESKTOP_BINARY, "--probe"}, {{"PULSE_SERVER", s}}, 20.0);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, unavailable);
    EXPECT_EQ(r.status, 1);
  }
  ::close(silent);
}

TEST(AudioReaderWithoutServer, SilentServerTimesOutAsNoConnection) {
  TempFolder dir;
  int silent = boundSocket(dir.path() + "/silent", true);
  ASSERT_GE(silent, 0);
  ::setenv("PULSE_SERVER", ("unix:" + dir.path() + "/silent").c_str(), 1);
  auto started = std::chrono::steady_clock::now();
  auto r = readPulseServerLists(0.3);
  auto took = std::chrono::steady_clock::now() - started;
  ::unsetenv("PULSE_SERVER");
  ::close(silent);
  ASSERT_FALSE(r.ok());
  // Code 1 means that no usable connection came about, even though the socket itself accepted. A
  // list that fails after the handshake gives code 2.
  EXPECT_EQ(r.error(), MicrophoneActivityError{1});
  // Far above the 0.3 seconds asked for, which leaves room for a loaded machine but still catches
  // a wait that ignores the limit.
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace parlune
