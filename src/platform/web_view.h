#pragma once

#include <functional>
#include <optional>
#include <string>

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
};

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
  // Runs an async script body in the page's world with no arguments (the
  // paint check); by default the same as callAsync.
  virtual void callAsyncInPage(const std::string& body, std::function<void(const ScriptOutcome&)> done) {
    callAsync(body, Json::object(), std::move(done));
  }
};

}  // namespace parlune
