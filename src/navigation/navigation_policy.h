#pragma once

#include <optional>
#include <set>
#include <string>

#include "core/url.h"

namespace parlune {

// The whole absolute strings of the two blank documents a frame may load.
inline constexpr const char* aboutBlank = "about:blank";
inline constexpr const char* aboutSrcdoc = "about:srcdoc";

// Whether the URL is present and its whole text is exactly `text`.
bool urlIs(const std::optional<Url>& url, const char* text);

// What to do with a page's request for a new window.
struct PopupStep {
  enum class Kind { openInBrowser, ignore, catchAddress };
  Kind kind = Kind::ignore;
  std::optional<Url> url;  // present exactly for openInBrowser

  static PopupStep openInBrowser(const Url& url) { return {Kind::openInBrowser, url}; }
  static PopupStep ignore() { return {Kind::ignore, std::nullopt}; }
  // Create a hidden web view that waits for the address the page will load into it.
  static PopupStep catchAddress() { return {Kind::catchAddress, std::nullopt}; }

  bool operator==(const PopupStep&) const = default;
};

// What a caught window does with a navigation.
struct CaughtTabStep {
  enum class Kind { openInBrowser, allow, cancel };
  Kind kind = Kind::cancel;
  std::optional<Url> url;  // present exactly for openInBrowser

  static CaughtTabStep openInBrowser(const Url& url) { return {Kind::openInBrowser, url}; }
  static CaughtTabStep allow() { return {Kind::allow, std::nullopt}; }
  static CaughtTabStep cancel() { return {Kind::cancel, std::nullopt}; }

  bool operator==(const CaughtTabStep&) const = default;
};

// What to do with a main-window navigation away from the service.
struct ExternalLinkStep {
  enum class Kind { openInBrowser, openMail, cancel };
  Kind kind = Kind::cancel;
  std::optional<Url> url;  // present for openInBrowser and openMail

  static ExternalLinkStep openInBrowser(const Url& url) { return {Kind::openInBrowser, url}; }
  static ExternalLinkStep openMail(const Url& url) { return {Kind::openMail, url}; }
  static ExternalLinkStep cancel() { return {Kind::cancel, std::nullopt}; }

  bool operator==(const ExternalLinkStep&) const = default;
};

// The URL paths of the service's public pages (legal texts, marketing pages).
const std::set<std::string>& publicPagePaths();

// A page's request for a new window. `newWindow` false means the request
// names an existing frame.
PopupStep popupStep(bool sourceIsPage, bool sourceIsCheckout, bool newWindow, const std::optional<Url>& url,
                    bool local);

// A navigation inside a caught window.
CaughtTabStep caughtTabStep(const std::optional<Url>& url, bool local);

// A main-window navigation that leaves the service.
ExternalLinkStep externalLinkStep(const std::optional<Url>& url, bool linkActivated, bool sourceIsPage);

// The single plain address of a mailto URL, or nothing when the link is
// malformed, names several recipients or carries a display name.
std::optional<std::string> mailLinkAddress(const std::optional<Url>& url);

struct MailFailedNotice {
  std::string title;
  std::string detail;
  bool operator==(const MailFailedNotice&) const = default;
};

// The notice shown when no mail application takes a mailto link.
MailFailedNotice mailFailedNotice(const std::string& address);

bool isPublicPagePath(const std::optional<std::string>& path);

// Whether a navigation to one of the service's public pages opens in the
// browser: only a click in the workspace page's main frame does.
bool publicPageOpensOutside(const std::optional<std::string>& path, bool local, bool linkActivated, bool mainFrame,
                            bool sourceIsPage);

// "/app" itself or any path below it.
bool isAppPagePath(const std::optional<std::string>& path);

// Whether showing the window should load the workspace application: the page
// has not finished loading, or it shows one of the public pages.
bool windowNeedsApp(bool loaded, const std::optional<std::string>& path);

}  // namespace parlune
