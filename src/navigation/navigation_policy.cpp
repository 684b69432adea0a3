/*
 * Classifies navigations and new-window requests into steps that the caller carries out; nothing
 * here opens a browser or a mail application. A new window whose address is not yet known is first
 * caught, and its later navigations are judged by a second function. Mail links go through a
 * strict address check before they count as openable, and simple path tests tell public pages from
 * application pages.
 */
#include "navigation/navigation_policy.h"

#include <glib.h>

#include <memory>

#include "detection/audio_model.h"

namespace parlune {

namespace {

constexpr std::size_t mailAddressMaxCharacters = 254;

// GLib allocates the unescaped string, so it must be released with g_free and not with the default
// delete.
struct CharDeleter {
  void operator()(char* s) const { g_free(s); }
};

bool hasCredentials(const Url& url) { return url.user().has_value() || url.password().has_value(); }

// Percent-decodes a path; nothing when an escape is malformed, decodes to a
// NUL or the result is not UTF-8.
std::optional<std::string> decodedPath(const std::string& path) {
  std::unique_ptr<char, CharDeleter> decoded(g_uri_unescape_string(path.c_str(), nullptr));
  if (!decoded) return std::nullopt;
  std::string text(decoded.get());
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  return text;
}

}  // namespace

bool urlIs(const std::optional<Url>& url, const char* text) { return url && url->string() == text; }

const std::set<std::string>& publicPagePaths() {
  static const std::set<std::string> paths = {"/privacy",       "/terms",      "/refunds",      "/for-teachers",
                                              "/demo",          "/setup",      "/welcome",      "/guardian-notice",
                                              "/preview-terms", "/developers", "/learn-with-ai"};
  return paths;
}

PopupStep popupStep(bool sourceIsPage, bool sourceIsCheckout, bool newWindow, const std::optional<Url>& url,
                    bool local) {
  if (!newWindow) return PopupStep::ignore();
  if (sourceIsPage) {
    // The page may open a window first and give it an address later, so a missing, empty or blank
    // address leads to catching instead of a refusal.
    if (!url || url->string().empty() || urlIs(url, aboutBlank)) return PopupStep::catchAddress();
    if (local || url->scheme() == "https") return PopupStep::openInBrowser(*url);
    return PopupStep::ignore();
  }
  // Checkout frames get no catching window: without a complete https address the request is
  // ignored.
  if (sourceIsCheckout) {
    if (url && url->scheme() == "https" && !hasCredentials(*url) && url->host() && !url->host()->empty())
      return PopupStep::openInBrowser(*url);
    return PopupStep::ignore();
  }
  return PopupStep::ignore();
}

CaughtTabStep caughtTabStep(const std::optional<Url>& url, bool local) {
  if (!url) return CaughtTabStep::cancel();
  // The blank document must load for the caught window to stay alive until the real address
  // arrives.
  if (urlIs(url, aboutBlank)) return CaughtTabStep::allow();
  if (local) return CaughtTabStep::openInBrowser(*url);
  if (url->scheme() == "https" && !hasCredentials(*url)) return CaughtTabStep::openInBrowser(*url);
  return CaughtTabStep::cancel();
}

ExternalLinkStep externalLinkStep(const std::optional<Url>& url, bool linkActivated, bool sourceIsPage) {
  // Navigations not activated through a link stop here, whatever their address.
  if (!linkActivated || !url) return ExternalLinkStep::cancel();
  if (url->scheme() == "https") return ExternalLinkStep::openInBrowser(*url);
  if (sourceIsPage && mailLinkAddress(url)) return ExternalLinkStep::openMail(*url);
  return ExternalLinkStep::cancel();
}

std::optional<std::string> mailLinkAddress(const std::optional<Url>& url) {
  if (!url || lowercased(url->scheme()) != "mailto") return std::nullopt;
  // Decoding comes first so that the checks below see escaped characters too: "%2C" becomes a
  // comma and is refused as a second recipient would be.
  auto address = decodedPath(url->path());
  if (!address || address->empty()) return std::nullopt;
  // The limit counts characters, not bytes, so an accented letter counts once.
  if (static_cast<std::size_t>(g_utf8_strlen(address->data(), static_cast<gssize>(address->size()))) >
      mailAddressMaxCharacters)
    return std::nullopt;
  // Stepping by character relies on decodedPath having validated the UTF-8.
  for (const char* p = address->c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    // Below 33 lie the control characters and the space; 127 is delete.
    if (c < 33 || c == 127) return std::nullopt;
    if (c == ',' || c == ';' || c == '<' || c == '>') return std::nullopt;
  }
  const auto at = address->find('@');
  // Needs text on both sides of the sign: "a@b" passes, "@b" and "a@" do not.
  if (at == std::string::npos || at == 0 || at + 1 == address->size()) return std::nullopt;
  if (address->find('@', at + 1) != std::string::npos) return std::nullopt;
  return address;
}

MailFailedNotice mailFailedNotice(const std::string& address) {
  return {"Couldn\u2019t open your email app", "Write to " + address + " using your usual email service."};
}

bool isPublicPagePath(const std::optional<std::string>& path) { return path && publicPagePaths().count(*path) > 0; }

bool publicPageOpensOutside(const std::optional<std::string>& path, bool local, bool linkActivated, bool mainFrame,
                            bool sourceIsPage) {
  return local && linkActivated && mainFrame && sourceIsPage && isPublicPagePath(path);
}

bool isAppPagePath(const std::optional<std::string>& path) {
  // Searching backwards from position 0 can match only at the start, so "/app/x" counts and
  // "/apple" does not.
  return path && (*path == "/app" || path->rfind("/app/", 0) == 0);
}

bool windowNeedsApp(bool loaded, const std::optional<std::string>& path) { return !loaded || isPublicPagePath(path); }

}  // namespace parlune
