/*
 * Wraps a WebKitGTK web view as an object that reports page events through the callbacks in
 * WebViewEvents and loads, scripts and closes pages on request. Engine signals arrive at static
 * handlers in Private, which turn the engine's objects into plain facts, hand them to a callback
 * and apply its answer, at once or later. Page messages go from an entry script through a DOM
 * event to a relay script in a separate script world, then to a native handler that checks their
 * shape. Reports from a web process extension fill per-view frame tables, which the navigation,
 * panel and permission facts read. Callbacks must be set before the activity they should see: an
 * unset one means the engine's default, a refusal or silence.
 */
#include "platform/linux/webkit_web_view.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "navigation/captcha_policy.h"
#include "navigation/checkout_frames.h"
#include "navigation/desktop_service.h"
#include "navigation/navigation_policy.h"
#include "platform/linux/web_extension/frame_facts.h"

namespace parlune {

// Runs in the page's own script world, where the native handler is not registered, and defines a
// webkit.messageHandlers entry that only fires a DOM event. For example, postMessage({a: 1})
// dispatches an event of type parlune-relay:NAME whose detail is the text {"a":1}. An undefined
// body is sent as null, because JSON.stringify(undefined) gives no string and the relay drops a
// detail that is not one.
std::string channelEntryScript(const std::string& name) {
  // Dumping the name as JSON gives a quoted and escaped literal, so quotes or backslashes in the
  // name cannot break the script it is pasted into.
  const std::string quoted = Json(name).dump();
  // JSON.stringify and dispatchEvent are captured when the script runs at document start, so a
  // page that replaces them later does not change how messages are sent.
  return "(function () {\n"
         "  var name = " +
         quoted +
         ";\n"
         "  var type = 'parlune-relay:' + name;\n"
         "  var stringify = JSON.stringify, dispatch = EventTarget.prototype.dispatchEvent;\n"
         "  var handler = Object.freeze({ postMessage: function (body) {\n"
         "    var text = stringify(body === undefined ? null : body);\n"
         "    dispatch.call(document, new CustomEvent(type, { detail: text }));\n"
         "  } });\n"
         "  try {\n"
         "    if (!window.webkit) Object.defineProperty(window, 'webkit', { value: {} });\n"
         "    if (!window.webkit.messageHandlers) Object.defineProperty(window.webkit, 'messageHandlers', { value: {} "
         "});\n"
         "    Object.defineProperty(window.webkit.messageHandlers, name, { value: handler, enumerable: true });\n"
         "  } catch (e) {}\n"
         "})();";
}

// Counterpart of channelEntryScript, run in the world where the native handler is registered. It
// parses the event's text and wraps it with the frame's own address, giving {frame: {mainFrame,
// url}, body}, the shape relayedPageMessage expects. The event type must stay the same in both
// scripts, or messages vanish without an error. Text that is not JSON is dropped.
std::string channelRelayScript(const std::string& name) {
  const std::string quoted = Json(name).dump();
  return "(function () {\n"
         "  if (window.top !== window) return;\n"
         "  var name = " +
         quoted +
         ";\n"
         "  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[name];\n"
         "  if (!handler) return;\n"
         "  document.addEventListener('parlune-relay:' + name, function (event) {\n"
         "    if (typeof event.detail !== 'string') return;\n"
         "    var body;\n"
         "    try { body = JSON.parse(event.detail); } catch (e) { return; }\n"
         "    handler.postMessage({ frame: { mainFrame: window.top === window, url: String(location.href) },\n"
         "                          body: body });\n"
         "  }, true);\n"
         "})();";
}

// Like channelEntryScript, but postMessage returns a promise. Each call takes the next id,
// starting at 1, and keeps its resolve and reject under that id until an event of the same type
// with :answer added brings the id back. For example, a first postMessage(undefined) sends
// {"id":1,"body":"null"}, and the answer {"ok":true,"value":null,"id":1} resolves it with null.
std::string replyEntryScript(const std::string& name) {
  const std::string quoted = Json(name).dump();
  // The pending table has no prototype, so an answer id such as "toString" finds nothing. An entry
  // is deleted before it is settled, so a second answer with the same id is ignored.
  return "(function () {\n"
         "  var name = " +
         quoted +
         ";\n"
         "  var type = 'parlune-relay:' + name;\n"
         "  var stringify = JSON.stringify, parse = JSON.parse, dispatch = EventTarget.prototype.dispatchEvent;\n"
         "  var pending = Object.create(null), next = 1, PromiseType = Promise, ErrorType = Error;\n"
         "  EventTarget.prototype.addEventListener.call(document, type + ':answer', function (event) {\n"
         "    if (typeof event.detail !== 'string') return;\n"
         "    var answer;\n"
         "    try { answer = parse(event.detail); } catch (e) { return; }\n"
         "    var waiting = answer && pending[answer.id];\n"
         "    if (!waiting) return;\n"
         "    delete pending[answer.id];\n"
         "    if (answer.ok) waiting.resolve(answer.value); else waiting.reject(new ErrorType(String(answer.error)));\n"
         "  }, true);\n"
         "  var handler = Object.freeze({ postMessage: function (body) {\n"
         "    var id = next++;\n"
         "    var text = stringify(body === undefined ? null : body);\n"
         "    return new PromiseType(function (resolve, reject) {\n"
         "      pending[id] = { resolve: resolve, reject: reject };\n"
         "      dispatch.call(document, new CustomEvent(type, { detail: stringify({ id: id, body: text }) }));\n"
         "    });\n"
         "  } });\n"
         "  try {\n"
         "    if (!window.webkit) Object.defineProperty(window, 'webkit', { value: {} });\n"
         "    if (!window.webkit.messageHandlers) Object.defineProperty(window.webkit, 'messageHandlers', { value: {} "
         "});\n"
         "    Object.defineProperty(window.webkit.messageHandlers, name, { value: handler, enumerable: true });\n"
         "  } catch (e) {}\n"
         "})();";
}

// Counterpart of replyEntryScript. The body arrives as JSON text inside the JSON envelope, so it
// is parsed twice. The native handler's promise is turned into an answer event carrying the
// request's id, with ok true and a value, or ok false and the error's message as text. An
// undefined value becomes null so that the key survives JSON.stringify.
std::string replyRelayScript(const std::string& name) {
  const std::string quoted = Json(name).dump();
  return "(function () {\n"
         "  if (window.top !== window) return;\n"
         "  var name = " +
         quoted +
         ";\n"
         "  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[name];\n"
         "  if (!handler) return;\n"
         "  var type = 'parlune-relay:' + name;\n"
         "  document.addEventListener(type, function (event) {\n"
         "    if (typeof event.detail !== 'string') return;\n"
         "    var request, body;\n"
         "    try { request = JSON.parse(event.detail); body = JSON.parse(request.body); } catch (e) { return; }\n"
         "    if (!request || typeof request.id !== 'number') return;\n"
         "    var answer = function (value) {\n"
         "      value.id = request.id;\n"
         "      document.dispatchEvent(new CustomEvent(type + ':answer', { detail: JSON.stringify(value) }));\n"
         "    };\n"
         "    handler.postMessage({ frame: { mainFrame: window.top === window, url: String(location.href) },\n"
         "                          body: body })\n"
         "      .then(function (value) { answer({ ok: true, value: value === undefined ? null : value }); },\n"
         "            function (error) { answer({ ok: false, error: String(error && error.message !== undefined ?\n"
         "                                                        error.message : error) }); });\n"
         "  }, true);\n"
         "})();";
}

// Finds the folder holding the extension library, first in an installed bundle, then in the build
// tree when that path was compiled in. An empty result makes the constructor leave the extension
// unconfigured.
std::optional<std::string> webExtensionDirectory() {
  namespace fs = std::filesystem;
  // The error_code overloads report a missing or unreadable path as false instead of throwing.
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // Two levels up from the executable: /opt/X.app/Contents/bin/x gives /opt/X.app/Contents,
    // whose parent must end in .app, and the library is then looked for in
    // /opt/X.app/Contents/lib.
    const fs::path contents = exe.parent_path().parent_path();
    if (contents.parent_path().extension() == ".app" && fs::exists(contents / "app-info.json", ec) &&
        fs::exists(contents / "lib" / webExtensionFileName, ec)) {
      return (contents / "lib").string();
    }
  }
#ifdef PARLUNE_BUILD_EXTENSION_DIR
  if (fs::exists(fs::path(PARLUNE_BUILD_EXTENSION_DIR) / webExtensionFileName, ec)) return PARLUNE_BUILD_EXTENSION_DIR;
#endif
  return std::nullopt;
}

// Turns the relay scripts' {frame, body} object into a PageMessage. Nothing is filled in by
// default: a missing member, a wrongly typed frame fact or an address that does not parse rejects
// the whole message. The body is passed on whatever its JSON type.
std::optional<PageMessage> relayedPageMessage(const std::string& channel, const Json& relayed) {
  if (!relayed.is_object()) return std::nullopt;
  const Json* frame = jsonMember(relayed, "frame");
  const Json* body = jsonMember(relayed, "body");
  if (!frame || !frame->is_object() || !body) return std::nullopt;
  const std::optional<bool> mainFrame = jsonBool(*frame, "mainFrame");
  const std::optional<std::string> href = jsonString(*frame, "url");
  if (!mainFrame || !href) return std::nullopt;
  std::optional<Url> url = Url::parse(*href);
  if (!url) return std::nullopt;
  PageMessage message;
  message.channel = channel;
  message.body = *body;
  message.mainFrame = *mainFrame;
  message.frameURL = std::move(url);
  return message;
}

// Maps a GLib error onto the domains and codes the callbacks compare against. Network, I/O,
// resolver and TLS errors share one domain, so callers need not know which library failed. A null
// error gives that domain with code 0 and no description.
WebLoadError webLoadError(const GError* error) {
  WebLoadError out;
  if (!error) return WebLoadError{urlLoadingErrorDomain, 0, ""};
  out.description = error->message ? error->message : "";
  out.code = error->code;
  if (error->domain == WEBKIT_NETWORK_ERROR || error->domain == G_IO_ERROR || error->domain == G_RESOLVER_ERROR ||
      error->domain == G_TLS_ERROR) {
    out.domain = urlLoadingErrorDomain;
    // Both the engine and GIO have a cancellation code of their own, and they are folded into
    // loadCancelledCode here. onLoadFailed relies on this to recognise a load stopped by the
    // timeout.
    const bool cancelled = (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
                           (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED);
    if (cancelled) {
      out.code = loadCancelledCode;
    } else if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_TIMED_OUT) {
      out.code = loadTimedOutCode;
    } else if (out.code == loadCancelledCode) {
      out.code = -1;  // only a cancelled load may read as cancelled
    }
  } else if (error->domain == WEBKIT_POLICY_ERROR) {
    out.domain = policyErrorDomain;
  } else {
    // Errors from elsewhere keep their raw code and take the name of their GLib quark as the
    // domain.
    out.domain = g_quark_to_string(error->domain);
  }
  return out;
}

namespace {

// Takes ownership of both arguments: the error is freed or the value is unreferenced here, so
// callers must not touch them afterwards. A script that ends in undefined or null counts as ok and
// leaves the outcome's value as constructed, as does a result that cannot be turned into JSON.
ScriptOutcome outcomeOf(JSCValue* value, GError* error) {
  ScriptOutcome outcome;
  if (error) {
    outcome.error = error->message ? error->message : "script failed";
    g_error_free(error);
    return outcome;
  }
  outcome.ok = true;
  if (value) {
    if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
      if (char* text = jsc_value_to_json(value, 0)) {
        if (auto parsed = parseJson(text)) outcome.value = *parsed;
        g_free(text);
      }
    }
    g_object_unref(value);
  }
  return outcome;
}

using Done = std::function<void(const ScriptOutcome&)>;

// Completion of evaluate. The heap-allocated callback passed as data is owned by the unique_ptr
// from the first line, so it is freed even when it is empty.
void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  ScriptOutcome outcome = outcomeOf(value, error);
  if (*done) (*done)(outcome);
}

// Same as evaluated, but for the async function calls. The engine pairs each start function with
// its own finish function, so the two completions cannot be shared.
void called(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  ScriptOutcome outcome = outcomeOf(value, error);
  if (*done) (*done)(outcome);
}

// Makes `folder` (and any missing parent) exist and be the user's alone, so
// that nothing the engine writes inside can be read by other users whatever
// modes its files get. A symbolic link or another user's folder is left as
// it is.
void makePrivateFolder(const char* folder) {
  // A null or empty path means that no folder is known.
  if (!folder || !*folder) return;
  g_mkdir_with_parents(folder, 0700);
  // Opening without following links and then checking through the descriptor means that the folder
  // inspected by fstat is the same one fchmod changes, even if the path is replaced in between.
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  // The mode is changed only when group or others have some access: 0755 & 077 is 055, so it
  // becomes 0700, while 0700 & 077 is 0 and is left alone.
  if (::fstat(fd, &info) == 0 && info.st_uid == ::getuid() && (info.st_mode & 077) != 0) ::fchmod(fd, 0700);
  ::close(fd);
}

// The folders the default web context keeps its website data and caches in.
void makeEngineFoldersPrivate() {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(webkit_web_context_get_default());
  const char* prgname = g_get_prgname();
  // These getters are deprecated in WebKitGTK, and the macros silence the warning for just these
  // calls.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const char* dataFolder = data ? webkit_website_data_manager_get_base_data_directory(data) : nullptr;
  const char* cacheFolder = data ? webkit_website_data_manager_get_base_cache_directory(data) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  std::unique_ptr<char, decltype(&g_free)> defaultData(
      prgname ? g_build_filename(g_get_user_data_dir(), prgname, nullptr) : nullptr, g_free);
  // When the engine names no folder, the fallback is a folder called after the program inside the
  // user's data or cache directory. Without a program name the pointer stays null, and
  // makePrivateFolder does nothing.
  std::unique_ptr<char, decltype(&g_free)> defaultCache(
      prgname ? g_build_filename(g_get_user_cache_dir(), prgname, nullptr) : nullptr, g_free);
  makePrivateFolder(dataFolder ? dataFolder : defaultData.get());
  makePrivateFolder(cacheFolder ? cacheFolder : defaultCache.get());
}

// callAsync pastes argument names into script source, so a name must be one plain ASCII
// identifier. "a1" passes, while "1a", "a b" and the empty string do not.
bool isIdentifier(const std::string& name) {
  static const std::regex pattern("^[A-Za-z_$][A-Za-z0-9_$]*$");
  return std::regex_match(name, pattern);
}

}  // namespace

namespace {

// Covers both null and empty strings, so callers can pass an engine getter's result straight in.
std::optional<Url> uriOf(const char* uri) {
  if (!uri || !*uri) return std::nullopt;
  return Url::parse(uri);
}

void applyPolicy(WebKitPolicyDecision* decision, NavigationPolicy policy) {
  switch (policy) {
    case NavigationPolicy::allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationPolicy::download:
      webkit_policy_decision_download(decision);
      break;
    case NavigationPolicy::cancel:
      webkit_policy_decision_ignore(decision);
      break;
  }
}

// Turns one of the engine's features on or off by its identifier; nothing
// when this engine has no such feature.
void setFeature(WebKitSettings* settings, const char* identifier, bool enabled) {
  // The list is owned here and released at the end. The features inside it are borrowed from it,
  // so none may be used after the unref.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::strcmp(webkit_feature_get_identifier(feature), identifier) == 0) {
      webkit_settings_set_feature_enabled(settings, feature, enabled ? TRUE : FALSE);
      break;
    }
  }
  webkit_feature_list_unref(features);
}

}  // namespace

// State and signal handlers of one WebKitPageView. The handlers are static and find their object
// through the data pointer, which has two kinds: handlers connected by connectView get a ViewRef
// naming the view, while the load, process, context and message handlers get the Private itself.
// Mixing them up compiles but casts to the wrong type.
struct WebKitPageView::Private {
  WebKitPageView* owner = nullptr;
  WebViewEvents events;
  std::vector<std::string> channels;
  // GLib source id of the running load timeout, or 0 when there is none.
  guint loadTimeout = 0;
  // Set just before onLoadTimeout stops a load, so that onLoadFailed can report the resulting
  // cancellation as a timeout.
  bool timedOut = false;
  // The engine sends a finished event after a failed load too. This flag keeps onLoadChanged from
  // reporting that as a success.
  bool failed = false;
  // The engine ends a main-frame load that became a download with "frame
  // load interrupted by policy change", and says which download it became
  // only afterwards (or, now and then, before): such an ending is held back
  // until a download of the same address from this view tells it apart from
  // a refusal, for at most policyEndingWaitMs.
  static constexpr guint policyEndingWaitMs = 2000;
  WebKitWebContext* context = nullptr;
  std::string downloadURI;  // of a download started from this view during the current load
  struct HeldEnding {
    WebLoadError failure;
    bool provisional = false;
    std::string uri;
  };
  std::optional<HeldEnding> heldEnding;
  guint heldTimer = 0;

  // One failure goes to both callbacks: didFail gets just the text, didFailLoad the full error.
  void reportFailure(const WebLoadError& failure, bool provisional) {
    if (events.didFail) events.didFail(failure.description, provisional);
    if (events.didFailLoad) events.didFailLoad(failure, provisional);
  }

  // Reports the held ending, if there is one, and stops its timer. The ending is moved out and
  // cleared before the callbacks run, so a callback that starts another load finds nothing left to
  // report twice.
  void releaseHeldEnding(bool becameDownload) {
    if (heldTimer != 0) g_source_remove(heldTimer);
    heldTimer = 0;
    if (!heldEnding) return;
    HeldEnding held = std::move(*heldEnding);
    heldEnding.reset();
    held.failure.becameDownload = becameDownload;
    reportFailure(held.failure, held.provisional);
  }

  static gboolean onHeldTimeout(gpointer data) {
    auto* self = static_cast<Private*>(data);
    // The source ends with this handler's return value, so its id is forgotten first. Otherwise
    // releaseHeldEnding would remove it as well.
    self->heldTimer = 0;
    self->releaseHeldEnding(false);
    return G_SOURCE_REMOVE;
  }

  // Holds the completion given to closePage and is empty at other times.
  std::function<void()> closed;  // while the page closes

  // The blank document that replaced the page finished (or failed) loading.
  void pageClosed(WebKitWebView* view) {
    if (!closed) return;
    // An ending that arrives while the view still shows another address does not count as the
    // close.
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || std::strcmp(uri, "about:blank") != 0) return;
    // Moved out before the call, so the completion runs once even if another load event follows.
    std::function<void()> done = std::move(closed);
    closed = nullptr;
    done();
  }
  // The frame rules' view of the service, for the frame facts.
  DesktopService service;
  // Built in the constructor from the captcha origin and the service.
  std::optional<DesktopCaptchaPolicy> captcha;
  std::string replyChannel;

  // One signal connection's view: which web view a signal came from.
  struct ViewRef {
    // Not owned: the Private outlives its ViewRefs, since mainRef is a member and the others live
    // in its map.
    Private* self;
    WebViewID id;
  };
  ViewRef mainRef{this, mainWebViewID};
  // Tabs opened by the page, by id. Each entry holds the strong reference taken in onCreate, which
  // closeWebView must release, and the ViewRef whose address was given to the tab's signals. The
  // ViewRef is on the heap so that this address stays the same when the entry is moved into the
  // map.
  std::map<WebViewID, std::pair<WebKitWebView*, std::unique_ptr<ViewRef>>> caught;
  WebViewID nextID = 1;
  // The frames each view's pages hold, as the extension reports them.
  std::map<WebViewID, FrameTable> frames;
  // Views whose extension has reported at least one frame document. An id stays here until the
  // view is closed or the web process ends, so an empty frame table can be told from one that was
  // never filled.
  std::set<WebViewID> reported;

  // Returns a borrowed pointer, or null for an id that is neither the main view nor an open tab.
  WebKitWebView* viewOf(WebViewID id) const {
    if (id == mainWebViewID) return owner->view_;
    auto found = caught.find(id);
    return found == caught.end() ? nullptr : found->second.first;
  }

  bool local(const std::optional<Url>& url) const { return service.contains(url); }

  // The page's document when every frame of the view is on the service.
  std::optional<Url> localPage(WebViewID id) const {
    auto found = frames.find(id);
    if (found == frames.end()) return std::nullopt;
    // The qualified name reaches the free function, which this member would otherwise hide. A view
    // without a frame table gives no page at all instead of a guess.
    return parlune::localPage(found->second, [this](const auto& u) { return local(u); });
  }

  bool checkoutPresent(WebViewID id) const {
    auto found = frames.find(id);
    // False also means that nothing has been reported for this view, so the answer should be read
    // together with framesCheckedLater.
    if (found == frames.end()) return false;
    for (const auto& [frameID, frame] : found->second) {
      if (CheckoutFrames::isCheckout(frame.url)) return true;
    }
    return false;
  }

  // The frame that asked for a panel: known only when every frame of the
  // view is on the service, and the main frame only when it is alone.
  FrameInfo panelFrame(WebViewID id) const {
    FrameInfo info;
    info.webView = id;
    info.url = localPage(id);
    auto found = frames.find(id);
    // With two frames on the service the address is still given, but mainFrame stays false, since
    // the engine does not say which of them asked. With one frame it must be the main one.
    info.mainFrame = info.url && found != frames.end() && found->second.size() == 1;
    return info;
  }

  // The document that asked for a navigation: the request's Referer (which a
  // page can shorten but never point elsewhere), else the page itself when
  // every frame is on the service; nothing otherwise.
  void sourceFacts(WebViewID id, WebKitURIRequest* request, NavigationAction& action) const {
    SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
    const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    auto found = frames.find(id);
    // A shared empty table lets the conditional below yield a reference, so the view's table is
    // not copied.
    static const FrameTable none;
    if (referer) {
      action.sourceFrameURL = requestSource(std::string(referer), found == frames.end() ? none : found->second);
      // Here sourceMainFrame records whether the resolved address is on the service. Without a
      // Referer it is true exactly when localPage found an address.
      action.sourceMainFrame = local(action.sourceFrameURL);
      return;
    }
    action.sourceFrameURL = localPage(id);
    action.sourceMainFrame = action.sourceFrameURL.has_value();
  }

  NavigationAction actionOf(WebViewID id, WebKitNavigationAction* navigation, bool newWindow) const {
    NavigationAction action;
    WebKitURIRequest* request = webkit_navigation_action_get_request(navigation);
    action.url = uriOf(request ? webkit_uri_request_get_uri(request) : nullptr);
    action.webView = id;
    action.newWindow = newWindow;
    // The navigation action gives no frame, so the frame is marked unknown and mainFrame carries
    // no meaning.
    action.mainFrameKnown = false;
    action.mainFrame = false;
    action.userGesture = webkit_navigation_action_is_user_gesture(navigation);
    action.linkActivated =
        webkit_navigation_action_get_navigation_type(navigation) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    // True once the extension has reported for this view, which tells the policy that subframes
    // are also checked in the web process.
    action.framesCheckedLater = reported.count(id) > 0;
    action.checkoutFramePresent = checkoutPresent(id);
    sourceFacts(id, request, action);
    return action;
  }

  // Connects the handlers shared by the main view and caught tabs. The ref must stay alive and in
  // place until the signals are disconnected by that same pointer.
  void connectView(WebKitWebView* view, ViewRef* ref) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), ref);
    g_signal_connect(view, "create", G_CALLBACK(onCreate), ref);
    g_signal_connect(view, "user-message-received", G_CALLBACK(onUserMessage), ref);
    g_signal_connect(view, "script-dialog", G_CALLBACK(onScriptDialog), ref);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(onFileChooser), ref);
    g_signal_connect(view, "permission-request", G_CALLBACK(onPermission), ref);
    // The main view's request to close itself is not listened to. Only a caught tab reports it.
    if (ref->id != mainWebViewID) g_signal_connect(view, "close", G_CALLBACK(onClose), ref);
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    auto* ref = static_cast<ViewRef*>(data);
    Private* self = ref->self;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // The window itself is decided when the engine asks to create it.
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // Returning FALSE leaves the decision to the engine. Once decide has been called the handler
      // must return TRUE, since the answer may come after it returns.
      if (!self->events.decideResponse) return FALSE;
      auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(answer);
      NavigationResponse facts;
      facts.webView = ref->id;
      facts.url = uriOf(response ? webkit_uri_response_get_uri(response) : nullptr);
      facts.mainFrame = webkit_response_policy_decision_is_main_frame_main_resource(answer);
      facts.canShowMIMEType = webkit_response_policy_decision_is_mime_type_supported(answer);
      SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
      // Headers exist only for HTTP responses, so their presence marks one. Without a response
      // object the status is 0.
      facts.http = headers != nullptr;
      facts.status = response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0;
      if (headers) {
        if (const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition"))
          facts.contentDisposition = std::string(disposition);
      }
      // The lambda runs before decide returns, so capturing the local facts by reference is fine.
      // Only the completion may be kept for later.
      decide(decision, [&](auto done) { self->events.decideResponse(facts, std::move(done)); });
      return TRUE;
    }
    if (!self->events.decidePolicy) return FALSE;
    WebKitNavigationAction* navigation =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const NavigationAction action = self->actionOf(ref->id, navigation, false);
    decide(decision, [&](auto done) { self->events.decidePolicy(action, std::move(done)); });
    return TRUE;
  }

  // Hands the decision to `ask` with a completion that answers it exactly
  // once; a completion dropped unanswered refuses.
  template <typename Ask>
  static void decide(WebKitPolicyDecision* decision, Ask ask) {
    // Shared by every copy of the completion. It holds a reference to the decision, which could
    // otherwise be released before a late answer, and its destructor refuses when the last copy
    // goes away unanswered, so that the load does not hang.
    struct Pending {
      explicit Pending(WebKitPolicyDecision* d) : decision(WEBKIT_POLICY_DECISION(g_object_ref(d))) {}
      Pending(const Pending&) = delete;
      Pending& operator=(const Pending&) = delete;
      ~Pending() {
        if (!answered) webkit_policy_decision_ignore(decision);
        g_object_unref(decision);
      }
      WebKitPolicyDecision* decision;
      bool answered = false;
    };
    auto pending = std::make_shared<Pending>(decision);
    // Copies of the completion share the flag, so the first answer counts and later ones do
    // nothing.
    ask([pending](NavigationPolicy policy) {
      if (pending->answered) return;
      pending->answered = true;
      applyPolicy(pending->decision, policy);
    });
  }

  static GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* navigation, gpointer data) {
    auto* ref = static_cast<ViewRef*>(data);
    Private* self = ref->self;
    if (ref->id != mainWebViewID || !self->events.createWebView) return nullptr;  // a caught tab opens nothing
    const NavigationAction action = self->actionOf(ref->id, navigation, true);
    // The id is used up even when the callback refuses: if tab 1 is refused, the next request gets
    // 2. An id therefore never names two different requests.
    const WebViewID id = self->nextID++;
    if (!self->events.createWebView(action, id)) return nullptr;
    // A view returned from the create signal must be related to the one that asked for it, which
    // also lets the two share a web process.
    auto* tab = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, nullptr));
    // A new widget starts with a floating reference. Sinking it makes this code the owner, and
    // closeWebView gives that reference up.
    g_object_ref_sink(tab);
    auto tabRef = std::make_unique<ViewRef>(ViewRef{self, id});
    // Connected before the tab is returned, so the policy handler is in place for its first
    // navigation.
    self->connectView(tab, tabRef.get());
    self->caught[id] = {tab, std::move(tabRef)};
    // The engine takes no reference of its own to the view it is given: the
    // one held in `caught` is the only one, so closing the tab ends its page.
    return GTK_WIDGET(tab);
  }

  static void onClose(WebKitWebView*, gpointer data) {
    auto* ref = static_cast<ViewRef*>(data);
    // Only reports the request. The tab stays alive until closeWebView is called with its id.
    if (ref->self->events.webViewClosed) ref->self->events.webViewClosed(ref->id);
  }

  static gboolean onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* ref = static_cast<ViewRef*>(data);
    Private* self = ref->self;
    const char* name = webkit_user_message_get_name(message);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!name || !parameters) return FALSE;
    const std::string kind = name;
    // The type is checked before unpacking, because g_variant_get with a format that does not
    // match is a programming error in GLib.
    if (kind == frameDocumentMessage && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tbs)"))) {
      guint64 frame = 0;
      gboolean main = FALSE;
      const char* uri = nullptr;
      // The & makes g_variant_get return a pointer into the variant instead of a copy. It must not
      // be freed and lasts only as long as the message.
      g_variant_get(parameters, "(tb&s)", &frame, &main, &uri);
      noteFrameDocument(self->frames[ref->id], frame, main, uriOf(uri));
      self->reported.insert(ref->id);
      return TRUE;
    }
    if (kind == frameGoneMessage && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)"))) {
      guint64 frame = 0;
      g_variant_get(parameters, "(t)", &frame);
      self->frames[ref->id].erase(frame);
      return TRUE;
    }
    if (kind == frameAllowedMessage && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
      const char* source = nullptr;
      const char* target = nullptr;
      g_variant_get(parameters, "(&s&s)", &source, &target);
      // Frames allowed in a caught tab are consumed without being reported.
      if (ref->id == mainWebViewID && self->events.frameAllowed)
        self->events.frameAllowed(uriOf(source), uriOf(target));
      return TRUE;
    }
    // Unknown names and unexpected parameter types count as not handled.
    return FALSE;
  }

  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* ref = static_cast<ViewRef*>(data);
    Private* self = ref->self;
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_CONFIRM) {
      // For dialogs other than confirm, FALSE lets the main view show the engine's own dialog,
      // while TRUE suppresses it in a tab.
      return ref->id == mainWebViewID ? FALSE : TRUE;  // a caught tab shows nothing
    }
    // With nobody to ask, the page's confirm() returns false at once.
    if (ref->id != mainWebViewID || !self->events.confirmPanel) {
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      return TRUE;
    }
    // The extra reference keeps the dialog alive after this handler returns, which is what allows
    // a later answer. The close call in the completion tells the engine that the dialog is over,
    // and until then the page's script waits.
    webkit_script_dialog_ref(dialog);
    auto answered = std::make_shared<bool>(false);
    const char* message = webkit_script_dialog_get_message(dialog);
    self->events.confirmPanel(self->panelFrame(ref->id), message ? message : "", [dialog, answered](bool confirmed) {
      // The shared flag matters because the completion drops its reference: a second call would
      // otherwise use a dialog that may be gone.
      if (*answered) return;
      *answered = true;
      webkit_script_dialog_confirm_set_confirmed(dialog, confirmed ? TRUE : FALSE);
      webkit_script_dialog_close(dialog);
      webkit_script_dialog_unref(dialog);
    });
    return TRUE;
  }

  static gboolean onFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* ref = static_cast<ViewRef*>(data);
    Private* self = ref->self;
    if (ref->id != mainWebViewID || !self->events.openPanel) {
      webkit_file_chooser_request_cancel(request);
      return TRUE;
    }
    // Held until the completion runs, since the panel may be answered after the handler returns.
    g_object_ref(request);
    auto answered = std::make_shared<bool>(false);
    self->events.openPanel(self->panelFrame(ref->id), [request, answered](const std::vector<std::string>& files) {
      if (*answered) return;
      *answered = true;
      // An empty selection means that the user cancelled.
      if (files.empty()) {
        webkit_file_chooser_request_cancel(request);
      } else {
        // The engine wants a null-terminated array of C strings. The pointers borrow from files
        // and are used only during the call below.
        std::vector<const char*> list;
        for (const std::string& file : files) list.push_back(file.c_str());
        list.push_back(nullptr);
        webkit_file_chooser_request_select_files(request, list.data());
      }
      g_object_unref(request);
    });
    return TRUE;
  }

  static gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto* ref = static_cast<ViewRef*>(data);
    Private* self = ref->self;
    // Only camera, microphone and screen requests are decided here. Other kinds get the engine's
    // default handling.
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (ref->id != mainWebViewID || !self->events.mediaPermission) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
    MediaPermissionRequest facts;
    facts.webView = ref->id;
    facts.audio = webkit_user_media_permission_is_for_audio_device(media);
    // Screen capture has no flag of its own and is reported as video.
    facts.video = webkit_user_media_permission_is_for_video_device(media) ||
                  webkit_user_media_permission_is_for_display_device(media);
    // The engine names neither the frame nor its origin: they are known only
    // when the page's main frame is its only frame.
    const FrameInfo frame = self->panelFrame(ref->id);
    facts.mainFrame = frame.mainFrame;
    // Otherwise scheme, host and port keep their initial values, so the callback can tell that the
    // origin is unknown. A port of 0 means that the URL has none to report.
    if (frame.mainFrame && frame.url) {
      facts.frameURL = frame.url;
      facts.scheme = frame.url->scheme();
      facts.host = frame.url->host().value_or("");
      facts.port = frame.url->port().value_or(0);
    }
    g_object_ref(request);
    auto answered = std::make_shared<bool>(false);
    self->events.mediaPermission(facts, [request, answered](MediaPermissionDecision decision) {
      if (*answered) return;
      *answered = true;
      if (decision == MediaPermissionDecision::grant) {
        webkit_permission_request_allow(request);
      } else {
        webkit_permission_request_deny(request);
      }
      g_object_unref(request);
    });
    return TRUE;
  }

  // Native end of the reply channel. Its answer settles the promise in replyRelayScript, which
  // passes it on to the page. Returning TRUE tells the engine that the reply will be given through
  // the reply object, possibly later.
  static gboolean onReplyMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
    auto* self = static_cast<Private*>(data);
    char* text = jsc_value_to_json(value, 0);
    std::optional<PageMessage> message;
    if (text) {
      if (const std::optional<Json> relayed = parseJson(text))
        message = relayedPageMessage(self->replyChannel, *relayed);
      g_free(text);
    }
    // A malformed message and a missing callback look the same to the page: its promise is
    // rejected with "unavailable".
    if (!message || !self->events.replyMessage) {
      webkit_script_message_reply_return_error_message(reply, "unavailable");
      return TRUE;
    }
    webkit_script_message_reply_ref(reply);
    // The answer value has to be created in the script context that sent the message, so the
    // context is kept alive along with the reply.
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    auto answered = std::make_shared<bool>(false);
    self->events.replyMessage(*message, [reply, context, answered](const std::optional<Json>& result,
                                                                   const std::optional<std::string>& error) {
      if (*answered) return;
      *answered = true;
      // An error wins over a result. With neither, the promise is rejected with an empty message.
      if (result && !error) {
        const std::string json = result->dump();
        JSCValue* answer = jsc_value_new_from_json(context, json.c_str());
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
      } else {
        webkit_script_message_reply_return_error_message(reply, error ? error->c_str() : "");
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
    return TRUE;
  }

  void cancelTimeout() {
    if (loadTimeout != 0) g_source_remove(loadTimeout);
    loadTimeout = 0;
  }

  // Native end of the one-way channel. Each step that cannot be completed drops the message
  // silently, since the page expects no answer here.
  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Private*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The channel name is not passed with the value; each channel has its
    // own connection, so the first channel is the one on this handler.
    char* text = jsc_value_to_json(value, 0);
    if (!text) return;
    const std::optional<Json> relayed = parseJson(text);
    g_free(text);
    if (!relayed || self->channels.empty()) return;
    std::optional<PageMessage> message = relayedPageMessage(self->channels.front(), *relayed);
    if (!message) return;  // frame facts unknown: dropped
    if (self->events.message) self->events.message(*message);
  }

  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Private*>(data);
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        // The order matters: an ending held from the previous load is reported before
        // didStartProvisional, so callbacks see the loads one after the other. The download
        // address is cleared because it must only match endings of the current load.
        self->failed = false;
        self->releaseHeldEnding(false);
        self->downloadURI.clear();
        if (self->events.didStartProvisional) self->events.didStartProvisional();
        break;
      case WEBKIT_LOAD_REDIRECTED:
        break;
      case WEBKIT_LOAD_COMMITTED:
        // The timeout covers the wait for the first content. Once the page commits, a slow rest of
        // the load is not stopped.
        self->cancelTimeout();
        if (self->events.didCommit) self->events.didCommit();
        break;
      case WEBKIT_LOAD_FINISHED:
        // Runs first, so that a closing page's completion does not depend on the bookkeeping
        // below.
        self->pageClosed(view);
        self->cancelTimeout();
        if (!self->failed && self->events.didFinish) self->events.didFinish();
        self->failed = false;
        break;
    }
  }

  static gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error, gpointer data) {
    auto* self = static_cast<Private*>(data);
    self->pageClosed(view);
    self->cancelTimeout();
    self->failed = true;
    WebLoadError failure = webLoadError(error);
    // Stopping the load in onLoadTimeout surfaces here as a cancellation. A different failure that
    // happens to arrive after the timer fired keeps its own code.
    if (self->timedOut && failure.domain == urlLoadingErrorDomain && failure.code == loadCancelledCode) {
      failure.code = loadTimedOutCode;
      failure.description = "The request timed out.";
    }
    self->timedOut = false;
    // A failure before the commit is provisional, meaning that the previous page is still shown.
    const bool provisional = event != WEBKIT_LOAD_COMMITTED;
    const bool interrupted = error && error->domain == WEBKIT_POLICY_ERROR &&
                             error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE;
    const std::string failing = uri ? uri : "";
    // The download was announced before this failure, so nothing has to be held and the ending is
    // reported right away as a download.
    if (interrupted && !self->downloadURI.empty() && self->downloadURI == failing) {
      failure.becameDownload = true;
    } else if (interrupted) {
      // Only one ending can be held, so an earlier one is reported as a refusal before it is
      // replaced.
      self->releaseHeldEnding(false);
      self->heldEnding = HeldEnding{failure, provisional, failing};
      self->heldTimer = g_timeout_add(policyEndingWaitMs, onHeldTimeout, self);
      return TRUE;
    }
    self->reportFailure(failure, provisional);
    return TRUE;  // no built-in error page: the window shows its own status
  }

  static void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<Private*>(data);
    // The signal comes from the web context, which other views may share, so downloads of other
    // views and of caught tabs are skipped.
    if (webkit_download_get_web_view(download) != self->owner->view_) return;
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri) return;
    // Covers both orders. If the failure came first, it is released now as a download. If not, the
    // address is kept for onLoadFailed to compare.
    if (self->heldEnding && self->heldEnding->uri == uri) {
      self->releaseHeldEnding(true);
    } else {
      self->downloadURI = uri;
    }
  }

  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<Private*>(data);
    self->cancelTimeout();
    // The frames went with the process, in caught tabs as well, so frameFactsKnown turns false
    // until the extension reports again.
    self->frames.clear();
    self->reported.clear();
    if (self->events.contentProcessTerminated) self->events.contentProcessTerminated();
  }

  static gboolean onLoadTimeout(gpointer data) {
    auto* self = static_cast<Private*>(data);
    // Cleared first because the source ends with this call, and cancelTimeout must not remove it
    // again.
    self->loadTimeout = 0;
    if (webkit_web_view_is_loading(self->owner->view_)) {
      // Set before stopping, so that the failure this causes finds the flag in onLoadFailed. When
      // nothing is loading any more the flag stays false.
      self->timedOut = true;
      webkit_web_view_stop_loading(self->owner->view_);
    }
    return G_SOURCE_REMOVE;
  }
};

WebKitPageView::WebKitPageView(const WebKitViewOptions& options) : p_(std::make_unique<Private>()) {
  // Set before any signal is connected, since the handlers reach the web view through owner.
  p_->owner = this;
  content_ = webkit_user_content_manager_new();
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
      "autoplay", options.autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_DENY, nullptr);
  // Runs before the view is created, so the folders are restricted before this view's pages write
  // to them.
  makeEngineFoldersPrivate();
  p_->service = DesktopService(options.accountMode ? std::optional<std::string>(options.accountOrigin) : std::nullopt);
  // Needs the service built just above, so the two lines cannot be swapped.
  p_->captcha = DesktopCaptchaPolicy::make(
      options.captchaOrigin.empty() ? std::nullopt : std::optional<std::string>(options.captchaOrigin), p_->service);
  // The extension's settings belong to the web context and are read when a
  // web process starts: they are set again for every view, and a view that
  // does not want the frame checks switches them off for its processes.
  const std::optional<std::string> extensions = webExtensionDirectory();
  auto loadExtension = [&](WebKitWebContext* context) {
    if (!extensions || !context) return;
    webkit_web_context_set_web_extensions_directory(context, extensions->c_str());
    // The new variant is floating and the setter takes it over, so nothing is released here. The
    // format (bbss) is a contract with the extension, which has to read two Booleans and two
    // strings in this order.
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new("(bbss)", options.frameExtension ? TRUE : FALSE, options.accountMode ? TRUE : FALSE,
                               options.accountOrigin.c_str(), options.captchaOrigin.c_str()));
  };
  // Done before the view exists, because the settings must be in place when its web process
  // starts.
  loadExtension(webkit_web_context_get_default());
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_, "website-policies",
                                       policies, "is-ephemeral", options.ephemeral ? TRUE : FALSE, nullptr));
  g_object_unref(policies);
  g_object_ref_sink(view_);
  // An ephemeral view may get a context of its own, which the call above did not reach.
  if (webkit_web_view_get_context(view_) != webkit_web_context_get_default()) {
    loadExtension(webkit_web_view_get_context(view_));
  }
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, options.inspectable);
  webkit_settings_set_media_playback_requires_user_gesture(settings, !options.autoplay);
  // getUserMedia, under the permission rules of the page's owner.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // No connection ahead of a navigation decision: the engine would otherwise
  // connect to a clicked link's server (and to <link rel=preconnect> hosts)
  // from the window, although such links leave for the browser or stop.
  setFeature(settings, "LinkPreconnect", false);
  p_->connectView(view_, &p_->mainRef);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Private::onLoadChanged), p_.get());
  g_signal_connect(view_, "load-failed", G_CALLBACK(Private::onLoadFailed), p_.get());
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Private::onTerminated), p_.get());
  // The reference keeps the context valid until the destructor has disconnected from it.
  p_->context = WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_view_get_context(view_)));
  g_signal_connect(p_->context, "download-started", G_CALLBACK(Private::onDownloadStarted), p_.get());
}

WebKitPageView::~WebKitPageView() {
  // Each closeWebView call removes the entry it was given, so the loop ends once no tab is left.
  p_->cancelTimeout();
  while (!p_->caught.empty()) closeWebView(p_->caught.begin()->first);
  // The main view's handlers were connected with two different data pointers, mainRef and the
  // Private, so both have to be disconnected before p_ is freed.
  g_signal_handlers_disconnect_by_data(view_, &p_->mainRef);
  g_signal_handlers_disconnect_by_data(view_, p_.get());
  g_signal_handlers_disconnect_by_data(content_, p_.get());
  // A timer left running would call onHeldTimeout with a freed pointer. The held ending itself is
  // dropped unreported.
  if (p_->heldTimer != 0) g_source_remove(p_->heldTimer);
  // The default context outlives this object, so its handler has to be removed explicitly.
  g_signal_handlers_disconnect_by_data(p_->context, p_.get());
  g_object_unref(p_->context);
  g_object_unref(view_);
  g_object_unref(content_);
}

void WebKitPageView::setEvents(WebViewEvents events) { p_->events = std::move(events); }

// The two null lists at the end mean no address restrictions. The content manager keeps its own
// reference to the script, so the local one is released.
void WebKitPageView::addUserScript(const UserScript& script) {
  WebKitUserScript* user = webkit_user_script_new(
      script.source.c_str(),
      script.mainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      script.time == UserScriptTime::documentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                   : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, user);
  webkit_user_script_unref(user);
}

void WebKitPageView::addMessageChannel(const std::string& name) {
  if (!p_->channels.empty()) return;  // one channel: "parluneCapture"
  p_->channels.push_back(name);
  const std::string signal = "script-message-received::" + name;
  // Connected before the handler is registered, as WebKitGTK advises, so that no early message is
  // missed.
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(Private::onMessage), p_.get());
  // Registered in the relay world only. Page scripts see just the stand-alone object from
  // channelEntryScript and reach this handler through the relay.
  webkit_user_content_manager_register_script_message_handler_in_world(content_, name.c_str(), relayWorldName);
  WebKitUserScript* entry =
      webkit_user_script_new(channelEntryScript(name).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, entry);
  webkit_user_script_unref(entry);
  WebKitUserScript* relay =
      webkit_user_script_new_for_world(channelRelayScript(name).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, relayWorldName, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, relay);
  webkit_user_script_unref(relay);
}

void WebKitPageView::evaluate(const std::string& script, std::function<void(const ScriptOutcome&)> done) {
  // The callback moves to the heap because the engine carries it as a raw pointer. evaluated takes
  // it back and frees it.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, evaluated, new Done(std::move(done)));
}

void WebKitPageView::callAsync(const std::string& body, const Json& arguments,
                               std::function<void(const ScriptOutcome&)> done) {
  // The arguments travel as one JSON text and are unpacked under their own
  // names, so null, Booleans and numbers reach the page exactly as given.
  std::string prefix;
  // For {"a": 1, "b": 2} the prefix becomes const { a, b } = JSON.parse(parluneArguments); and the
  // body can use a and b directly.
  if (arguments.is_object() && !arguments.empty()) {
    std::string names;
    for (const auto& [key, value] : arguments.items()) {
      (void)value;
      // The name parluneArguments is refused because it is already the function's parameter, and
      // declaring it again would be a syntax error. A bad name ends the call before anything runs,
      // and done is then called before this method returns.
      if (!isIdentifier(key) || key == "parluneArguments") {
        ScriptOutcome outcome;
        outcome.error = "bad argument name";
        if (done) done(outcome);
        return;
      }
      names += (names.empty() ? "" : ", ") + key;
    }
    prefix = "const { " + names + " } = JSON.parse(parluneArguments);\n";
  }
  const std::string full = prefix + body;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  // Arguments that are not an object are ignored: the script gets an empty object's text and no
  // prefix.
  const std::string text = arguments.is_object() ? arguments.dump() : "{}";
  g_variant_builder_add(&builder, "{sv}", "parluneArguments", g_variant_new_string(text.c_str()));
  webkit_web_view_call_async_javascript_function(view_, full.c_str(), static_cast<gssize>(full.size()),
                                                 g_variant_builder_end(&builder), nullptr, nullptr, nullptr, called,
                                                 new Done(std::move(done)));
}

// The variant of callAsync without arguments. The body runs as an async function in the page's
// world, so it may use await and return.
void WebKitPageView::callAsyncInPage(const std::string& body, std::function<void(const ScriptOutcome&)> done) {
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, called, new Done(std::move(done)));
}

void WebKitPageView::load(const Url& url, double timeoutSeconds) {
  // A timer left from an earlier load would otherwise stop this one, and a leftover flag could
  // turn its cancellation into a timeout.
  p_->cancelTimeout();
  p_->timedOut = false;
  const std::string text = url.string();
  webkit_web_view_load_uri(view_, text.c_str());
  // Zero or a negative value means no limit. Otherwise 2.5 seconds becomes 2500 milliseconds.
  if (timeoutSeconds > 0) {
    p_->loadTimeout = g_timeout_add(static_cast<guint>(timeoutSeconds * 1000), Private::onLoadTimeout, p_.get());
  }
}

std::optional<Url> WebKitPageView::url() const {
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !*uri) return std::nullopt;
  return Url::parse(uri);
}

bool WebKitPageView::isLoading() const { return webkit_web_view_is_loading(view_); }

void WebKitPageView::reload() { webkit_web_view_reload(view_); }

// A blank document replaces the page: the page's pagehide and unload
// handlers run as when its window closes, and the blank load's end says
// they are done.
void WebKitPageView::closePage(std::function<void()> closed) {
  // Clearing the callbacks silences whatever the old page still does. It also means that
  // onDecidePolicy returns FALSE, so the blank load goes ahead without the owner being asked.
  p_->events = WebViewEvents{};
  p_->cancelTimeout();
  // Set before the load starts, as pageClosed ignores endings while this is empty.
  p_->closed = std::move(closed);
  webkit_web_view_load_uri(view_, "about:blank");
}

// Scans /proc for a direct child of this process that is a WebKit web process and returns the
// first one found. The result is empty when there is none.
std::optional<int> WebKitPageView::webProcessID() const {
  const int self = static_cast<int>(getpid());
  DIR* proc = opendir("/proc");
  if (!proc) return std::nullopt;
  std::optional<int> found;
  while (dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    // Only directories with all-digit names are processes. One that ends during the scan fails to
    // open or read and is skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('(');
    // The command name is in parentheses and may itself contain some, so the last closing one ends
    // it. In "4321 (WebKitWebProces) S 4000 ..." the state is S and the parent is 4000.
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    // Linux cuts the command name to 15 characters, so WebKitWebProcess appears without its final
    // s.
    if (parent == self && comm.rfind("WebKitWebProces", 0) == 0) {
      found = std::stoi(name);
      break;
    }
  }
  closedir(proc);
  return found;
}

// Sets up the same chain as addMessageChannel, but with the reply variants of the signal, the
// registration and both scripts. A second call is ignored.
void WebKitPageView::addReplyChannel(const std::string& name) {
  if (!p_->replyChannel.empty()) return;  // one channel: "parluneOAuth"
  p_->replyChannel = name;
  const std::string signal = "script-message-with-reply-received::" + name;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(Private::onReplyMessage), p_.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, name.c_str(), relayWorldName);
  WebKitUserScript* entry = webkit_user_script_new(replyEntryScript(name).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, entry);
  webkit_user_script_unref(entry);
  WebKitUserScript* relay =
      webkit_user_script_new_for_world(replyRelayScript(name).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, relayWorldName, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, relay);
  webkit_user_script_unref(relay);
}

void WebKitPageView::closeWebView(WebViewID id) {
  auto found = p_->caught.find(id);
  if (found == p_->caught.end()) return;
  WebKitWebView* tab = found->second.first;
  // Disconnected first, because stopping the load can still emit signals and their ViewRef is
  // destroyed with the map entry below.
  g_signal_handlers_disconnect_by_data(tab, found->second.second.get());
  webkit_web_view_stop_loading(tab);
  p_->frames.erase(id);
  p_->reported.erase(id);
  // Frees the ViewRef but not the tab, as the map holds a plain pointer. The unref that follows
  // drops the reference from onCreate and ends the page.
  p_->caught.erase(found);
  g_object_unref(tab);
}

// Swapping the main view's id for -1, which is never given to a tab, makes the lookup return null,
// so callers get caught tabs only.
WebKitWebView* WebKitPageView::caughtView(WebViewID id) const { return p_->viewOf(id == mainWebViewID ? -1 : id); }

bool WebKitPageView::frameFactsKnown(WebViewID id) const { return p_->reported.count(id) > 0; }

}  // namespace parlune
