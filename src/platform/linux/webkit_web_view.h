#pragma once

// The application's web view on WebKitGTK 4.1.
//
// Script messages: WebKitGTK hands a script message handler only the posted
// value, never the frame or origin it came from, and a handler registered in
// the page's world is reachable from every frame. So the channel is
// registered only in a private script world ("parluneRelay"). A relay script
// in that world, injected into the main frame alone, is the only code that
// can reach it; it forwards what the main frame's page posts together with
// the document's own location, read in the private world where the page
// cannot change it. A message without those frame facts is dropped.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/web_view.h"

namespace parlune {

inline constexpr const char* relayWorldName = "parluneRelay";

// The relay's message: the posted value with the sending frame's facts, or
// nothing when the frame facts are missing or malformed.
std::optional<PageMessage> relayedPageMessage(const std::string& channel, const Json& relayed);

// The two scripts behind a channel: the page-world entry point
// (window.webkit.messageHandlers.<name>.postMessage) and the relay.
std::string channelEntryScript(const std::string& name);
std::string channelRelayScript(const std::string& name);

// A GError from a failed load in the page lifecycle's terms.
WebLoadError webLoadError(const GError* error);

struct WebKitViewOptions {
  bool inspectable = false;
  // Autoplay without a user gesture (no media type needs one).
  bool autoplay = true;
  // Website data (cache, cookies, storage) kept in memory only and gone
  // when the application ends: for pages whose address carries a secret.
  bool ephemeral = false;
  // The service the frame rules judge against, for the web-process
  // extension and the frame facts: account mode, the account origin and the
  // captcha origin settings as configured (empty: absent).
  bool accountMode = false;
  std::string accountOrigin;
  std::string captchaOrigin;
  // Runs the web-process extension's frame facts and frame checks for this
  // view (the application does; views of other tests need not).
  bool frameExtension = false;
};

// The folder holding the web-process extension: "<bundle>/Contents/lib" when
// the executable runs from an application folder, else the build tree's.
std::optional<std::string> webExtensionDirectory();

class WebKitPageView : public WebView {
 public:
  explicit WebKitPageView(const WebKitViewOptions& options = {});
  ~WebKitPageView() override;
  WebKitPageView(const WebKitPageView&) = delete;
  WebKitPageView& operator=(const WebKitPageView&) = delete;

  void setEvents(WebViewEvents events) override;
  void addUserScript(const UserScript& script) override;
  void addMessageChannel(const std::string& name) override;
  void evaluate(const std::string& script, std::function<void(const ScriptOutcome&)> done = nullptr) override;
  void callAsync(const std::string& body, const Json& arguments,
                 std::function<void(const ScriptOutcome&)> done) override;
  void callAsyncInPage(const std::string& body, std::function<void(const ScriptOutcome&)> done) override;
  void load(const Url& url, double timeoutSeconds) override;
  std::optional<Url> url() const override;
  bool isLoading() const override;
  void reload() override;
  void closePage(std::function<void()> closed) override;
  void addReplyChannel(const std::string& name) override;
  void closeWebView(WebViewID id) override;
  // A caught tab's view, for tests.
  WebKitWebView* caughtView(WebViewID id) const;
  // Whether the web-process extension reported the frames of this view.
  bool frameFactsKnown(WebViewID id = mainWebViewID) const;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  WebKitWebView* view() const { return view_; }
  // The web content process's id, when it runs (for tests and measurements).
  // WebKitGTK does not expose it; it is found among this process's children.
  std::optional<int> webProcessID() const;

  struct Private;

 private:
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::unique_ptr<Private> p_;
};

}  // namespace parlune
