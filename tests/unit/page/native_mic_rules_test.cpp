/*
 * Checks the plain functions behind the native microphone with fixed inputs and outputs, without
 * an engine or a platform. A page message is parsed into a request, a device name is matched to an
 * id, samples become Base64 text, and such pieces are put into scripts for the page. The last test
 * covers the timing rules that decide on rebuilds and on a silent page. Those functions take times
 * and lists as arguments, so no clock is needed.
 */
#include "page/native_mic_rules.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace parlune {
namespace {

using Action = NativeMicRequest::Action;

TEST(NativeMicRequest, Parsing) {
  struct Case {
    const char* name;
    Json value;
    // No value means the whole message is refused. A bad device loses only the device: the request
    // still stands and names none.
    std::optional<NativeMicRequest> request;
  };
  const std::string longName(201, 'm');
  const std::vector<Case> cases = {
      {"start", {{"action", "start"}, {"id", "s-1"}}, NativeMicRequest{Action::start, "s-1", std::nullopt}},
      {"stop", {{"action", "stop"}, {"id", "s-1"}}, NativeMicRequest{Action::stop, "s-1", std::nullopt}},
      {"alive", {{"action", "alive"}, {"id", "s-1"}}, NativeMicRequest{Action::alive, "s-1", std::nullopt}},
      {"device trimmed",
       {{"action", "start"}, {"id", "A9"}, {"device", " \tMacBook Mic\n"}},
       NativeMicRequest{Action::start, "A9", "MacBook Mic"}},
      {"blank device",
       {{"action", "start"}, {"id", "A9"}, {"device", "  \n"}},
       NativeMicRequest{Action::start, "A9", std::nullopt}},
      {"device of 200",
       {{"action", "start"}, {"id", "A9"}, {"device", std::string(200, 'm')}},
       NativeMicRequest{Action::start, "A9", std::string(200, 'm')}},
      {"device too long",
       {{"action", "start"}, {"id", "A9"}, {"device", longName}},
       NativeMicRequest{Action::start, "A9", std::nullopt}},
      {"device a number",
       {{"action", "start"}, {"id", "A9"}, {"device", 3}},
       NativeMicRequest{Action::start, "A9", std::nullopt}},
      {"device null",
       {{"action", "start"}, {"id", "A9"}, {"device", nullptr}},
       NativeMicRequest{Action::start, "A9", std::nullopt}},
      {"unknown action", {{"action", "pause"}, {"id", "A9"}}, std::nullopt},
      {"action in capitals", {{"action", "START"}, {"id", "A9"}}, std::nullopt},
      {"action a bool", {{"action", true}, {"id", "A9"}}, std::nullopt},
      {"no action", {{"id", "A9"}}, std::nullopt},
      {"no id", {{"action", "start"}}, std::nullopt},
      {"id a number", {{"action", "start"}, {"id", 12}}, std::nullopt},
      {"empty id", {{"action", "start"}, {"id", ""}}, std::nullopt},
      {"id with quote", {{"action", "start"}, {"id", "a');evil('"}}, std::nullopt},
      {"id of 65", {{"action", "start"}, {"id", std::string(65, 'a')}}, std::nullopt},
      {"array", Json::array({"start", "A9"}), std::nullopt},
      {"string", Json("start"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(NativeMicRequest::from(c.value), c.request) << c.name;
  EXPECT_FALSE(NativeMicRequest::from(nullptr));
}

TEST(NativeMicRequest, StreamIds) {
  struct Case {
    std::string id;
    bool valid;
  };
  // Ids are written between single quotes in the scripts, so a quote must not pass; 1 to 64 ASCII
  // letters, digits and hyphens do. The explicit length 3 keeps the zero byte: without it the
  // string would end as a, which is valid.
  const std::vector<Case> cases = {
      {"a", true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {std::string(64, '-'), true},
      {"", false},
      {std::string(65, 'a'), false},
      {"a_b", false},
      {"a b", false},
      {"a'b", false},
      {"\xC3\xA9", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(nativeMicIDValid(c.id), c.valid) << c.id;
}

TEST(NativeMicSettings, EnabledUnlessSwitchedOff) {
  // Just a JSON false switches the microphone off; a missing, numeric or text value leaves it on.
  EXPECT_TRUE(nativeMicEnabled(std::nullopt));
  EXPECT_TRUE(nativeMicEnabled(Json(true)));
  EXPECT_FALSE(nativeMicEnabled(Json(false)));
  EXPECT_TRUE(nativeMicEnabled(Json(0)));  // a number is not a Boolean
  EXPECT_TRUE(nativeMicEnabled(Json("false")));
  EXPECT_EQ(std::string(nativeMicDefaultsKey), "echoCancelledMicrophone");
  EXPECT_EQ(std::string(nativeMicVersionScript), "window.parluneNativeMicVersion = 1;");
}

TEST(NativeMicDevices, ExactThenCaseInsensitive) {
  // Two names differ only in case, in this order, so that the table can tell an exact match from
  // the first loose one. The last name is split because its c would otherwise be read as part of
  // the hex escape before it.
  const std::vector<NativeMicInputDevice> devices = {{11, "USB Audio"},
                                                     {12, "usb audio"},
                                                     {13, "Built-in Microphone"},
                                                     {14,
                                                      "\xC3\x89"
                                                      "cho Mic"}};
  struct Case {
    std::optional<std::string> named;
    std::optional<std::uint32_t> id;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"usb audio", 12},  // exact beats an earlier case-insensitive match
      {"USB AUDIO", 11},  // otherwise the first that matches ignoring case
      {"built-in microphone", 13},
      {"\xC3\xA9"
       "CHO MIC",
       14},                        // letter case beyond ASCII
      {"Built-in", std::nullopt},  // no prefix matches
      {"Built-in Microphone ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(nativeMicDevice(c.named, devices), c.id) << (c.named ? *c.named : "<none>");
  EXPECT_EQ(nativeMicDevice("USB Audio", {}), std::nullopt);
}

// Undoes pcm16Base64 so that the tests can compare numbers. Each pair is joined low byte first and
// passes through an unsigned type to get its sign back: 01 80 is 0x8001, or 32769, which becomes
// -32767. A last odd byte would be ignored.
std::vector<std::int16_t> decodePcm(const std::string& base64) {
  gsize length = 0;
  guchar* bytes = g_base64_decode(base64.c_str(), &length);
  std::vector<std::int16_t> out;
  for (gsize i = 0; i + 1 < length; i += 2) {
    out.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
  }
  // GLib allocated the buffer, so g_free releases it, after the values have been copied out.
  g_free(bytes);
  return out;
}

TEST(Pcm16, SamplesClampRoundAndEncode) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float sample;
    std::int16_t value;
  };
  // The scale is 32767 on both sides: 0.5 gives 16383.5, rounded away from zero to 16384. Finite
  // values past 1 are clamped, but infinities become 0 like NaN.
  const std::vector<Case> cases = {
      {0.0f, 0},       {-0.0f, 0}, {1.0f, 32767}, {2.5f, 32767}, {-1.0f, -32767}, {-1.5f, -32767},        {0.5f, 16384},
      {-0.5f, -16384}, {nan, 0},   {inf, 0},      {-inf, 0},     {1e-9f, 0},      {-1.0f / 32767.0f, -1},
  };
  std::vector<float> samples;
  std::vector<std::int16_t> expected;
  for (const auto& c : cases) {
    samples.push_back(c.sample);
    expected.push_back(c.value);
    EXPECT_EQ(decodePcm(pcm16Base64(std::vector<float>{c.sample})), std::vector<std::int16_t>{c.value}) << c.sample;
  }
  EXPECT_EQ(decodePcm(pcm16Base64(samples)), expected);

  // Little-endian bytes, standard alphabet and padding, no line breaks.
  EXPECT_EQ(pcm16Base64(std::vector<float>{1.0f}), "/38=");
  // -1 is 01 80 and 0.5 is 00 40. Four bytes make one full group of three and a second one padded
  // with two equals signs.
  EXPECT_EQ(pcm16Base64(std::vector<float>{-1.0f, 0.5f}), "AYAAQA==");
  EXPECT_EQ(pcm16Base64({}), "");

  std::vector<float> chunk(4096);
  // The factor 1.2 drives the peaks past full scale, so the clamp is at work in a buffer of 4096
  // samples.
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = std::sin(static_cast<float>(i) * 0.05f) * 1.2f;
  std::string encoded = pcm16Base64(chunk);
  // Three bytes make four characters: 8192 bytes need 2731 groups, or 10924 characters.
  EXPECT_EQ(encoded.size(), 10924u);  // 8192 bytes
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  for (std::int16_t v : decodePcm(encoded)) EXPECT_NE(v, -32768);
}

TEST(NativeMicScripts, Texts) {
  struct Case {
    const char* name;
    std::optional<std::string> script, expected;
  };
  // No script comes back for a bad id or a rate outside 8000 to 192000. Device names are
  // JSON-escaped, so a quote can't end the literal. Reasons are lower-cased, spaces and
  // punctuation become underscores, at most 40 characters are kept and an empty one is sent as
  // unknown.
  const std::vector<Case> cases = {
      {"started", nativeMicStartedScript("s-1", 48000, "MacBook Pro Microphone"),
       "window.parluneNativeMic?.started('s-1',48000,\"MacBook Pro Microphone\")"},
      {"rate rounded", nativeMicStartedScript("s-1", 44100.5, "Mic"),
       "window.parluneNativeMic?.started('s-1',44101,\"Mic\")"},
      {"lowest rate", nativeMicStartedScript("s-1", 8000, "Mic"),
       "window.parluneNativeMic?.started('s-1',8000,\"Mic\")"},
      {"highest rate", nativeMicStartedScript("s-1", 192000, "Mic"),
       "window.parluneNativeMic?.started('s-1',192000,\"Mic\")"},
      {"rate too low", nativeMicStartedScript("s-1", 7999, "Mic"), std::nullopt},
      {"rate too high", nativeMicStartedScript("s-1", 192000.5, "Mic"), std::nullopt},
      {"rate nan", nativeMicStartedScript("s-1", std::nan(""), "Mic"), std::nullopt},
      {"hostile device name", nativeMicStartedScript("s-1", 16000, "Mic\"); evil(\"\\"),
       "window.parluneNativeMic?.started('s-1',16000,\"Mic\\\"); evil(\\\"\\\\\")"},
      {"started bad id", nativeMicStartedScript("s'1", 48000, "Mic"), std::nullopt},
      {"started no id", nativeMicStartedScript(std::nullopt, 48000, "Mic"), std::nullopt},
      {"data", nativeMicDataScript("s-1", "AYAAQA=="), "window.parluneNativeMic?.data('s-1','AYAAQA==')"},
      {"data no id", nativeMicDataScript(std::nullopt, "AA=="), std::nullopt},
      {"data bad id", nativeMicDataScript(std::string(65, 'a'), "AA=="), std::nullopt},
      {"ended", nativeMicEndedScript("s-1", "replaced", true), "window.parluneNativeMic?.ended('s-1','replaced')"},
      {"failed", nativeMicEndedScript("s-1", "denied", false), "window.parluneNativeMic?.failed('s-1','denied')"},
      {"reason sanitised", nativeMicEndedScript("s-1", "Voice Processing');x('", false),
       "window.parluneNativeMic?.failed('s-1','voice_processing___x__')"},
      {"empty reason", nativeMicEndedScript("s-1", "", true), "window.parluneNativeMic?.ended('s-1','unknown')"},
      {"long reason", nativeMicEndedScript("s-1", std::string(50, 'r'), true),
       "window.parluneNativeMic?.ended('s-1','" + std::string(40, 'r') + "')"},
      {"ended bad id", nativeMicEndedScript("", "device", true), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.script, c.expected) << c.name;
}

TEST(NativeMicSupervision, RebuildsAndKeepAlive) {
  // Voice processing reports a configuration change as it starts.
  EXPECT_TRUE(nativeMicRebuildIgnored(100.0, 100.5, true));
  // The same moment counts when the capture is not running, and at a full second the ignoring
  // ends.
  EXPECT_FALSE(nativeMicRebuildIgnored(100.0, 100.5, false));
  EXPECT_FALSE(nativeMicRebuildIgnored(100.0, 101.0, true));

  std::vector<double> restarts;
  for (double t : {0.0, 10.0, 20.0, 30.0, 40.0}) {
    // The list is passed back in, so each call adds a time to those still within the minute.
    restarts = nativeMicRestarts(restarts, t);
    EXPECT_FALSE(nativeMicRestartsExhausted(restarts)) << t;
  }
  // The result isn't stored, so the next step again starts from the five times up to 40.
  EXPECT_TRUE(nativeMicRestartsExhausted(nativeMicRestarts(restarts, 50.0)));  // a sixth within a minute
  auto later = nativeMicRestarts(restarts, 60.0);                              // the one at 0 has aged out
  // Newest first. At 60 the entry 0 is exactly a minute old and is dropped, which leaves five.
  EXPECT_EQ(later, (std::vector<double>{60.0, 40.0, 30.0, 20.0, 10.0}));
  EXPECT_FALSE(nativeMicRestartsExhausted(later));

  // Silence of exactly 15 seconds is still allowed.
  EXPECT_FALSE(nativeMicPageGone(100.0, 115.0));
  EXPECT_TRUE(nativeMicPageGone(100.0, 115.01));
}

}  // namespace
}  // namespace parlune
