/*
 * Connects the web view's events to the navigation decisions and carries out the results: it
 * answers the engine's callback, opens the browser or mail application, shows sheets and asks for
 * the microphone. Events arrive through the handlers set in hook(), which copy the engine's data
 * into plain facts, ask the decision functions and act on the step they return. Two pieces of
 * state last between events: checkout_, the hosts that checkout frames opened, and caught_, the
 * hidden tabs waiting for an address. A tab enters caught_ in createWebView and leaves it through
 * closeTab.
 */
#include "navigation/web_navigation.h"

#include <algorithm>

#include "core/log.h"
#include "page/scripts.h"

namespace parlune {

WebNavigation::WebNavigation(const DesktopService& service, const std::optional<DesktopCaptchaPolicy>& captcha,
                             WebView& web, MainWindow& window, UrlOpener& urls, Timers& timers,
                             MicrophonePermission& microphone, WebNavigationHost& host)
    : service_(service),
      captcha_(captcha),
      web_(web),
      window_(window),
      urls_(urls),
      timers_(timers),
      microphone_(microphone),
      host_(host) {}

void WebNavigation::hook(WebViewEvents& events) {
  events.decidePolicy = liveness_.guard(
      [this](const NavigationAction& a, std::function<void(NavigationPolicy)> done) { decideAction(a, done); });
  events.decideResponse = liveness_.guard(
      [this](const NavigationResponse& r, std::function<void(NavigationPolicy)> done) { decideResponse(r, done); });
  // This handler must return a value, so it checks the weak pointer itself; once this object is
  // gone the answer is false and no view is created.
  const std::weak_ptr<char> alive = liveness_.weak();
  events.createWebView = [this, alive](const NavigationAction& a, WebViewID id) {
    return alive.lock() ? createWebView(a, id) : false;
  };
  events.webViewClosed = liveness_.guard([this](WebViewID id) { webViewClosed(id); });
  events.confirmPanel = liveness_.guard(
      [this](const FrameInfo& f, const std::string& m, std::function<void(bool)> done) { confirmPanel(f, m, done); });
  events.openPanel = liveness_.guard(
      [this](const FrameInfo& f, std::function<void(const std::vector<std::string>&)> done) { openPanel(f, done); });
  events.mediaPermission =
      liveness_.guard([this](const MediaPermissionRequest& r, std::function<void(MediaPermissionDecision)> done) {
        mediaPermission(r, done);
      });
  events.frameAllowed = liveness_.guard(
      [this](const std::optional<Url>& source, const std::optional<Url>& target) { frameAllowed(source, target); });
}

void WebNavigation::act(const NavigationEffect& effect) {
  // Kind none carries no URL either, so an ordinary decision ends here.
  if (!effect.url) return;
  switch (effect.kind) {
    case NavigationEffect::Kind::openInBrowser:
      urls_.open(*effect.url);
      break;
    case NavigationEffect::Kind::openMail: {
      // The mail application gets the checked address with the subject and
      // body alone, never the page's own text (headers such as attach=).
      const std::optional<Url> safe = safeMailURL(effect.url);
      // The notice below appears both when the rebuilt link does not parse and when open() reports
      // failure. Without a valid address nothing is shown.
      if (safe && urls_.open(*safe)) break;
      if (const std::optional<std::string> address = mailLinkAddress(effect.url)) {
        const MailFailedNotice notice = mailFailedNotice(*address);
        window_.showSheet(notice.title, notice.detail);
      }
      break;
    }
    case NavigationEffect::Kind::none:
      break;
  }
}

void WebNavigation::decideAction(const NavigationAction& action, std::function<void(NavigationPolicy)> done) {
  const NavigationFacts facts = navigationFactsOf(action);
  // Caught tabs have their own rules and do not touch the checkout hosts or the deferral to the
  // web process.
  if (action.webView != mainWebViewID) {
    // A caught tab: its blank first load, then its address goes to the browser.
    const CaughtTabNavigation step =
        caughtTabNavigation(action.mainFrameKnown ? action.mainFrame : true, facts.target, local(facts.target));
    // The engine gets its answer before the browser opens and the tab is closed.
    done(step.policy);
    if (step.openInBrowser) urls_.open(*step.openInBrowser);
    if (step.close) closeTab(action.webView);
    return;
  }
  // checkout_ is passed for writing: a checkout frame's navigation can add a host here that
  // decideResponse relies on afterwards.
  const NavigationActionStep step =
      navigationActionStep(facts, NavigationContext{service_, captcha_}, checkout_, action.checkoutFramePresent);
  done(step.policy);
  act(step.effect);
}

void WebNavigation::decideResponse(const NavigationResponse& response, std::function<void(NavigationPolicy)> done) {
  ResponseFacts facts;
  facts.url = response.url;
  facts.mainFrame = response.mainFrame;
  facts.http = response.http;
  facts.status = response.status;
  facts.contentDisposition = response.contentDisposition;
  facts.canShowMIMEType = response.canShowMIMEType;
  const ResponseStep step = navigationResponseStep(facts, NavigationContext{service_, captcha_}, checkout_);
  // Limited to the main view, so a failed response in a caught tab does not mark the page as
  // failed. The host hears of it before the engine gets its cancel.
  if (step.statusFailure && response.webView == mainWebViewID) host_.pageStatusFailed();
  done(step.policy);
}

// The return value tells the engine whether the new view is wanted. False covers ignored requests
// as well as those whose URL is already known and goes straight to the browser; true means the tab
// is tracked until closeTab.
bool WebNavigation::createWebView(const NavigationAction& action, WebViewID id) {
  if (action.webView != mainWebViewID) return false;  // a caught tab opens nothing
  const PopupStep step = popupStep(local(action.sourceFrameURL), CheckoutFrames::isCheckout(action.sourceFrameURL),
                                   action.newWindow, action.url, local(action.url));
  switch (step.kind) {
    case PopupStep::Kind::openInBrowser:
      if (step.url) urls_.open(*step.url);
      return false;
    case PopupStep::Kind::ignore:
      return false;
    case PopupStep::Kind::catchAddress:
      break;
  }
  // If the page does not supply an address within caughtTabSeconds (120 s), the timer closes the
  // tab. The callback holds the id instead of a reference into caught_, whose elements move as
  // tabs come and go.
  CaughtTab tab{id, timers_.after(caughtTabSeconds, liveness_.guard([this, id] { closeTab(id); }))};
  caught_.push_back(std::move(tab));
  return true;
}

void WebNavigation::webViewClosed(WebViewID id) { closeTab(id); }

// Reached from a finished navigation, the timeout and the engine's own close event, in any order.
// The entry is erased first, so a second call finds nothing and posts no second close.
void WebNavigation::closeTab(WebViewID id) {
  auto found = std::find_if(caught_.begin(), caught_.end(), [id](const CaughtTab& t) { return t.id == id; });
  if (found == caught_.end()) return;  // closing twice is harmless
  caught_.erase(found);
  // Later: the engine may still be inside this view's own callback.
  timers_.post([&web = web_, id] { web.closeWebView(id); });
}

std::vector<WebViewID> WebNavigation::caughtTabs() const {
  std::vector<WebViewID> ids;
  for (const CaughtTab& tab : caught_) ids.push_back(tab.id);
  return ids;
}

void WebNavigation::confirmPanel(const FrameInfo& frame, const std::string& message, std::function<void(bool)> done) {
  // The engine waits for done, so a refusal must still answer; false means the user did not
  // confirm.
  if (frame.webView != mainWebViewID || !local(frame.url)) {
    done(false);
    return;
  }
  const auto [confirm, cancel] = parluneConfirmationLabels(message);
  // The index follows the order of the labels: 0 is confirm, and any other value counts as no.
  window_.askSheet(message, "", {confirm, cancel}, [done](int chosen) { done(chosen == 0); });
}

void WebNavigation::openPanel(const FrameInfo& frame, std::function<void(const std::vector<std::string>&)> done) {
  if (frame.webView != mainWebViewID || !local(frame.url)) {
    done({});
    return;
  }
  window_.chooseFileSheet([done](const std::optional<std::string>& file) {
    // An empty list stands for "no file chosen", the same answer as for a refused frame.
    done(file ? std::vector<std::string>{*file} : std::vector<std::string>{});
  });
}

void WebNavigation::mediaPermission(const MediaPermissionRequest& request,
                                    std::function<void(MediaPermissionDecision)> done) {
  MediaPermissionFacts facts;
  facts.frameURL = request.frameURL;
  // A caught tab has a main frame too; the added view check makes it count as a subframe, which
  // mediaPermissionStep denies.
  facts.mainFrame = request.mainFrame && request.webView == mainWebViewID;
  facts.scheme = request.scheme;
  facts.host = request.host;
  facts.port = request.port;
  facts.audio = request.audio;
  facts.video = request.video;
  const MediaPermissionDecision decision = mediaPermissionStep(
      facts, service_, host_.navigationAccountScope(), microphone_.status() == MicrophoneAuthorization::authorized);
  // Grant and deny are final and answered at once. Prompt means the request passed the checks but
  // the system has not authorized the microphone, so done waits for the user's answer.
  if (decision != MediaPermissionDecision::prompt) {
    done(decision);
    return;
  }
  // The system's own question; the engine then grants or denies by its answer.
  microphone_.request(
      [done](bool granted) { done(granted ? MediaPermissionDecision::grant : MediaPermissionDecision::deny); });
}

// Called for its effect on checkout_: the result of allows() is dropped, because the web process
// has already made the decision. Without this, decideResponse would cancel the response of a host
// opened by a checkout frame.
void WebNavigation::frameAllowed(const std::optional<Url>& source, const std::optional<Url>& target) {
  // The web process let a frame load by the checkout rule: remember its host
  // here too, for that frame's responses.
  checkout_.allows(source, local(source), target, false);
}

void WebNavigation::openBrowser() {
  // In account mode the browser gets the service's "app" page and needs no launch URL. In local
  // mode the host supplies one, and the failure sheet appears when it has none.
  if (service_.accountMode) {
    if (service_.origin) urls_.open(service_.origin->appendingPathComponent("app"));
    return;
  }
  if (const std::optional<Url> launch = host_.localLaunchURL()) {
    // The launch secret never stands on the browser's command line.
    urls_.openSecretInBrowser(*launch);
    return;
  }
  window_.showSheet(openBrowserFailedTitle, openBrowserFailedDetail);
}

}  // namespace parlune
