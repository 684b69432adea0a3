#include "platform/linux/webkit_web_view.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace parlune {

std::string channelEntryScript(const std::string& name) {
  const std::string quoted = Json(name).dump();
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

WebLoadError webLoadError(const GError* error) {
  WebLoadError out;
  if (!error) return WebLoadError{urlLoadingErrorDomain, 0, ""};
  out.description = error->message ? error->message : "";
  out.code = error->code;
  if (error->domain == WEBKIT_NETWORK_ERROR || error->domain == G_IO_ERROR || error->domain == G_RESOLVER_ERROR ||
      error->domain == G_TLS_ERROR) {
    out.domain = urlLoadingErrorDomain;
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
    out.domain = g_quark_to_string(error->domain);
  }
  return out;
}

namespace {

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

void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  ScriptOutcome outcome = outcomeOf(value, error);
  if (*done) (*done)(outcome);
}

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
  if (!folder || !*folder) return;
  g_mkdir_with_parents(folder, 0700);
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_uid == ::getuid() && (info.st_mode & 077) != 0) ::fchmod(fd, 0700);
  ::close(fd);
}

// The folders the default web context keeps its website data and caches in.
void makeEngineFoldersPrivate() {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(webkit_web_context_get_default());
  const char* prgname = g_get_prgname();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const char* dataFolder = data ? webkit_website_data_manager_get_base_data_directory(data) : nullptr;
  const char* cacheFolder = data ? webkit_website_data_manager_get_base_cache_directory(data) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  std::unique_ptr<char, decltype(&g_free)> defaultData(
      prgname ? g_build_filename(g_get_user_data_dir(), prgname, nullptr) : nullptr, g_free);
  std::unique_ptr<char, decltype(&g_free)> defaultCache(
      prgname ? g_build_filename(g_get_user_cache_dir(), prgname, nullptr) : nullptr, g_free);
  makePrivateFolder(dataFolder ? dataFolder : defaultData.get());
  makePrivateFolder(cacheFolder ? cacheFolder : defaultCache.get());
}

bool isIdentifier(const std::string& name) {
  static const std::regex pattern("^[A-Za-z_$][A-Za-z0-9_$]*$");
  return std::regex_match(name, pattern);
}

}  // namespace

struct WebKitPageView::Private {
  WebKitPageView* owner = nullptr;
  WebViewEvents events;
  std::vector<std::string> channels;
  guint loadTimeout = 0;
  bool timedOut = false;
  bool failed = false;

  void cancelTimeout() {
    if (loadTimeout != 0) g_source_remove(loadTimeout);
    loadTimeout = 0;
  }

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

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Private*>(data);
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        self->failed = false;
        if (self->events.didStartProvisional) self->events.didStartProvisional();
        break;
      case WEBKIT_LOAD_REDIRECTED:
        break;
      case WEBKIT_LOAD_COMMITTED:
        self->cancelTimeout();
        if (self->events.didCommit) self->events.didCommit();
        break;
      case WEBKIT_LOAD_FINISHED:
        self->cancelTimeout();
        if (!self->failed && self->events.didFinish) self->events.didFinish();
        self->failed = false;
        break;
    }
  }

  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError* error, gpointer data) {
    auto* self = static_cast<Private*>(data);
    self->cancelTimeout();
    self->failed = true;
    WebLoadError failure = webLoadError(error);
    if (self->timedOut && failure.domain == urlLoadingErrorDomain && failure.code == loadCancelledCode) {
      failure.code = loadTimedOutCode;
      failure.description = "The request timed out.";
    }
    self->timedOut = false;
    const bool provisional = event != WEBKIT_LOAD_COMMITTED;
    if (self->events.didFail) self->events.didFail(failure.description, provisional);
    if (self->events.didFailLoad) self->events.didFailLoad(failure, provisional);
    return TRUE;  // no built-in error page: the window shows its own status
  }

  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<Private*>(data);
    self->cancelTimeout();
    if (self->events.contentProcessTerminated) self->events.contentProcessTerminated();
  }

  static gboolean onLoadTimeout(gpointer data) {
    auto* self = static_cast<Private*>(data);
    self->loadTimeout = 0;
    if (webkit_web_view_is_loading(self->owner->view_)) {
      self->timedOut = true;
      webkit_web_view_stop_loading(self->owner->view_);
    }
    return G_SOURCE_REMOVE;
  }
};

WebKitPageView::WebKitPageView(const WebKitViewOptions& options) : p_(std::make_unique<Private>()) {
  p_->owner = this;
  content_ = webkit_user_content_manager_new();
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
      "autoplay", options.autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_DENY, nullptr);
  makeEngineFoldersPrivate();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_, "website-policies",
                                       policies, "is-ephemeral", options.ephemeral ? TRUE : FALSE, nullptr));
  g_object_unref(policies);
  g_object_ref_sink(view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, options.inspectable);
  webkit_settings_set_media_playback_requires_user_gesture(settings, !options.autoplay);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Private::onLoadChanged), p_.get());
  g_signal_connect(view_, "load-failed", G_CALLBACK(Private::onLoadFailed), p_.get());
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Private::onTerminated), p_.get());
}

WebKitPageView::~WebKitPageView() {
  p_->cancelTimeout();
  g_signal_handlers_disconnect_by_data(view_, p_.get());
  g_signal_handlers_disconnect_by_data(content_, p_.get());
  g_object_unref(view_);
  g_object_unref(content_);
}

void WebKitPageView::setEvents(WebViewEvents events) { p_->events = std::move(events); }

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
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(Private::onMessage), p_.get());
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
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, evaluated, new Done(std::move(done)));
}

void WebKitPageView::callAsync(const std::string& body, const Json& arguments,
                               std::function<void(const ScriptOutcome&)> done) {
  // The arguments travel as one JSON text and are unpacked under their own
  // names, so null, Booleans and numbers reach the page exactly as given.
  std::string prefix;
  if (arguments.is_object() && !arguments.empty()) {
    std::string names;
    for (const auto& [key, value] : arguments.items()) {
      (void)value;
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
  const std::string text = arguments.is_object() ? arguments.dump() : "{}";
  g_variant_builder_add(&builder, "{sv}", "parluneArguments", g_variant_new_string(text.c_str()));
  webkit_web_view_call_async_javascript_function(view_, full.c_str(), static_cast<gssize>(full.size()),
                                                 g_variant_builder_end(&builder), nullptr, nullptr, nullptr, called,
                                                 new Done(std::move(done)));
}

void WebKitPageView::callAsyncInPage(const std::string& body, std::function<void(const ScriptOutcome&)> done) {
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, called, new Done(std::move(done)));
}

void WebKitPageView::load(const Url& url, double timeoutSeconds) {
  p_->cancelTimeout();
  p_->timedOut = false;
  const std::string text = url.string();
  webkit_web_view_load_uri(view_, text.c_str());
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

std::optional<int> WebKitPageView::webProcessID() const {
  const int self = static_cast<int>(getpid());
  DIR* proc = opendir("/proc");
  if (!proc) return std::nullopt;
  std::optional<int> found;
  while (dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    if (parent == self && comm.rfind("WebKitWebProces", 0) == 0) {
      found = std::stoi(name);
      break;
    }
  }
  closedir(proc);
  return found;
}

}  // namespace parlune
