#pragma once

#include <optional>
#include <string>

#include "core/url.h"

namespace parlune {

// The local workspace server's origin, used when no account origin is set.
inline constexpr const char* localWorkspaceOrigin = "http://127.0.0.1:8765";

// The account service configuration.
struct DesktopService {
  bool accountMode = false;
  std::optional<Url> origin;

  DesktopService() : DesktopService(std::nullopt) {}
  explicit DesktopService(const std::optional<std::string>& accountOrigin);

  // Whether a URL lies on the service origin: same scheme, host and port
  // (an explicit default port differs from none), and no user or password.
  bool contains(const std::optional<Url>& url) const;
  // Whether a web security origin (port 0 meaning the default) is the service origin.
  bool isOrigin(const std::string& scheme, const std::string& host, int port) const;
};

int defaultPort(const std::string& scheme);

}  // namespace parlune
