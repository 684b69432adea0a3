// The configuration reader: the environment and the app-info document, both
// outside data, resolve to a configuration without fault.
#include "fuzz_input.h"
#include "main/config.h"
#include "platform/bundle_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlune;
  // {"env": {name: value, ...}, "bundle": {...}}
  const std::optional<Json> input = fuzz::json(data, size);
  if (!input || !input->is_object()) return 0;
  MapEnvironment env;
  if (const Json* vars = jsonMember(*input, "env"); vars && vars->is_object()) {
    for (const auto& [name, value] : vars->items()) {
      if (value.is_string()) env.set(name, value.get<std::string>());
    }
  }
  const Json* bundleInfo = jsonMember(*input, "bundle");
  const JsonBundleInfo bundle(bundleInfo ? *bundleInfo : Json::object());
  const AppConfiguration config = resolveConfiguration(env, bundle);
  (void)config.origin.string();
  return 0;
}
