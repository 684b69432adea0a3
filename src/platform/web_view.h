#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/url.h"

namespace parlune {

// Which web view something came from: the main one, or a pop-up or caught
// tab the application opened (numbered by the backend).
using WebViewID = int;
inline constexpr WebViewID mainWebViewID = 0;

// A message a page posted to a script message channel.
struct PageMessage {
  std::string channel;          // "parluneCapture"
  Json body;                    // the posted value
  bool mainFrame = false;       // sent by the top-level frame
  std::optional<Url> frameURL;  // the sending frame's URL, when known
  WebViewID webView = mainWebViewID;
};

enum class UserScriptTime { documentStart, documentEnd };

struct UserScript {
  std::string source;
  UserScriptTime time = UserScriptTime::documentStart;
  bool mainFrameOnly = true;
};

// A navigation the web view asks about before it starts.
struct NavigationAction {
  std::optional<Url> url;
  bool mainFrame = true;              // the target frame is the top-level frame
  std::optional<Url> sourceFrameURL;  // the frame that asked for it
  bool userGesture = false;
  bool newWindow = false;  // no target frame: a new window was asked for
  WebViewID webView = mainWebViewID;
  // When false the asker cannot tell whether the target is the main frame
  // (`mainFrame` then means nothing).
  bool mainFrameKnown = true;
  bool sourceMainFrame = false;  // the source frame is the main frame (false when unknown)
  bool linkActivated = false;    // the user clicked a link
  bool shouldDownload = false;   // a link with the download attribute
  // The web process checks frame loads again with the frame facts.
  bool framesCheckedLater = false;
  // A frame of the payment provider (or one it opened) is on the page.
  bool checkoutFramePresent = false;
};

// A response the web view asks about before showing it.
struct NavigationResponse {
  std::optional<Url> url;
  bool mainFrame = false;
  bool http = false;
  int status = 0;
  std::optional<std::string> contentDisposition;
  bool canShowMIMEType = false;
  WebViewID webView = mainWebViewID;
};

// The frame that asked for a panel (a confirmation, a file), as far as known.
struct FrameInfo {
  bool mainFrame = false;
  std::optional<Url> url;  // absent when unknown
  WebViewID webView = mainWebViewID;
};

// The answer to a message of a channel with reply: a result, or an error text.
using ScriptReply = std::function<void(const std::optional<Json>& result, const std::optional<std::string>& error)>;

enum class NavigationPolicy { allow, cancel, download };

// A page's request for the microphone or camera.
struct MediaPermissionRequest {
  std::string scheme;
  std::string host;
  int port = 0;  // 0: the scheme's default
  bool mainFrame = true;
  std::optional<Url> frameURL;
  bool audio = true;
  bool video = false;
  WebViewID webView = mainWebViewID;
};

enum class MediaPermissionDecision { prompt, grant, deny };

// Why a page load failed, in the terms the page lifecycle decides on: the
// URL loading system's errors carry `urlLoadingErrorDomain` (a cancelled load
// is -999, a timed-out one -1001); a load interrupted by a policy change (a
// response turned into a download) is 102 in `policyErrorDomain`.
inline constexpr const char* urlLoadingErrorDomain = "WebKitNetworkError";
inline constexpr const char* policyErrorDomain = "WebKitPolicyError";
inline constexpr int loadCancelledCode = -999;
inline constexpr int loadTimedOutCode = -1001;
inline constexpr int loadInterruptedByPolicyCode = 102;
struct WebLoadError {
  std::string domain;
  int code = 0;
  std::string description;
  // The load ended because it became a download of this web view (the
  // engine reports that as interrupted by a policy change).
  bool becameDownload = false;
};

// What the web view tells its owner. Every callback runs on the main thread.
struct WebViewEvents {
  std::function<void(const PageMessage&)> message;
  std::function<void(const NavigationAction&, std::function<void(NavigationPolicy)>)> decidePolicy;
  std::function<void(const MediaPermissionRequest&, std::function<void(MediaPermissionDecision)>)> mediaPermission;
  std::function<void()> didStartProvisional;
  std::function<void()> didCommit;
  std::function<void()> didFinish;
  std::function<void(const std::string& error, bool provisional)> didFail;
  std::function<void()> contentProcessTerminated;
  // The same failure as didFail, with its domain and code.
  std::function<void(const WebLoadError& error, bool provisional)> didFailLoad;
  // ---- navigation delegate, caught tabs and panels ----
  std::function<void(const NavigationResponse&, std::function<void(NavigationPolicy)>)> decideResponse;
  // A page asks for a new window: answer true to have a hidden view with
  // the id `newView` created for it (a caught tab); false opens nothing.
  std::function<bool(const NavigationAction&, WebViewID newView)> createWebView;
  // The page of a caught tab closed itself (window.close()).
  std::function<void(WebViewID)> webViewClosed;
  // confirm() in a page; without a handler the engine's default applies.
  std::function<void(const FrameInfo&, const std::string& message, std::function<void(bool)>)> confirmPanel;
  // A file input of a page; the answer is the chosen files (none: cancelled).
  std::function<void(const FrameInfo&, std::function<void(const std::vector<std::string>&)>)> openPanel;
  // A message of a channel with reply.
  std::function<void(const PageMessage&, ScriptReply)> replyMessage;
  // The web process let a frame of another site load (the checkout frames'
  // memory follows it).
  std::function<void(const std::optional<Url>& source, const std::optional<Url>& target)> frameAllowed;
};

// The result of a script call: the value it produced, or a failure text.
struct ScriptOutcome {
  bool ok = false;
  Json value;         // null when the script produced nothing
  std::string error;  // for a failure
};

// The application's web view.
class WebView {
 public:
  virtual ~WebView() = default;
  virtual void setEvents(WebViewEvents events) = 0;
  virtual void addUserScript(const UserScript& script) = 0;
  // Adds a script message channel ("parluneCapture") reachable from the page.
  virtual void addMessageChannel(const std::string& name) = 0;
  // Evaluates a script in the main frame; the completion, when given, gets
  // its result.
  virtual void evaluate(const std::string& script, std::function<void(const ScriptOutcome&)> done = nullptr) = 0;
  // Calls `body` as the body of an async function in the page's world, with
  // `arguments` (an object) bound as its named parameters.
  virtual void callAsync(const std::string& body, const Json& arguments,
                         std::function<void(const ScriptOutcome&)> done) = 0;
  virtual void load(const Url& url, double timeoutSeconds) = 0;
  virtual std::optional<Url> url() const = 0;
  virtual bool isLoading() const = 0;
  // Loads the current page again.
  virtual void reload() {}
  // Adds a script message channel whose messages are answered (a Promise in
  // the page); reachable from the main frame only.
  virtual void addReplyChannel(const std::string& /*name*/) {}
  // Closes the main page as closing its window would (its pagehide and
  // unload handlers run); `closed` runs once, when the page is gone. Nothing
  // is reported to the view's events from then on.
  virtual void closePage(std::function<void()> closed) {
    if (closed) closed();
  }
  // Closes a caught tab's view; nothing for an unknown id.
  virtual void closeWebView(WebViewID /*id*/) {}
  // Runs an async script body in the page's world with no arguments (the
  // paint check); by default the same as callAsync.
  virtual void callAsyncInPage(const std::string& body, std::function<void(const ScriptOutcome&)> done) {
    callAsync(body, Json::object(), std::move(done));
  }
};

}  // namespace parlune
