#pragma once

#include <optional>
#include <string>

namespace parlune {

// An absolute URL, parsed once with GLib's GUri (RFC 3986). Components keep
// the text they were written with (percent-escapes stay encoded); the host
// keeps its letter case; the scheme is lower case. An explicit port is kept
// even when it is the scheme's default, so "https://h" and "https://h:443"
// differ, as the origin comparisons require.
class Url {
 public:
  static std::optional<Url> parse(const std::string& text);

  // Builds from components without a base. `path` must be empty or start
  // with "/" when a host is given.
  static std::optional<Url> build(const std::string& scheme, const std::optional<std::string>& host,
                                  std::optional<int> port, const std::string& path,
                                  const std::optional<std::string>& query = std::nullopt,
                                  const std::optional<std::string>& fragment = std::nullopt);

  const std::string& scheme() const { return scheme_; }
  const std::optional<std::string>& host() const { return host_; }
  std::optional<int> port() const { return port_; }
  const std::optional<std::string>& user() const { return user_; }
  const std::optional<std::string>& password() const { return password_; }
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The whole URL as text. Parsing it again gives exactly these parts;
  // parts that could not be written so make no Url.
  const std::string& string() const { return text_; }

  // Appends a path component, percent-encoding what a path may not hold and
  // adding a "/" when the path does not already end with one. Slashes inside
  // the component stay separators ("api/health" appends two segments).
  Url appendingPathComponent(const std::string& component) const;
  // Resolves a relative reference (or an absolute URL) against this URL.
  std::optional<Url> resolving(const std::string& reference) const;
  // The same URL with the fragment replaced (nothing removes it).
  Url withFragment(const std::optional<std::string>& fragment) const;
  // The same URL with this fragment, written exactly as given: escapes stay
  // byte for byte ("%2E" is not turned into "."); bytes a fragment may not
  // hold are escaped. The fragment() part is what a parse of string() gives.
  std::optional<Url> withEncodedFragment(const std::string& encoded) const;
  Url withQuery(const std::optional<std::string>& query) const;
  Url withPath(const std::string& path) const;

  bool operator==(const Url& other) const { return text_ == other.text_; }

 private:
  friend struct UrlBuilder;
  Url() = default;

  std::string text_;
  std::string scheme_;
  std::optional<std::string> host_;
  std::optional<int> port_;
  std::optional<std::string> user_;
  std::optional<std::string> password_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Percent-encodes a query component value (for building query strings).
std::string percentEncodeQueryValue(const std::string& value);

}  // namespace parlune
