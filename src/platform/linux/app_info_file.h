#pragma once

#include <optional>
#include <string>

#include "platform/bundle_info.h"

namespace parlune {

// The folder of the running executable (from /proc/self/exe).
std::optional<std::string> executableDirectory();

// Loads the app-info file: $PARLUNE_APP_INFO when set, otherwise
// "<executable>.app-info.json" beside the executable. A missing or malformed
// file gives an empty bundle (no identifier, no keys) and a log line.
JsonBundleInfo loadAppInfo();

// The real process environment.
class ProcessEnvironment : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override;
};

}  // namespace parlune
