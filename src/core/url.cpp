/*
 * Turns text into URL parts with GUri and back again, keeping a URL's text and its parts in
 * agreement. Parsing splits the text into Parts, then UrlBuilder::make writes them out, parses the
 * result once more and accepts the URL only when both sets of parts are equal. The editing methods
 * change one field of a copy and pass it through UrlBuilder::rebuild, which joins and parses anew
 * and falls back to the unedited URL on failure. withEncodedFragment is the exception: it sets the
 * text itself to keep the caller's spelling.
 */
#include "core/url.h"

#include <glib.h>

#include <memory>
#include <string_view>

namespace parlune {
namespace {

// Parsing, joining and resolving must share these flags: with a different set, a part could be
// decoded on one side and written as encoded on the other, and the comparison in UrlBuilder::make
// would no longer hold.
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

struct Parts {
  std::string scheme;
  std::optional<std::string> host;
  std::optional<int> port;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool operator==(const Parts&) const = default;
};

Parts partsOf(GUri* uri) {
  Parts p;
  p.scheme = g_uri_get_scheme(uri);
  p.host = opt(g_uri_get_host(uri));
  int port = g_uri_get_port(uri);
  // GUri reports -1 when the text names no port.
  if (port >= 0) p.port = port;
  p.user = opt(g_uri_get_user(uri));
  p.password = opt(g_uri_get_password(uri));
  p.path = g_uri_get_path(uri);
  p.query = opt(g_uri_get_query(uri));
  p.fragment = opt(g_uri_get_fragment(uri));
  return p;
}

std::optional<Parts> parseParts(const std::string& text) {
  // The parser takes a C string and would stop at an embedded NUL, silently dropping the rest of
  // the text.
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  GError* error = nullptr;
  std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(text.c_str(), kFlags, &error));
  if (!uri) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  return partsOf(uri.get());
}

// The host as it is written in a URL. The parser hands hosts back decoded
// ("F%25" becomes "F%"), so anything outside a registered name's characters
// goes back to its escape; IP literals (which hold ':') are bracketed by the
// joiner itself.
std::string hostText(const std::string& host) {
  if (host.find(':') != std::string::npos) return host;
  std::unique_ptr<char, CharDeleter> escaped(g_uri_escape_string(host.c_str(), "!$&'()*+,;=", FALSE));
  return escaped.get();
}

// Writes the parts as text. A path that starts with "//" but has no host
// would read back as an authority; "/." in front keeps it a path (dot
// removal takes the "/." away again when the text is parsed).
std::optional<std::string> join(const Parts& p) {
  std::string path = p.path;
  if (!p.host && path.size() >= 2 && path[0] == '/' && path[1] == '/') path = "/." + path;
  std::optional<std::string> host;
  if (p.host) host = hostText(*p.host);
  // A null argument leaves its component out together with the delimiter, whereas an empty string
  // still writes the "?" or "#"; -1 leaves out the port.
  std::unique_ptr<char, CharDeleter> text(g_uri_join_with_user(
      kFlags, p.scheme.c_str(), p.user ? p.user->c_str() : nullptr, p.password ? p.password->c_str() : nullptr, nullptr,
      host ? host->c_str() : nullptr, p.port ? *p.port : -1, path.c_str(), p.query ? p.query->c_str() : nullptr,
      p.fragment ? p.fragment->c_str() : nullptr));
  if (!text) return std::nullopt;
  return std::string(text.get());
}

}  // namespace

struct UrlBuilder {
  static std::optional<Url> make(const Parts& parts);
  static Parts partsOf(const Url& u);
  // `changed` is `original` with some parts replaced; when those parts
  // cannot be written, the original stays.
  static Url rebuild(const Url& original, const Url& changed);
};

// Every Url holds text that reads back as exactly its parts.
std::optional<Url> UrlBuilder::make(const Parts& parts) {
  std::optional<std::string> text = join(parts);
  if (!text) return std::nullopt;
  std::optional<Parts> again = parseParts(*text);
  // Parts that come back different, for instance because a character in one of them acts as a
  // delimiter, give no URL.
  if (!again || !(*again == parts)) return std::nullopt;
  Url u;
  u.text_ = std::move(*text);
  u.scheme_ = parts.scheme;
  u.host_ = parts.host;
  u.port_ = parts.port;
  u.user_ = parts.user;
  u.password_ = parts.password;
  u.path_ = parts.path;
  u.query_ = parts.query;
  u.fragment_ = parts.fragment;
  return u;
}

Parts UrlBuilder::partsOf(const Url& u) {
  Parts parts;
  parts.scheme = u.scheme_;
  parts.host = u.host_;
  parts.port = u.port_;
  parts.user = u.user_;
  parts.password = u.password_;
  parts.path = u.path_;
  parts.query = u.query_;
  parts.fragment = u.fragment_;
  return parts;
}

Url UrlBuilder::rebuild(const Url& original, const Url& changed) {
  std::optional<std::string> text = join(partsOf(changed));
  std::optional<Url> parsed = text ? Url::parse(*text) : std::nullopt;
  return parsed ? *parsed : original;
}

std::optional<Url> Url::parse(const std::string& text) {
  std::optional<Parts> parts = parseParts(text);
  if (!parts) return std::nullopt;
  return UrlBuilder::make(*parts);
}

std::optional<Url> Url::build(const std::string& scheme, const std::optional<std::string>& host,
                              std::optional<int> port, const std::string& path, const std::optional<std::string>& query,
                              const std::optional<std::string>& fragment) {
  if (scheme.empty()) return std::nullopt;
  // The path is written straight after the host, so host "h" with path "a" would read as host
  // "ha".
  if (host && !path.empty() && path[0] != '/') return std::nullopt;
  Parts parts;
  parts.scheme = scheme;
  parts.host = host;
  parts.port = port;
  parts.path = path;
  parts.query = query;
  parts.fragment = fragment;
  std::optional<std::string> text = join(parts);
  if (!text) return std::nullopt;
  // Goes through parse rather than handing `parts` to UrlBuilder::make, because parsing may
  // normalize them: the scheme "HTTPS" comes back as "https", which make would reject as a
  // difference.
  return parse(*text);
}

Url Url::appendingPathComponent(const std::string& component) const {
  // The component is plain text, not encoded text: "%" is escaped too, so "%20" becomes "%2520",
  // and "?" or "#" cannot start a query or fragment.
  std::unique_ptr<char, CharDeleter> escaped(g_uri_escape_string(component.c_str(), "!$&'()*+,;=:@/", FALSE));
  Url u = *this;
  if (u.path_.empty() || u.path_.back() != '/') u.path_ += "/";
  u.path_ += escaped.get();
  return UrlBuilder::rebuild(*this, u);
}

std::optional<Url> Url::resolving(const std::string& reference) const {
  GError* error = nullptr;
  char* resolved = g_uri_resolve_relative(text_.c_str(), reference.c_str(), kFlags, &error);
  if (!resolved) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  // Takes ownership of the GLib string, so it is freed after parse has copied it.
  std::unique_ptr<char, CharDeleter> hold(resolved);
  return parse(resolved);
}

Url Url::withFragment(const std::optional<std::string>& fragment) const {
  Url u = *this;
  u.fragment_ = fragment;
  return UrlBuilder::rebuild(*this, u);
}

std::optional<Url> Url::withEncodedFragment(const std::string& encoded) const {
  static const char hex[] = "0123456789ABCDEF";
  const auto isHex = [](char c) { return g_ascii_isxdigit(c) != 0; };
  std::string fragment;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    // Only a complete escape is copied through; a stray "%" is escaped itself. "a%2E b%" becomes
    // "a%2E%20b%25".
    if (c == '%' && i + 2 < encoded.size() && isHex(encoded[i + 1]) && isHex(encoded[i + 2])) {
      fragment += encoded.substr(i, 3);
      i += 2;
    } else if (g_ascii_isalnum(c) || std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos) {
      fragment += c;
    } else {
      // Without the unsigned cast, a byte from 0x80 up could be negative and index outside `hex`;
      // 0xC3 gives "%C3".
      const auto b = static_cast<unsigned char>(c);
      fragment += '%';
      fragment += hex[b >> 4];
      fragment += hex[b & 0xF];
    }
  }
  const std::string base = text_.substr(0, text_.find('#'));
  std::optional<Url> u = parse(base + "#" + fragment);
  if (!u) return std::nullopt;
  // parse has checked the text and filled the parts, but its own text is rejoined from them and
  // may spell the escapes differently. Equality compares the text, so the given spelling counts
  // there. A later edit through rebuild writes the parsed fragment instead, so this call belongs
  // last.
  u->text_ = base + "#" + fragment;
  return u;
}

Url Url::withQuery(const std::optional<std::string>& query) const {
  Url u = *this;
  u.query_ = query;
  return UrlBuilder::rebuild(*this, u);
}

Url Url::withPath(const std::string& path) const {
  Url u = *this;
  u.path_ = path;
  return UrlBuilder::rebuild(*this, u);
}

// Only unreserved characters stay, so a value cannot end its own pair: "a&b=c" gives "a%26b%3Dc".
std::string percentEncodeQueryValue(const std::string& value) {
  std::unique_ptr<char, CharDeleter> escaped(g_uri_escape_string(value.c_str(), nullptr, FALSE));
  return escaped.get();
}

}  // namespace parlune
