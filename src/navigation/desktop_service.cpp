/*
 * Settles which origin the application treats as its service and compares URLs and web origins
 * with it. Construction picks the local workspace or a vetted account origin; both comparisons
 * then read that one value and answer false when it is empty.
 */
#include "navigation/desktop_service.h"

namespace parlune {

namespace {

std::optional<Url> acceptedAccountOrigin(const std::string& text) {
  auto url = Url::parse(text);
  if (!url) return std::nullopt;
  if (!url->host() || url->host()->empty()) return std::nullopt;
  const bool https = url->scheme() == "https";
  const bool localHTTP = url->scheme() == "http" && *url->host() == "127.0.0.1";
  if (!https && !localHTTP) return std::nullopt;
  if (url->user() || url->password() || url->query() || url->fragment()) return std::nullopt;
  if (!url->path().empty() && url->path() != "/") return std::nullopt;
  if (url->scheme() == "http" && url->port() == 8765) return std::nullopt;
  return url;
}

}  // namespace

DesktopService::DesktopService(const std::optional<std::string>& accountOrigin) {
  // Account mode follows from a setting being present, even if its text is then refused and the
  // origin stays empty.
  accountMode = accountOrigin.has_value();
  if (!accountOrigin) {
    origin = Url::parse(localWorkspaceOrigin);
  } else {
    origin = acceptedAccountOrigin(*accountOrigin);
  }
}

bool DesktopService::contains(const std::optional<Url>& url) const {
  if (!origin || !url) return false;
  return origin->scheme() == url->scheme() && origin->host() == url->host() && origin->port() == url->port() &&
         !url->user() && !url->password();
}

int defaultPort(const std::string& scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return -1;
}

bool DesktopService::isOrigin(const std::string& scheme, const std::string& host, int port) const {
  if (!origin || !origin->host()) return false;
  if (scheme != origin->scheme() || host != *origin->host()) return false;
  const int fallback = defaultPort(origin->scheme());
  // Both sides resolve to a real port first: for an https origin without a port, 0 and 443 both
  // match.
  const int given = port == 0 ? fallback : port;
  const int own = origin->port().value_or(fallback);
  return given == own;
}

}  // namespace parlune
