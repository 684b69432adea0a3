// The PulseAudio process reader, in this process, against private PulseAudio
// and PipeWire servers.
#include "detection/audio_reader.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/linux/pulse_audio_processes.h"
#include "support/private_sound_server.h"
#include "support/sound_server_test.h"
#include "support/wait.h"

namespace parlune {

// The test library finds this through the namespace of MicProcess, so it has to stay outside the
// unnamed namespace below, or failures would print raw bytes.
void PrintTo(const MicProcess& p, std::ostream* os) {
  *os << "{" << p.id << ", \"" << p.name << "\", " << p.bundle << ", input " << p.input << ", output " << p.output
      << "}";
}

namespace {

using testsupport::SoundClient;
using testsupport::SoundClientOptions;
using testsupport::SoundServerKind;

// Runs the reader inside the test process, so this process must be pointed at the private server
// before a test and released from it afterwards. Tests start clients, wait until their streams are
// on the server, and then compare a whole snapshot.
class AudioReader : public testsupport::SoundServerTest {
 protected:
  void SetUp() override {
    SoundServerTest::SetUp();
    // A skipped or failed base setup may leave no usable server, and returning from the base
    // method does not stop this one.
    if (IsSkipped() || HasFatalFailure()) return;
    server_->useInThisProcess();
  }
  // Also runs after a skipped setup, when server_ may be null. This process lets go of the server
  // before the base class ends it.
  void TearDown() override {
    if (server_) server_->forgetInThisProcess();
    SoundServerTest::TearDown();
  }

  // Reports failures with EXPECT and an early return, because the ASSERT macros work only in
  // functions that return void.
  std::vector<MicProcess> snapshot() {
    PulseAudioProcessList list;
    auto s = readAudioSnapshot(list);
    EXPECT_TRUE(s.ok());
    if (!s.ok()) return {};
    // A process the reader could not identify fails the test here, instead of just being absent
    // from the list that the caller compares.
    EXPECT_TRUE(s.value().unreadable.isEmpty());
    return s.value().processes;
  }

  SoundClientOptions recorder(const std::string& app, const std::string& name) const {
    return SoundClientOptions{.device = server_->mic(),
                              .properties = {{"application.id", app}, {"application.name", name}}};
  }
};

TEST_P(AudioReader, OwnStreamsAndThoseOfChildProcessesNeverCount) {
  // This stream belongs to the very process that runs the reader, the simplest case of a recording
  // that must be left out.
  SoundClient own;
  ASSERT_TRUE(own.open(recorder("us.zoom.xos", "Zoom")));
  ASSERT_GT(server_->startClient(recorder("com.microsoft.teams2", "Teams"), /*detached=*/false), 0);
  ASSERT_GT(server_->startRecorder({{"application.id", "com.slack.Slack"}}, server_->mic(), /*detached=*/false), 0);
  // Detached, this client is no child of the test process and stands for an unrelated app. It is
  // the one entry expected in the snapshot.
  ASSERT_GT(server_->startClient(recorder("com.cisco.webex", "Webex Meetings"), /*detached=*/true), 0);
  // With all four streams known to be present, the three missing from the snapshot were left out
  // and not merely late.
  ASSERT_TRUE(server_->waitForClientStreams(4));

  EXPECT_EQ(snapshot(),
            (std::vector<MicProcess>{{"com.cisco.webex", "Webex Meetings", "com.cisco.webex", true, false}}));
}

TEST_P(AudioReader, IdentityNameAndActivityPerProcess) {
  // Two connections of one process fold into one entry; an app without an
  // app id is known by its binary; playback is output, not input.
  SoundClientOptions named{.device = server_->mic(),
                           .streams = 2,
                           .properties = {{"application.id", "us.zoom.xos"}, {"application.name", "Zoom"}}};
  SoundClientOptions anonymous{.device = server_->mic(), .properties = {{"application.name", "Recorder Tool"}}};
  SoundClientOptions player{.record = false,
                            .device = server_->speakers(),
                            .properties = {{"application.id", "org.example.Player"}, {"application.name", "Player"}}};
  ASSERT_GT(server_->startClient(named, true), 0);
  ASSERT_GT(server_->startClient(anonymous, true), 0);
  ASSERT_GT(server_->startClient(player, true), 0);
  // Three clients give four streams, since the first opens two.
  ASSERT_TRUE(server_->waitForClientStreams(4));

  auto processes = snapshot();
  ASSERT_EQ(processes.size(), 3u);
  // Comparing by index fixes the order as well: entries are expected in the order in which the
  // clients were started.
  EXPECT_EQ(processes[0], (MicProcess{"us.zoom.xos", "Zoom", "us.zoom.xos", true, false}));
  // The anonymous client is expected to run from this same executable, so the name is read from
  // /proc instead of being written out.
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
  // The raw list above shows that recordings exist, so an empty fold means they were left out for
  // having no client process.
  EXPECT_TRUE(foldStreamsByProcess(lists.value()).empty());
  EXPECT_EQ(snapshot(), std::vector<MicProcess>{});
}

// Passes one client connection through to the real server packet by packet,
// until the client sends its first request after the handshake (the first
// list): then the connection is cut, or left without an answer.
class ListBreakingProxy {
 public:
  // With cut the client sees the connection close at once. With stall it stays open and silent, so
  // only the reader's own time limit ends the wait.
  enum class Mode { cut, stall };

  // The socket is already listening when the constructor returns, so a client may connect as soon
  // as ok() holds. The thread starts last because run() reads the members set before it.
  ListBreakingProxy(const std::string& upstream, const std::string& path, Mode mode) : mode_(mode) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(listener_, 4) == 0;
    upstream_ = upstream;
    if (ok_) thread_ = std::thread([this] { run(); });
  }
  // Raising the flag before the join is what lets the thread end; its waits are short slices that
  // check it again. The listener is closed after the join because the thread may still be polling
  // it.
  ~ListBreakingProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  bool ok() const { return ok_; }

 private:
  // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has gone
  // into an error return, where SIGPIPE would end the whole test process.
  static bool sendAll(int fd, const char* data, size_t n) {
    while (n > 0) {
      ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      data += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  // Waits for `fd` to be readable, giving up when the proxy stops.
  bool readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      // Waiting in slices of 20 ms lets the destructor stop a thread to which no client ever
      // connected.
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  // Serves a single client: joins it to the real server, copies both directions, and leaves the
  // loop when a side closes or when the first list request arrives.
  void run() {
    if (!readable(listener_)) return;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", upstream_.c_str());
    if (client < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
      ::close(client);
      ::close(server);
      return;
    }
    std::string pending;  // bytes from the client not yet forwarded
    bool broken = false;
    while (!stop_ && !broken) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      char buf[65536];
      // Server bytes pass back unparsed, since only the client's requests decide when to break.
      // Testing for any event also catches a hang-up, which recv then reports as zero or an error.
      if (p[1].revents) {
        ssize_t n = ::recv(server, buf, sizeof buf, 0);
        if (n <= 0 || !sendAll(client, buf, static_cast<size_t>(n))) break;
      }
      if (p[0].revents) {
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        // One read can hold part of a packet or several packets, so bytes collect here until a
        // packet is complete.
        pending.append(buf, static_cast<size_t>(n));
        // A packet: a 20-byte header (payload length, channel, ...) and the
        // payload; a command's payload starts with its number as a tagged u32.
        while (pending.size() >= 20) {
          uint32_t length, channel;
          std::memcpy(&length, pending.data(), 4);
          std::memcpy(&channel, pending.data() + 4, 4);
          length = ntohl(length);
          channel = ntohl(channel);
          // The rest of the payload has not arrived yet. With a length of 10 a packet takes 30
          // bytes, so 25 pending bytes wait for the next read.
          if (pending.size() < 20 + length) break;
          // This channel value marks a control packet, as opposed to sound data. Five payload
          // bytes are the least that hold the tag 'L' and a 32-bit number.
          if (channel == 0xffffffffu && length >= 5 && pending[20] == 'L') {
            uint32_t command;
            std::memcpy(&command, pending.data() + 21, 4);
            command = ntohl(command);
            constexpr uint32_t authCommand = 8, setClientNameCommand = 9;
            // Authentication and the client name make up the handshake and must pass, or the
            // reader would report a failed connection instead of a failed list.
            if (command != authCommand && command != setClientNameCommand) {
              // The packet is not forwarded, so the real server never sees the request and cannot
              // answer it.
              broken = true;
              break;
            }
          }
          if (!sendAll(server, pending.data(), 20 + length)) break;
          pending.erase(0, 20 + length);
        }
      }
    }
    // Both sockets stay open and silent until the destructor raises stop_. In cut mode control
    // goes straight to the closes below.
    if (broken && mode_ == Mode::stall) {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(client);
    ::close(server);
  }

  Mode mode_;
  int listener_ = -1;
  bool ok_ = false;
  std::string upstream_;
  // Written by the thread that destroys the proxy and read by the proxy's own thread, hence
  // atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_P(AudioReader, ListsThatCannotBeReadAreErrorCodeTwo) {
  // The server address carries a "unix:" prefix, but the proxy connects by plain file path.
  const std::string socket = server_->pulseServer().substr(std::string("unix:").size());
  const std::string dir = std::filesystem::path(socket).parent_path();
  // Shared memory travels as file descriptors, which the proxy does not pass on.
  std::ofstream(dir + "/plain-client.conf") << "autospawn = no\nenable-shm = no\nenable-memfd = no\n";
  ::setenv("PULSE_CLIENTCONFIG", (dir + "/plain-client.conf").c_str(), 1);
  {
    // The handshake through the proxy works: the list is what fails.
    ListBreakingProxy proxy(socket, dir + "/cut", ListBreakingProxy::Mode::cut);
    ASSERT_TRUE(proxy.ok());
    ::setenv("PULSE_SERVER", ("unix:" + dir + "/cut").c_str(), 1);
    // The connection is cut as soon as the list is asked for, so the 5 seconds are a ceiling and
    // not the expected duration.
    auto r = readPulseServerLists(5.0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), MicrophoneActivityError{2});
  }
  {
    ListBreakingProxy proxy(socket, dir + "/stall", ListBreakingProxy::Mode::stall);
    ASSERT_TRUE(proxy.ok());
    ::setenv("PULSE_SERVER", ("unix:" + dir + "/stall").c_str(), 1);
    // Here the limit is what ends the call, so it is short. It still has to leave time for the
    // handshake, or the error would be code 1.
    auto r = readPulseServerLists(0.5);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), MicrophoneActivityError{2});
  }
}

// Clients of this process on the server, as `pactl` lists them.
int ownClients(const testsupport::PrivateSoundServer& server) {
  const std::string text = server.run({"pactl", "list", "clients"}).out;
  const std::string key = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
  int n = 0;
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) ++n;
  return n;
}

TEST_P(AudioReader, ReadingsShareOneConnectionThatStatesThisApplication) {
  PulseAudioProcessList list(pulseReadTimeoutSeconds, PulseClientIdentity{"app.parlune.test", "Parlune"});
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(list.readProcesses().ok()) << i;
  EXPECT_EQ(ownClients(*server_), 1);
  const std::string clients = server_->run({"pactl", "list", "clients"}).out;
  EXPECT_NE(clients.find("application.id = \"app.parlune.test\""), std::string::npos) << clients;
  EXPECT_NE(clients.find("application.name = \"Parlune\""), std::string::npos) << clients;
}

TEST_P(AudioReader, NewRecordingStreamsAreAnnouncedOnce) {
  PulseAudioProcessList list;
  int announced = 0;
  list.onNewRecording = [&] { ++announced; };
  ASSERT_TRUE(list.readProcesses().ok());  // connected
  testsupport::pumpFor(0.3);
  EXPECT_EQ(announced, 0);
  SoundClient client;
  SoundClientOptions three = recorder("us.zoom.xos", "Zoom");
  three.streams = 3;
  ASSERT_TRUE(client.open(three));
  EXPECT_TRUE(testsupport::pumpUntil([&] { return announced > 0; }, 5));
  testsupport::pumpFor(0.5);
  EXPECT_EQ(announced, 1);  // three streams opened together: one announcement
  // A playback stream is no news for the microphone.
  SoundClient player;
  ASSERT_TRUE(player.open(SoundClientOptions{.record = false}));
  testsupport::pumpFor(0.5);
  EXPECT_EQ(announced, 1);
}

// One list read again and again, as the application does: each change the
// server makes to a stream (new, moved to another source, gone) is in the
// next readings, although an unchanged server is not asked again.
TEST_P(AudioReader, ALongLivedListSeesEveryChange) {
  PulseAudioProcessList list;
  auto processes = [&] {
    auto s = readAudioSnapshot(list);
    return s.ok() ? s.value().processes : std::vector<MicProcess>{};
  };
  const MicProcess zoom{"us.zoom.xos", "Zoom", "us.zoom.xos", true, false};
  EXPECT_EQ(processes(), std::vector<MicProcess>{});
  EXPECT_EQ(processes(), std::vector<MicProcess>{});
  const pid_t client = server_->startClient(recorder("us.zoom.xos", "Zoom"), /*detached=*/true);
  ASSERT_GT(client, 0);
  EXPECT_TRUE(testsupport::waitFor([&] { return processes() == std::vector<MicProcess>{zoom}; }, 5))
      << ::testing::PrintToString(processes());

  // The client's stream: the one with a client (the server's own have "-").
  const std::string outputs = server_->run({"pactl", "list", "short", "source-outputs"}).out;
  std::string index;
  std::istringstream lines(outputs);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string stream, source, owner;
    if (fields >> stream >> source >> owner && owner != "-") index = stream;
  }
  ASSERT_FALSE(index.empty()) << outputs;
  // On a sink's monitor the stream no longer uses the microphone; back on
  // the microphone it does again.
  ASSERT_EQ(server_->run({"pactl", "move-source-output", index, server_->speakers() + ".monitor"}).status, 0);
  EXPECT_TRUE(testsupport::waitFor([&] { return processes().empty(); }, 5)) << "a stream moved to a monitor";
  ASSERT_EQ(server_->run({"pactl", "move-source-output", index, server_->mic()}).status, 0);
  EXPECT_TRUE(testsupport::waitFor([&] { return processes() == std::vector<MicProcess>{zoom}; }, 5))
      << "a stream moved back";

  server_->stopProcess(client);
  EXPECT_TRUE(testsupport::waitFor([&] { return processes().empty(); }, 5)) << "a stream that ended";
}

// The server goes away under a connection and another takes its place: the
// readings in between give code 1 without waiting, and after a back-off the
// list connects to the new one.
TEST(AudioReaderConnection, ALostServerIsCodeOneUntilOneAnswersAgain) {
  testsupport::PrivateSoundServer first(SoundServerKind::pulseAudio);
  ASSERT_EQ(first.start(), "");
  first.useInThisProcess();
  PulseAudioProcessList list;
  ASSERT_TRUE(list.readProcesses().ok());
  first.stop();
  const auto lostAt = std::chrono::steady_clock::now();
  bool sawCodeOne = false;
  while (std::chrono::steady_clock::now() - lostAt < std::chrono::seconds(3)) {
    auto r = list.readProcesses();
    ASSERT_FALSE(r.ok());
    sawCodeOne |= r.error() == MicrophoneActivityError{1};
    const auto started = std::chrono::steady_clock::now();
    r = list.readProcesses();
    if (!r.ok() && r.error() == MicrophoneActivityError{1}) {
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));  // no waiting
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(sawCodeOne);
  testsupport::PrivateSoundServer second(SoundServerKind::pulseAudio);
  ASSERT_EQ(second.start(), "");
  second.useInThisProcess();
  EXPECT_TRUE(testsupport::waitFor([&] { return list.readProcesses().ok(); }, 40));
  second.forgetInThisProcess();
}

INSTANTIATE_TEST_SUITE_P(Servers, AudioReader,
                         ::testing::Values(SoundServerKind::pulseAudio, SoundServerKind::pipeWire),
                         testsupport::soundServerTestName);

}  // namespace
}  // namespace parlune
