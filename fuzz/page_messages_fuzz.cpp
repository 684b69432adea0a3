// Page messages through the simulated platform: a launched controller (local
// mode, or account mode when the input's first byte is odd) hears a run of
// messages on the page channel, then lets virtual time pass.
#include "fuzz_input.h"
#include "main/config.h"
#include "main/parlune_desktop.h"
#include "platform/sim/sim_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlune;
  if (size == 0) return 0;
  const bool accountMode = (data[0] & 1) != 0;
  const bool otherFrames = (data[0] & 2) != 0;
  // The rest: one JSON array of message bodies (or one body).
  const std::optional<Json> input = fuzz::json(data + 1, size - 1);
  if (!input) return 0;
  const Json bodies = input->is_array() ? *input : Json::array({*input});

  SimPlatform sim;
  MapEnvironment configEnv;
  if (accountMode) configEnv.set("BRASK_ACCOUNT_ORIGIN", "https://parlune.example");
  const JsonBundleInfo bundle(Json{{"CFBundleIdentifier", "app.parlune.desktop"}});
  ParluneDesktop desktop(sim.platform(), resolveConfiguration(configEnv, bundle));
  desktop.applicationDidFinishLaunching();
  sim.advance(0.5);
  const Url origin = desktop.config.origin;
  std::size_t n = 0;
  for (const Json& body : bodies) {
    if (++n > 64) break;
    PageMessage message;
    message.channel = "parluneCapture";
    message.body = body;
    message.mainFrame = !(otherFrames && n % 2 == 0);
    message.frameURL =
        otherFrames && n % 3 == 0 ? Url::parse("https://elsewhere.example/") : origin.appendingPathComponent("app");
    sim.web.postMessage(message);
    sim.advance(0.25);
  }
  sim.advance(30);
  return 0;
}
