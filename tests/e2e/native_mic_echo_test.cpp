// The echo-cancelled microphone against a private sound server: a tone
// played on the speakers leaks into the microphone beside a voice-like
// signal, and the captured stream carries the voice with the tone taken out,
// while nothing of the user's audio is touched: no module is loaded, no
// other stream is moved, and a copy that dies leaves nothing behind.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "page/native_mic.h"
#include "platform/linux/glib_loop.h"
#include "platform/linux/pulse_microphone_capture.h"
#include "support/sound_server_test.h"
#include "support/wait.h"

namespace parlune {
namespace {

using testsupport::PrivateSoundServer;
using testsupport::pumpFor;
using testsupport::pumpUntil;
using testsupport::SoundServerKind;
using testsupport::SoundServerTest;

// writeSound() generates samples at this rate and play() gives paplay the same 48000. If the two
// differed, the pitch would shift: a 1500 Hz tone played as 44100 would sound at about 1378 Hz,
// where powerAt() does not look.
constexpr double fileRate = 48000;
constexpr const char* micHolderArgument = "--parlune-mic-holder";

// Run as "<this test> --parlune-mic-holder": opens an echo-cancelled stream
// on the default devices, says "opened" and keeps it until killed.
bool answerMicHolder() {
  // This runs while globals are initialized, before main() has an argv, so the arguments come from
  // /proc, where each one ends in a NUL byte.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The leading NUL ties the match to the start of an argument after the program's own name, so a
  // path that merely contains the text does not count.
  if (all.find(std::string(1, '\0') + micHolderArgument) == std::string::npos) return false;
  static PulseMicrophoneCapture capture;
  MicrophoneStreamEvents events;
  events.opened = [](const MicrophoneFormat&, const std::string&) {
    std::fputs("opened\n", stdout);
    // A piped stdout is fully buffered and a killed process never flushes it, so without this the
    // waiting test would not see the line.
    std::fflush(stdout);
  };
  events.failed = [](MicrophoneOpenError) { _exit(1); };
  static auto stream = capture.open({}, std::move(events));
  // TRUE blocks until there is an event. The loop has no exit, so main() and the tests never run
  // in a holder process.
  for (;;) g_main_context_iteration(nullptr, TRUE);
}
// The initializer is what starts the check. In an ordinary test run it yields false and the tests
// go on as usual.
const bool micHolderAnswered = answerMicHolder();
// Not a multiple of voiceHz, whose harmonics here are 200, 400, 600 and 800 Hz, so the tone and
// the voice can be measured apart in one recording.
constexpr double toneHz = 1500;
constexpr double voiceHz = 200;

// Power of `samples` at `hz` (Goertzel), per sample.
double powerAt(const std::vector<float>& samples, double rate, double hz) {
  // The angle the wave turns per sample: 1500 Hz at 48000 gives about 0.196 radians.
  const double w = 2 * std::numbers::pi * hz / rate;
  const double k = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    const double s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // The squared magnitude at `hz` follows from the last two states alone, with no complex
  // arithmetic.
  const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  // Dividing by the squared count makes recordings of different lengths comparable: a sine of
  // amplitude 0.3 over whole cycles gives 0.3² / 4 = 0.0225. No samples at all would give NaN, so
  // callers check the length first.
  return power / static_cast<double>(samples.size() * samples.size());
}

// The inputs are powers, hence 10 and not 20: a thousand times the power is 30 dB, equal powers
// are 0, and a weaker `a` is negative.
double decibels(double a, double b) { return 10 * std::log10(a / b); }

// Float samples, mono, 48 kHz, for `seconds`.
void writeSound(const std::string& path, double seconds, const std::function<double(double)>& wave) {
  std::ofstream out(path, std::ios::binary);
  // A fraction of a sample is cut off; 30 seconds make 1,440,000 samples. The file has no header,
  // so the player must be told its format.
  const auto n = static_cast<std::size_t>(seconds * fileRate);
  for (std::size_t i = 0; i < n; ++i) {
    const float v = static_cast<float>(wave(static_cast<double>(i) / fileRate));
    out.write(reinterpret_cast<const char*>(&v), sizeof v);
  }
}

// A file that cannot be opened gives an empty vector, and a last sample that is only partly
// written is dropped.
std::vector<float> readFloats(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> out;
  float v;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) out.push_back(v);
  return out;
}

std::vector<float> tail(const std::vector<float>& v, std::size_t n) {
  // A short recording comes back whole instead of padded, so the caller's size check can notice
  // it.
  if (v.size() <= n) return v;
  return {v.end() - static_cast<std::ptrdiff_t>(n), v.end()};
}

// The callbacks set up by open() note what happened in the fields below, and the tests pump the
// main loop until the field they wait for changes. Those callbacks hold `this`, so a stream must
// end before the fixture does; as a local of the test body it does.
class NativeMicEcho : public SoundServerTest {
 protected:
  void SetUp() override {
    SoundServerTest::SetUp();
    // A skip or fatal failure in the base only returns from the base's SetUp, so it has to be
    // checked here before server_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    server_->useInThisProcess();
    // The process id keeps test processes running side by side out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("parlune-mic-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // TearDown also runs after a SetUp that stopped early, so the server may be null here and dir_
    // empty below.
    if (server_) server_->forgetInThisProcess();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    // Last, because the steps above still use the base's server_.
    SoundServerTest::TearDown();
  }

  std::string pactl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return server_->run(argv).out;
  }
  int echoCancellers() {
    int n = 0;
    std::istringstream lines(pactl({"list", "short", "modules"}));
    for (std::string line; std::getline(lines, line);) n += line.find("module-echo-cancel") != std::string::npos;
    return n;
  }
  // The short list of playback streams names a sink by index, not by name, so playersOn() needs
  // this translation. A line is split at whitespace into the index, the name and columns that are
  // ignored.
  std::string sinkIndex(const std::string& name) {
    std::istringstream sinks(pactl({"list", "short", "sinks"}));
    for (std::string line; std::getline(sinks, line);) {
      std::istringstream fields(line);
      std::string index, sinkName;
      fields >> index >> sinkName;
      if (sinkName == name) return index;
    }
    // An unknown sink gives "", which playersOn() takes to mean every sink but the speakers, not a
    // sink without players.
    return "";
  }
  // Playback streams (of clients and modules) on the sink with that index;
  // with "", those on any sink but the speakers.
  int playersOn(const std::string& sink) {
    const std::string speakers = sinkIndex(server_->speakers());
    int n = 0;
    std::istringstream inputs(pactl({"list", "short", "sink-inputs"}));
    for (std::string line; std::getline(inputs, line);) {
      std::istringstream fields(line);
      std::string index, on;
      fields >> index >> on;
      // With the speakers at index 2 and streams on 1, 2 and 2, playersOn("2") is 2 and
      // playersOn("") is 1.
      if (sink.empty() ? on != speakers : on == sink) ++n;
    }
    return n;
  }
  // Recording streams whose process id is `pid`.
  int recordersOfProcess(pid_t pid) {
    int n = 0;
    // The long listing, because the short one does not carry the streams' properties.
    std::istringstream text(pactl({"list", "source-outputs"}));
    // The quotes are part of the key, so process 42 matches neither 142 nor 421.
    const std::string key = "application.process.id = \"" + std::to_string(pid) + "\"";
    for (std::string line; std::getline(text, line);) n += line.find(key) != std::string::npos;
    return n;
  }
  // Captures opened by the tests run inside this process. An open one counts as two streams, the
  // microphone and the output's monitor.
  int ownStreams() { return recordersOfProcess(::getpid()); }
  static std::string selfExecutable() {
    char self[4096];
    // readlink() writes no terminating NUL, so the string is built from the returned length; a
    // failure gives an empty path.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
  }

  pid_t play(const std::string& file, const std::string& device) {
    return server_->spawn(
        {"paplay", "--raw", "--format=float32le", "--rate=48000", "--channels=1", "--device=" + device, file}, false);
  }

  // Opens a capture that keeps every sample it hears.
  std::unique_ptr<MicrophoneStream> open(PulseMicrophoneCapture& capture, std::optional<std::string> deviceName) {
    MicrophoneStreamOptions options;
    // The name is captured by value because the callback may run after open() has returned and its
    // parameter is gone.
    options.chooseDevice = [deviceName](const std::vector<AudioInputDevice>& devices) {
      std::vector<NativeMicInputDevice> among;
      for (const auto& d : devices) among.push_back({d.id, d.name});
      return nativeMicDevice(deviceName, among);
    };
    MicrophoneStreamEvents events;
    events.opened = [this](const MicrophoneFormat& f, const std::string& name) {
      format = f;
      openedName = name;
    };
    // Tests wait for `format || failure`, so a refused open ends the wait at once instead of
    // running into the timeout.
    events.failed = [this](MicrophoneOpenError e) { failure = e; };
    events.configurationChanged = [this] { ++changes; };
    events.buffer = [this](std::span<const float> samples, double rate) -> std::function<void()> {
      // The test body reads `heard` through heardSoFar() while the stream is still adding to it,
      // so both sides take the mutex.
      std::lock_guard<std::mutex> lock(mutex);
      heard.insert(heard.end(), samples.begin(), samples.end());
      bufferRate = rate;
      ++buffers;
      return nullptr;
    };
    return capture.open(std::move(options), std::move(events));
  }
  // Returns a copy, so the analysis works on a fixed snapshot although the stream goes on.
  std::vector<float> heardSoFar() {
    std::lock_guard<std::mutex> lock(mutex);
    return heard;
  }

  std::filesystem::path dir_;
  std::optional<MicrophoneFormat> format;
  std::string openedName;
  std::optional<MicrophoneOpenError> failure;
  int changes = 0;
  std::mutex mutex;
  std::vector<float> heard;
  double bufferRate = 0;
  int buffers = 0;
};

TEST_P(NativeMicEcho, InputDevicesAreTheServersSourcesWithoutMonitors) {
  PulseMicrophoneCapture capture;
  // Optional, to tell an answer with an empty list from no answer yet.
  std::optional<std::vector<AudioInputDevice>> devices;
  capture.listInputDevices([&](std::vector<AudioInputDevice> list) { devices = std::move(list); });
  ASSERT_TRUE(pumpUntil([&] { return devices.has_value(); }, 10));
  std::vector<std::string> names;
  for (const auto& d : *devices) names.push_back(d.name);
  EXPECT_EQ(names, std::vector<std::string>{"Microphone"});
}

TEST_P(NativeMicEcho, TheToneFromTheSpeakersIsTakenOutOfTheMicrophone) {
  const std::string tone = (dir_ / "tone.raw").string();
  const std::string voice = (dir_ / "voice.raw").string();
  // Thirty seconds outlast the half-second lead, up to 10 seconds of opening, 8 of recording and 5
  // of closing, so both players still count at the end.
  writeSound(tone, 30, [](double t) { return 0.3 * std::sin(2 * std::numbers::pi * toneHz * t); });
  writeSound(voice, 30, [](double t) {
    // A voiced sound with harmonics, in syllables of about a quarter second.
    double v = 0;
    for (int h = 1; h <= 4; ++h) v += std::sin(2 * std::numbers::pi * voiceHz * h * t) / h;
    // The envelope swings between 0.2 and 1.0 four times a second. The voice stays below 0.32, so
    // even with the 0.3 tone on top the microphone does not clip.
    return 0.15 * v * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 4 * t));
  });
  // The room: whatever the speakers play reaches the microphone.
  pactl({"load-module", "module-loopback", "source=" + server_->speakers() + ".monitor", "sink=mic_feed",
         "latency_msec=20"});
  ASSERT_GT(play(tone, server_->speakers()), 0);
  // The voice goes straight to the microphone's feed and not through the speakers. It is therefore
  // absent from the speakers' monitor, and the canceller has no reference by which to remove it.
  ASSERT_GT(play(voice, "mic_feed"), 0);
  pumpFor(0.5);

  PulseMicrophoneCapture capture;
  auto stream = open(capture, "microphone");
  ASSERT_TRUE(pumpUntil([&] { return format || failure; }, 10));
  ASSERT_FALSE(failure) << static_cast<int>(*failure);
  EXPECT_TRUE(stream->isRunning());
  EXPECT_EQ(openedName, "Microphone");
  EXPECT_EQ(echoCancellers(), 0);
  const std::string speakersIndex = sinkIndex(server_->speakers());
  const std::string feedIndex = sinkIndex("mic_feed");
  EXPECT_EQ(playersOn(speakersIndex), 1);  // the tone player stays where it plays
  EXPECT_EQ(playersOn(feedIndex), 2);      // and so do the voice and the room's loopback

  // The plain microphone, recorded beside it at the same rate.
  const std::string plain = (dir_ / "plain.raw").string();
  // Recording at the capture's own rate makes one window length cover the same time in both
  // recordings.
  const int rate = static_cast<int>(format->sampleRate);
  pid_t recorder = server_->spawn({"parecord", "--raw", "--format=float32le", "--rate=" + std::to_string(rate),
                                   "--channels=1", "--device=" + server_->mic(), plain},
                                  false);
  ASSERT_GT(recorder, 0);
  // Only the last 3 seconds are judged, which leaves the canceller about 5 to adapt.
  pumpFor(8);
  server_->stopProcess(recorder);
  // Three seconds hold whole cycles of both frequencies, 4500 of the tone and 600 of the voice, so
  // neither measurement smears into its neighbours.
  const auto window = static_cast<std::size_t>(3 * rate);
  const std::vector<float> out = tail(heardSoFar(), window);
  const std::vector<float> in = tail(readFloats(plain), window);
  ASSERT_EQ(out.size(), window);
  ASSERT_EQ(in.size(), window);
  EXPECT_EQ(bufferRate, format->sampleRate);

  const double toneIn = powerAt(in, rate, toneHz);
  const double toneOut = powerAt(out, rate, toneHz);
  const double voiceIn = powerAt(in, rate, voiceHz);
  const double voiceOut = powerAt(out, rate, voiceHz);
  const double suppressed = decibels(toneIn, toneOut);
  // Guards against a stream that is merely silent. A tone lowered by 45 dB and a voice by 25
  // differ by 20 and pass the check below; lowering both by 45 leaves 0 and fails.
  const double voiceLoss = decibels(voiceIn, voiceOut);
  RecordProperty("toneSuppressedDb", std::to_string(suppressed));
  RecordProperty("voiceLossDb", std::to_string(voiceLoss));
  // 30 dB means at most a thousandth of the tone's power is left, about a thirtieth of its
  // amplitude.
  EXPECT_GE(suppressed, 30.0) << "tone in " << toneIn << ", out " << toneOut;
  // The voice stays: what is taken out is the tone, not everything (the
  // canceller's noise suppression lowers a steady synthetic voice by some
  // 15 to 30 dB, depending on the load of the machine).
  EXPECT_GE(suppressed - voiceLoss, 15.0) << "tone -" << suppressed << " dB, voice -" << voiceLoss << " dB (voice in "
                                          << voiceIn << ", out " << voiceOut << ")";
  std::printf("tone suppressed by %.1f dB, voice lowered by %.1f dB\n", suppressed, voiceLoss);

  // Closing ends both streams of ours; the user's playback never moved.
  stream.reset();
  // The server drops closed streams in its own time, so the count is awaited, not read once.
  EXPECT_TRUE(pumpUntil([&] { return ownStreams() == 0; }, 5));
  EXPECT_EQ(playersOn(speakersIndex), 1);
  EXPECT_EQ(playersOn(feedIndex), 2);
  EXPECT_EQ(echoCancellers(), 0);
}

TEST_P(NativeMicEcho, PlaybackThatStartsDuringAStreamStaysOnItsOutput) {
  PulseMicrophoneCapture capture;
  auto stream = open(capture, std::nullopt);
  ASSERT_TRUE(pumpUntil([&] { return format || failure; }, 10));
  ASSERT_FALSE(failure);
  EXPECT_EQ(ownStreams(), 2);  // the microphone and the output's monitor
  ASSERT_GT(server_->startPlayer({}, server_->speakers()), 0);
  const std::string speakersIndex = sinkIndex(server_->speakers());
  EXPECT_TRUE(pumpUntil([&] { return playersOn(speakersIndex) == 1; }, 5));
  // A stream moved late would still look right at the first check, so the count is taken again
  // after a second.
  pumpFor(1);
  EXPECT_EQ(playersOn(speakersIndex), 1);
  EXPECT_EQ(playersOn(""), 0);  // on no other sink
}

// Many streams opened and closed with the user's playback running: the
// server keeps running, the playback stays on its sink, nothing of ours is
// left.
TEST_P(NativeMicEcho, FiftyOpenAndCloseCyclesLeaveTheServerAsItWas) {
  ASSERT_GT(server_->startPlayer({}, server_->speakers()), 0);
  const std::string speakersIndex = sinkIndex(server_->speakers());
  ASSERT_TRUE(pumpUntil([&] { return playersOn(speakersIndex) == 1; }, 10));
  // Compared as whole text, indexes included, so a module that was unloaded and loaded again would
  // show too.
  const std::string modulesBefore = pactl({"list", "short", "modules"});
  PulseMicrophoneCapture capture;
  for (int cycle = 0; cycle < 50; ++cycle) {
    // Without the reset, the previous cycle's result would satisfy the wait below before this
    // stream has opened.
    format.reset();
    failure.reset();
    // Local to the loop body, so the stream closes at the end of each cycle, before the next one
    // opens.
    auto stream = open(capture, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return format || failure; }, 10)) << "cycle " << cycle;
    ASSERT_FALSE(failure) << "cycle " << cycle;
    if (cycle % 10 == 0) {
      EXPECT_EQ(playersOn(speakersIndex), 1) << "cycle " << cycle;
    }
    if (cycle % 2 == 1) pumpFor(0.05);  // some close at once, some after a few buffers
  }
  EXPECT_TRUE(pumpUntil([&] { return ownStreams() == 0; }, 10));
  EXPECT_NE(pactl({"info"}).find("Server Name"), std::string::npos);  // still running
  EXPECT_EQ(playersOn(speakersIndex), 1);
  EXPECT_EQ(pactl({"list", "short", "modules"}), modulesBefore);
}

// A copy killed in the middle of a stream: the server carries on and
// nothing of the copy is left.
TEST_P(NativeMicEcho, ACopyKilledInTheMiddleOfAStreamLeavesNothingBehind) {
  ASSERT_GT(server_->startPlayer({}, server_->speakers()), 0);
  const std::string speakersIndex = sinkIndex(server_->speakers());
  ASSERT_TRUE(pumpUntil([&] { return playersOn(speakersIndex) == 1; }, 10));
  const std::string modulesBefore = pactl({"list", "short", "modules"});
  int fd = -1;
  // Starts this same test binary; answerMicHolder() takes over in it before any test runs. A
  // separate process is needed because SIGKILL must end it without destructors closing the
  // streams.
  const pid_t holder = server_->spawn({selfExecutable(), micHolderArgument}, false, &fd);
  ASSERT_GT(holder, 0);
  std::string said;
  // Killing before this line arrives could hit a process that has no stream yet, and the test
  // would prove nothing.
  const bool opened = testsupport::detail::readUntil(fd, said, "opened\n", 20.0);
  ::close(fd);
  ASSERT_TRUE(opened) << said;
  EXPECT_TRUE(pumpUntil([&] { return recordersOfProcess(holder) == 2; }, 5));
  ::kill(holder, SIGKILL);
  server_->stopProcess(holder);
  EXPECT_TRUE(pumpUntil([&] { return recordersOfProcess(holder) == 0; }, 10));
  EXPECT_NE(pactl({"info"}).find("Server Name"), std::string::npos);  // still running
  EXPECT_EQ(playersOn(speakersIndex), 1);
  EXPECT_EQ(pactl({"list", "short", "modules"}), modulesBefore);
}

TEST_P(NativeMicEcho, ACancellerLeftByADeadCopyIsUnloaded) {
  // A copy that died (its process id no longer runs) left its canceller loaded.
  const std::string name = std::string(pulseEchoCancelPrefix) + "_999999999_1_";
  // The owner's process id is part of the source and sink names. 999999999 is above the highest id
  // Linux hands out, so it cannot belong to a running process.
  pactl({"load-module", "module-echo-cancel", "aec_method=webrtc", "source_master=" + server_->mic(),
         "sink_master=" + server_->speakers(), "source_name=" + name + "source", "sink_name=" + name + "sink"});
  // Confirms that the leftover did load; otherwise the zero expected after opening would be true
  // from the start.
  ASSERT_EQ(echoCancellers(), 1);
  PulseMicrophoneCapture capture;
  auto stream = open(capture, std::nullopt);
  ASSERT_TRUE(pumpUntil([&] { return format || failure; }, 10));
  ASSERT_FALSE(failure) << static_cast<int>(*failure);
  EXPECT_TRUE(pumpUntil([&] { return echoCancellers() == 0; }, 5));  // this version loads none
  stream.reset();
  EXPECT_TRUE(pumpUntil([&] { return echoCancellers() == 0; }, 5));
}

TEST_P(NativeMicEcho, ADefaultOutputChangeIsAConfigurationChange) {
  // Loaded before the stream opens, so that only the switch of the default happens while changes
  // are being counted.
  pactl({"load-module", "module-null-sink", "sink_name=headphones"});
  PulseMicrophoneCapture capture;
  auto stream = open(capture, std::nullopt);
  ASSERT_TRUE(pumpUntil([&] { return format || failure; }, 10));
  ASSERT_FALSE(failure);
  EXPECT_EQ(openedName, "Microphone");
  pumpFor(0.5);
  // Changes reported while the stream settled are not counted. Only growth is required below,
  // since one switch may be reported more than once.
  const int before = changes;
  pactl({"set-default-sink", "headphones"});
  EXPECT_TRUE(pumpUntil([&] { return changes > before; }, 5));
}

TEST_P(NativeMicEcho, TheEngineAnnouncesAndStreamsIntoThePage) {
  GLibClock clock;
  GLibTimers timers;
  struct Granted : MicrophonePermission {
    MicrophoneAuthorization status() const override { return MicrophoneAuthorization::authorized; }
    // Answers within the call, so no permission prompt delays the start.
    void request(std::function<void(bool)> done) override { done(true); }
  } permission;
  PulseMicrophoneCapture capture;
  std::vector<std::string> scripts;
  {
    // The inner scope destroys the engine before the streams are counted, and `capture`, which it
    // uses, outlives it.
    NativeMic mic(clock, timers, permission, capture);
    mic.send = [&](const std::string& s) { scripts.push_back(s); };
    mic.handle(NativeMicRequest{NativeMicRequest::Action::start, "e2e-1", "Microphone"});
    // Three scripts are the start announcement and at least two blocks of data.
    ASSERT_TRUE(pumpUntil([&] { return scripts.size() >= 3; }, 10));
    EXPECT_EQ(scripts[0].rfind("window.parluneNativeMic?.started('e2e-1',", 0), 0u) << scripts[0];
    EXPECT_NE(scripts[0].find(",\"Microphone\")"), std::string::npos) << scripts[0];
    // The block's size follows from its 4096 samples: 8192 bytes make 2731 groups of three, the
    // last one padded, and 2731 × 4 is 10924 characters.
    EXPECT_EQ(scripts[1].rfind("window.parluneNativeMic?.data('e2e-1','", 0), 0u);
    // 4096 frames of 16-bit samples in base64.
    EXPECT_EQ(scripts[1].size(), std::string("window.parluneNativeMic?.data('e2e-1','')").size() + 10924);
    mic.handle(NativeMicRequest{NativeMicRequest::Action::stop, "e2e-1", std::nullopt});
  }
  EXPECT_TRUE(pumpUntil([&] { return ownStreams() == 0; }, 5));
  EXPECT_EQ(echoCancellers(), 0);
}

TEST(NativeMicNoServer, OpeningWithoutAServerFailsToStart) {
  const char* old = std::getenv("PULSE_SERVER");
  // Copied now, because setenv() may invalidate the pointer getenv() returned.
  const std::string saved = old ? old : "";
  ::setenv("PULSE_SERVER", "unix:/nonexistent/parlune-native", 1);
  PulseMicrophoneCapture capture(2.0);
  std::optional<MicrophoneOpenError> failure;
  MicrophoneStreamEvents events;
  events.failed = [&](MicrophoneOpenError e) { failure = e; };
  auto stream = capture.open({}, std::move(events));
  // The checks from here on are EXPECT and not ASSERT, so a failure still reaches the code that
  // restores the environment.
  EXPECT_TRUE(pumpUntil([&] { return failure.has_value(); }, 5));
  EXPECT_EQ(failure, MicrophoneOpenError::start);
  EXPECT_FALSE(stream->isRunning());
  // A variable that was not set is removed again, not left empty, so later tests in this process
  // find what they would have found before.
  if (old) {
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
}

TEST(NativeMicPulseRules, DeviceListAndModuleArguments) {
  const std::vector<PulseSourceFacts> sources = {
      {1, "speakers.monitor", "Monitor of Speakers", true},
      {2, "mic", "Microphone", false},
      {3, "usb", "", false},
      {4, "parlune_echo_cancel_1_1_source", "Echo-cancelled", false},
      {5, "headset", "Headset Mic", false},
  };
  // Three sources are left out: the monitor, the one with an empty description, and the one whose
  // name marks it as an echo canceller's.
  EXPECT_EQ(pulseInputDevices(sources), (std::vector<AudioInputDevice>{{2, "Microphone"}, {5, "Headset Mic"}}));
  // The number right after the prefix is the owner's process id; the 3 that follows is not part of
  // it.
  EXPECT_EQ(pulseEchoCancelOwner("aec_method=webrtc source_name=parlune_echo_cancel_4242_3_source sink_name=x"), 4242);
  // With no digits between the underscores there is no owner, and the 3 is not taken in their
  // place.
  EXPECT_EQ(pulseEchoCancelOwner("source_name=parlune_echo_cancel__3_source"), std::nullopt);
  EXPECT_EQ(pulseEchoCancelOwner("source_name=other_4242_3_source"), std::nullopt);
}

// Runs each TEST_P above once per kind of server; the plain TESTs run a single time.
INSTANTIATE_TEST_SUITE_P(Servers, NativeMicEcho,
                         ::testing::Values(SoundServerKind::pulseAudio, SoundServerKind::pipeWire),
                         testsupport::soundServerTestName);

}  // namespace
}  // namespace parlune
