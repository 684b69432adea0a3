// The PulseAudio process reader, in this process, against private PulseAudio
// and PipeWire servers.
#include "detection/audio_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/linux/pulse_audio_processes.h"
#include "support/private_sound_server.h"
#include "support/sound_server_test.h"

namespace parlune {

void PrintTo(const MicProcess& p, std::ostream* os) {
  *os << "{" << p.id << ", \"" << p.name << "\", " << p.bundle << ", input " << p.input << ", output " << p.output
      << "}";
}

namespace {

using testsupport::SoundClient;
using testsupport::SoundClientSpec;
using testsupport::SoundServerKind;

class AudioReader : public testsupport::SoundServerTest {
 protected:
  void SetUp() override {
    SoundServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server_->useInThisProcess();
  }
  void TearDown() override {
    if (server_) server_->forgetInThisProcess();
    SoundServerTest::TearDown();
  }

  std::vector<MicProcess> snapshot() {
    PulseAudioProcessList list;
    auto s = readAudioSnapshot(list);
    EXPECT_TRUE(s.ok());
    if (!s.ok()) return {};
    EXPECT_TRUE(s.value().unreadable.isEmpty());
    return s.value().processes;
  }

  SoundClientSpec recorder(const std::string& app, const std::string& name) const {
    return SoundClientSpec{.device = server_->mic(),
                           .properties = {{"application.id", app}, {"application.name", name}}};
  }
};

TEST_P(AudioReader, OwnStreamsAndThoseOfChildProcessesNeverCount) {
  SoundClient own;
  ASSERT_TRUE(own.open(recorder("us.zoom.xos", "Zoom")));
  ASSERT_GT(server_->startClient(recorder("com.microsoft.teams2", "Teams"), /*detached=*/false), 0);
  ASSERT_GT(server_->startRecorder({{"application.id", "com.slack.Slack"}}, server_->mic(), /*detached=*/false), 0);
  ASSERT_GT(server_->startClient(recorder("com.cisco.webex", "Webex Meetings"), /*detached=*/true), 0);
  ASSERT_TRUE(server_->waitForClientStreams(4));

  EXPECT_EQ(snapshot(),
            (std::vector<MicProcess>{{"com.cisco.webex", "Webex Meetings", "com.cisco.webex", true, false}}));
}

TEST_P(AudioReader, IdentityNameAndActivityPerProcess) {
  // Two connections of one process fold into one entry; an app without an
  // app id is known by its binary; playback is output, not input.
  SoundClientSpec named{.device = server_->mic(),
                        .streams = 2,
                        .properties = {{"application.id", "us.zoom.xos"}, {"application.name", "Zoom"}}};
  SoundClientSpec anonymous{.device = server_->mic(), .properties = {{"application.name", "Recorder Tool"}}};
  SoundClientSpec player{.record = false,
                         .device = server_->speakers(),
                         .properties = {{"application.id", "org.example.Player"}, {"application.name", "Player"}}};
  ASSERT_GT(server_->startClient(named, true), 0);
  ASSERT_GT(server_->startClient(anonymous, true), 0);
  ASSERT_GT(server_->startClient(player, true), 0);
  ASSERT_TRUE(server_->waitForClientStreams(4));

  auto processes = snapshot();
  ASSERT_EQ(processes.size(), 3u);
  EXPECT_EQ(processes[0], (MicProcess{"us.zoom.xos", "Zoom", "us.zoom.xos", true, false}));
  const std::string binary = std::filesystem::read_symlink("/proc/self/exe").filename();
  EXPECT_EQ(processes[1], (MicProcess{binary, "Recorder Tool", binary, true, false}));
  EXPECT_EQ(processes[2], (MicProcess{"org.example.Player", "Player", "org.example.Player", false, true}));
}

TEST_P(AudioReader, ModuleStreamsAreNotProcesses) {
  auto loopback = server_->run(
      {"pactl", "load-module", "module-loopback", "source=" + server_->mic(), "sink=" + server_->speakers()});
  ASSERT_EQ(loopback.status, 0);
  auto lists = readPulseServerLists();
  ASSERT_TRUE(lists.ok());
  // The fake microphone's remap and the loopback both record through
  // streams of their own.
  EXPECT_GE(lists.value().recording.size(), 2u);
  EXPECT_TRUE(foldStreamsByProcess(lists.value()).empty());
  EXPECT_EQ(snapshot(), std::vector<MicProcess>{});
}

INSTANTIATE_TEST_SUITE_P(Servers, AudioReader,
                         ::testing::Values(SoundServerKind::pulseAudio, SoundServerKind::pipeWire),
                         testsupport::soundServerTestName);

}  // namespace
}  // namespace parlune
