#pragma once

// The main web view's navigation delegate and UI delegate: which navigations
// load, which responses show or download, which pop-ups open (and the caught
// tabs that wait for a blank pop-up's address), confirm() and file inputs as
// sheets on the main window, the page's microphone, and "Open in browser".

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_scope.h"
#include "navigation/captcha_policy.h"
#include "navigation/checkout_frames.h"
#include "navigation/desktop_service.h"
#include "navigation/navigation_delegate.h"
#include "platform/main_window.h"
#include "platform/microphone_permission.h"
#include "platform/timers.h"
#include "platform/url_opener.h"
#include "platform/web_view.h"

namespace parlune {

inline constexpr const char* openBrowserFailedTitle = "Could not open Parlune";
inline constexpr const char* openBrowserFailedDetail =
    "The local launch secret is unavailable. Restart Parlune from your own macOS account.";

// What the navigation delegate needs from the rest of the application.
class WebNavigationHost {
 public:
  virtual ~WebNavigationHost() = default;
  virtual std::optional<DesktopAccountScope> navigationAccountScope() const = 0;
  // A failing main-frame status: the page load watchdog treats the page as failed.
  virtual void pageStatusFailed() = 0;
  // The local workspace's launch URL (local mode), when its secret can be read.
  virtual std::optional<Url> localLaunchURL() = 0;
};

class WebNavigation {
 public:
  WebNavigation(const DesktopService& service, const std::optional<DesktopCaptchaPolicy>& captcha, WebView& web,
                MainWindow& window, UrlOpener& urls, Timers& timers, MicrophonePermission& microphone,
                WebNavigationHost& host);
  WebNavigation(const WebNavigation&) = delete;
  WebNavigation& operator=(const WebNavigation&) = delete;

  // Installs its answers among the web view's events.
  void hook(WebViewEvents& events);

  // The web view's questions.
  void decideAction(const NavigationAction& action, std::function<void(NavigationPolicy)> done);
  void decideResponse(const NavigationResponse& response, std::function<void(NavigationPolicy)> done);
  bool createWebView(const NavigationAction& action, WebViewID id);
  void webViewClosed(WebViewID id);
  void confirmPanel(const FrameInfo& frame, const std::string& message, std::function<void(bool)> done);
  void openPanel(const FrameInfo& frame, std::function<void(const std::vector<std::string>&)> done);
  void mediaPermission(const MediaPermissionRequest& request, std::function<void(MediaPermissionDecision)> done);
  void frameAllowed(const std::optional<Url>& source, const std::optional<Url>& target);

  // The Help menu's "Open in browser".
  void openBrowser();
  // A new page, account or web process: the checkout frames seen are forgotten.
  void resetCheckoutFrames() { checkout_.reset(); }

  const CheckoutFrames& checkoutFrames() const { return checkout_; }
  std::vector<WebViewID> caughtTabs() const;

 private:
  struct CaughtTab {
    WebViewID id;
    std::unique_ptr<Timer> selfClose;
  };
  void closeTab(WebViewID id);
  void act(const NavigationEffect& effect);
  bool local(const std::optional<Url>& url) const { return service_.contains(url); }

  const DesktopService service_;
  const std::optional<DesktopCaptchaPolicy> captcha_;
  WebView& web_;
  MainWindow& window_;
  UrlOpener& urls_;
  Timers& timers_;
  MicrophonePermission& microphone_;
  WebNavigationHost& host_;
  CheckoutFrames checkout_;
  std::vector<CaughtTab> caught_;
  Liveness liveness_;
};

}  // namespace parlune
