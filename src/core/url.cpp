/*
 * Parses, builds and edits absolute URLs through GLib's GUri. parse fills in the components and
 * the text from the same GUri, so that they agree. The editing methods change one component on a
 * copy and hand it to rebuild, which turns the components back into text and parses that again.
 */
#include "core/url.h"

#include <glib.h>

#include <memory>

namespace parlune {
namespace {

// HAS_PASSWORD splits "user:password" into two fields. ENCODED keeps percent-escapes as written,
// so a %2F in a path does not turn into a separator.
constexpr GUriFlags kFlags = static_cast<GUriFlags>(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED);

std::optional<std::string> opt(const char* s) {
  if (!s) return std::nullopt;
  return std::string(s);
}

struct UriDeleter {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
struct CharDeleter {
  void operator()(char* s) const { g_free(s); }
};

}  // namespace

std::optional<Url> Url::parse(const std::string& text) {
  // c_str() ends at the first NUL for GLib, so without this check only the text before it would be
  // parsed.
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  GError* error = nullptr;
  std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(text.c_str(), kFlags, &error));
  if (!uri) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  Url u;
  u.scheme_ = g_uri_get_scheme(uri.get());
  u.host_ = opt(g_uri_get_host(uri.get()));
  int port = g_uri_get_port(uri.get());
  // GUri reports a missing port as -1, which is left as an empty optional here and turned back
  // into -1 when building.
  if (port >= 0) u.port_ = port;
  u.user_ = opt(g_uri_get_user(uri.get()));
  u.password_ = opt(g_uri_get_password(uri.get()));
  u.path_ = g_uri_get_path(uri.get());
  u.query_ = opt(g_uri_get_query(uri.get()));
  u.fragment_ = opt(g_uri_get_fragment(uri.get()));
  std::unique_ptr<char, CharDeleter> s(g_uri_to_string(uri.get()));
  u.text_ = s.get();
  return u;
}

std::optional<Url> Url::build(const std::string& scheme, const std::optional<std::string>& host,
                              std::optional<int> port, const std::string& path, const std::optional<std::string>& query,
                              const std::optional<std::string>& fragment) {
  if (scheme.empty()) return std::nullopt;
  // Without a leading slash nothing would part the path from the host and port before it.
  if (host && !path.empty() && path[0] != '/') return std::nullopt;
  std::unique_ptr<GUri, UriDeleter> uri(g_uri_build(kFlags, scheme.c_str(), nullptr, host ? host->c_str() : nullptr,
                                                    port ? *port : -1, path.c_str(), query ? query->c_str() : nullptr,
                                                    fragment ? fragment->c_str() : nullptr));
  std::unique_ptr<char, CharDeleter> s(g_uri_to_string(uri.get()));
  return parse(s.get());
}

// Works from the components because the caller has just changed one of them, while text_ still
// holds the URL from before the change.
Url Url::rebuild(const Url& from) {
  std::unique_ptr<GUri, UriDeleter> uri(g_uri_build_with_user(
      kFlags, from.scheme_.c_str(), from.user_ ? from.user_->c_str() : nullptr,
      from.password_ ? from.password_->c_str() : nullptr, nullptr, from.host_ ? from.host_->c_str() : nullptr,
      from.port_ ? *from.port_ : -1, from.path_.c_str(), from.query_ ? from.query_->c_str() : nullptr,
      from.fragment_ ? from.fragment_->c_str() : nullptr));
  std::unique_ptr<char, CharDeleter> s(g_uri_to_string(uri.get()));
  auto parsed = parse(s.get());
  return parsed ? *parsed : from;
}

Url Url::appendingPathComponent(const std::string& component) const {
  // The component has to come unescaped, since a "%" in it becomes "%25". A "?" becomes "%3F" and
  // so cannot start a query.
  std::unique_ptr<char, CharDeleter> escaped(g_uri_escape_string(component.c_str(), "!$&'()*+,;=:@/", FALSE));
  Url u = *this;
  if (u.path_.empty() || u.path_.back() != '/') u.path_ += "/";
  u.path_ += escaped.get();
  return rebuild(u);
}

std::optional<Url> Url::resolving(const std::string& reference) const {
  GError* error = nullptr;
  char* resolved = g_uri_resolve_relative(text_.c_str(), reference.c_str(), kFlags, &error);
  if (!resolved) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  // The resolved string is newly allocated, so it is held here to be freed once parse has copied
  // from it.
  std::unique_ptr<char, CharDeleter> hold(resolved);
  return parse(resolved);
}

Url Url::withFragment(const std::optional<std::string>& fragment) const {
  Url u = *this;
  u.fragment_ = fragment;
  return rebuild(u);
}

Url Url::withQuery(const std::optional<std::string>& query) const {
  Url u = *this;
  u.query_ = query;
  return rebuild(u);
}

Url Url::withPath(const std::string& path) const {
  Url u = *this;
  u.path_ = path;
  return rebuild(u);
}

std::string percentEncodeQueryValue(const std::string& value) {
  // With no extra characters allowed, "a&b=c" becomes "a%26b%3Dc" and cannot split into further
  // query parameters.
  std::unique_ptr<char, CharDeleter> escaped(g_uri_escape_string(value.c_str(), nullptr, FALSE));
  return escaped.get();
}

}  // namespace parlune
