/*
 * Answers what the web view asks: whether a navigation may load, whether a response is shown or
 * downloaded, whether the page gets the microphone, and what a caught tab does next. The functions
 * take plain facts and return a decision plus any follow-up, which the caller carries out.
 * Navigations and responses run through ordered rules where the first match decides and the
 * fallback is cancel. The state changed here is the CheckoutFrames passed to navigationActionStep;
 * the hosts it remembers let navigationResponseStep accept those frames' responses later.
 */
#include "navigation/navigation_delegate.h"

#include <glib.h>

#include <cctype>
#include <memory>

#include "window/page_reload.h"

namespace parlune {

namespace {

bool blank(const std::optional<Url>& url) { return urlIs(url, aboutBlank) || urlIs(url, aboutSrcdoc); }

NavigationActionStep decided(NavigationPolicy policy, NavigationEffect effect = {}) {
  return NavigationActionStep{policy, std::move(effect), false};
}

// Whether only a frame rule could let this navigation load.
bool frameRuleCandidate(const NavigationFacts& f, const NavigationContext& c, bool checkoutPresent) {
  // Clicks and service targets can be settled by the later rules without frame facts, so they are
  // not deferred.
  if (f.linkActivated || c.service.contains(f.target)) return false;
  if (c.captcha && (c.captcha->challenge(f.target) || c.captcha->turnstile(f.target) || blank(f.target))) return true;
  if (CheckoutFrames::isCheckout(f.target)) return true;
  // A checkout frame may open hosts that are not known beforehand, so while one is present any
  // host that passes secure(), or a blank document, qualifies.
  return checkoutPresent && (CheckoutFrames::secure(f.target) || blank(f.target));
}

std::optional<std::string> decodedText(const std::string& text) {
  // GLib returns null for a malformed escape such as "%zz" or an escaped NUL, which becomes
  // nothing here. A plus sign stays a plus sign.
  std::unique_ptr<char, decltype(&g_free)> out(g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr),
                                               g_free);
  if (!out) return std::nullopt;
  return std::string(out.get());
}

std::string lower(std::string s) {
  // The cast matters for bytes above 127: tolower is undefined for negative values other than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

NavigationFacts navigationFactsOf(const NavigationAction& action) {
  NavigationFacts f;
  f.target = action.url;
  f.source = action.sourceFrameURL;
  f.sourceMainFrame = action.sourceMainFrame;
  // Left absent when unknown, so that navigationActionStep can tell "not the main frame" from
  // "cannot say".
  if (action.mainFrameKnown) f.targetMainFrame = action.mainFrame;
  f.linkActivated = action.linkActivated;
  f.shouldDownload = action.shouldDownload;
  f.framesCheckedLater = action.framesCheckedLater;
  return f;
}

NavigationActionStep navigationActionStep(const NavigationFacts& f, const NavigationContext& c,
                                          CheckoutFrames& checkout, bool checkoutPresent) {
  // This must come before value_or(true) below, which would take the unknown frame for the main
  // frame and skip the frame rules. The checkout hosts stay untouched, because it is not yet known
  // who opened the frame.
  if (!f.targetMainFrame && f.framesCheckedLater && frameRuleCandidate(f, c, checkoutPresent)) {
    return NavigationActionStep{NavigationPolicy::allow, {}, true};
  }
  const bool mainFrame = f.targetMainFrame.value_or(true);
  const bool sourceLocal = c.service.contains(f.source);
  // A service document inside a subframe is local but does not count as the page.
  const bool sourceIsPage = f.sourceMainFrame && sourceLocal;
  const bool targetLocal = c.service.contains(f.target);
  // 1. A blob document the page created.
  const bool blobFromPage = f.target && f.target->scheme() == "blob" && sourceLocal;
  if (!mainFrame) {
    // 2. The captcha's frames.
    if (c.captcha && c.captcha->allowsFrame(f.source, sourceLocal, f.target)) return decided(NavigationPolicy::allow);
    // 3. Checkout frames and the frames they open.
    if (!targetLocal && checkout.allows(f.source, sourceIsPage, f.target, false))
      return decided(NavigationPolicy::allow);
  }
  // 4. The service's public pages open in the browser when clicked in the page.
  const std::optional<std::string> path = f.target ? std::optional<std::string>(f.target->path()) : std::nullopt;
  // Has to precede the service rule below: a public page is also on the service origin and would
  // otherwise load in the window.
  if (publicPageOpensOutside(path, targetLocal, f.linkActivated, mainFrame, sourceIsPage)) {
    return decided(NavigationPolicy::cancel, {NavigationEffect::Kind::openInBrowser, f.target});
  }
  // 5. The service's own pages and the page's blob documents.
  if (targetLocal || blobFromPage) {
    return decided(f.shouldDownload ? NavigationPolicy::download : NavigationPolicy::allow);
  }
  // 6. Everything else leaves the window or stops.
  const ExternalLinkStep step = externalLinkStep(f.target, f.linkActivated, sourceIsPage);
  switch (step.kind) {
    case ExternalLinkStep::Kind::openInBrowser:
      return decided(NavigationPolicy::cancel, {NavigationEffect::Kind::openInBrowser, step.url});
    case ExternalLinkStep::Kind::openMail:
      return decided(NavigationPolicy::cancel, {NavigationEffect::Kind::openMail, step.url});
    case ExternalLinkStep::Kind::cancel:
      break;
  }
  return decided(NavigationPolicy::cancel);
}

bool isAttachment(const std::optional<std::string>& contentDisposition) {
  // rfind with position 0 is a prefix test, so "Attachment; filename=a.pdf" matches and "inline;
  // filename=attachment" does not.
  return contentDisposition && lower(*contentDisposition).rfind("attachment", 0) == 0;
}

ResponseStep navigationResponseStep(const ResponseFacts& f, const NavigationContext& c,
                                    const CheckoutFrames& checkout) {
  const bool attachment = f.http && isAttachment(f.contentDisposition);
  const bool showable = !attachment && f.canShowMIMEType;
  // Two fallbacks for content that cannot be shown: captcha and checkout frames cancel it, while
  // service and blob responses turn into downloads.
  const NavigationPolicy showOrCancel = showable ? NavigationPolicy::allow : NavigationPolicy::cancel;
  const NavigationPolicy showOrDownload = showable ? NavigationPolicy::allow : NavigationPolicy::download;
  if (c.captcha && !f.mainFrame && (c.captcha->challenge(f.url) || c.captcha->turnstile(f.url))) {
    return {showOrCancel, false};
  }
  if (checkout.allowsResponse(f.url, f.mainFrame)) return {showOrCancel, false};
  const bool local = c.service.contains(f.url);
  // Checked before the plain local rule, which would show the error page or download it. The flag
  // tells the caller that the page load failed.
  if (c.service.accountMode && f.mainFrame && local && f.http && pageStatusFailed(f.status)) {
    return {NavigationPolicy::cancel, true};
  }
  if (local) return {showOrDownload, false};
  // Also guards the dereference in the blob test that follows.
  if (!f.url || f.url->scheme().empty()) return {NavigationPolicy::cancel, false};
  if (f.url->scheme() == "blob") return {showOrDownload, false};
  return {NavigationPolicy::cancel, false};
}

MediaPermissionDecision mediaPermissionStep(const MediaPermissionFacts& f, const DesktopService& service,
                                            const std::optional<DesktopAccountScope>& accountScope,
                                            bool microphoneAuthorized) {
  // The frame's URL and the requesting security origin must both match the service; either one
  // alone is not enough. A request for audio and video together is denied, not reduced to audio.
  if (!service.contains(f.frameURL)) return MediaPermissionDecision::deny;
  if (!service.isOrigin(f.scheme, f.host, f.port)) return MediaPermissionDecision::deny;
  if (!userSignedIn(service.accountMode, accountScope)) return MediaPermissionDecision::deny;
  if (!f.mainFrame) return MediaPermissionDecision::deny;
  if (!f.audio || f.video) return MediaPermissionDecision::deny;
  return microphoneAuthorized ? MediaPermissionDecision::grant : MediaPermissionDecision::prompt;
}

CaughtTabNavigation caughtTabNavigation(bool mainFrame, const std::optional<Url>& url, bool local) {
  // A refused subframe leaves the tab open, since its main frame may still receive the address.
  if (!mainFrame) return {NavigationPolicy::cancel, std::nullopt, false};
  const CaughtTabStep step = caughtTabStep(url, local);
  switch (step.kind) {
    case CaughtTabStep::Kind::allow:
      // The tab stays open after an allowed load and waits for the next navigation; both other
      // outcomes close it.
      return {NavigationPolicy::allow, std::nullopt, false};
    case CaughtTabStep::Kind::openInBrowser:
      return {NavigationPolicy::cancel, step.url, true};
    case CaughtTabStep::Kind::cancel:
      break;
  }
  return {NavigationPolicy::cancel, std::nullopt, true};
}

// Builds a new link from checked parts instead of filtering the old one, so other headers such as
// cc or attach are dropped.
std::optional<Url> safeMailURL(const std::optional<Url>& link) {
  const std::optional<std::string> address = mailLinkAddress(link);
  if (!address) return std::nullopt;
  std::optional<std::string> subject;
  std::optional<std::string> body;
  if (link->query()) {
    const std::string& query = *link->query();
    std::size_t start = 0;
    // The bound is inclusive so that an empty last item is still visited; start then becomes size
    // + 1 and ends the loop. For "a=1&b" (size 5) start goes 0, 4, 6.
    while (start <= query.size()) {
      std::size_t end = query.find('&', start);
      if (end == std::string::npos) end = query.size();
      const std::string item = query.substr(start, end - start);
      start = end + 1;
      const std::size_t eq = item.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = lower(item.substr(0, eq));
      std::optional<std::string>* slot = name == "subject" ? &subject : name == "body" ? &body : nullptr;
      if (!slot || *slot) continue;  // the first of each counts
      *slot = decodedText(item.substr(eq + 1));
    }
  }
  // With "@" alone exempted from escaping, a "?" or "&" in the address cannot begin a query. FALSE
  // makes non-ASCII bytes percent-encoded too.
  std::unique_ptr<char, decltype(&g_free)> to(g_uri_escape_string(address->c_str(), "@", FALSE), g_free);
  std::string text = std::string("mailto:") + to.get();
  std::string separator = "?";
  if (subject) {
    text += separator + "subject=" + percentEncodeQueryValue(*subject);
    separator = "&";
  }
  // The separator is still "?" when there was no subject: body "Yo" alone gives "?body=Yo", and
  // with subject "Hi" it gives "?subject=Hi&body=Yo".
  if (body) text += separator + "body=" + percentEncodeQueryValue(*body);
  return Url::parse(text);
}

}  // namespace parlune
