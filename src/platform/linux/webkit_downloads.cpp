/*
 * Turns WebKitGTK's download signals into DownloadEvents callbacks keyed by a numeric id.
 * onStarted filters each new download and stores a Running record in running_, whose raw pointer
 * is the data of the other three signal handlers. The decide-destination handler asks the
 * application for a path, and the failed and finished handlers report the ending and then call
 * release. The record's ended flag is shared by these paths, so that a download which signals both
 * failure and finish is reported once.
 */
#include "platform/linux/webkit_downloads.h"

#include <libsoup/soup.h>

#include <cstdio>

namespace parlune {

DownloadError webDownloadError(const GError* error) {
  if (!error) return DownloadError{"WebKitDownloadError", -1, ""};
  DownloadError out;
  out.domain = g_quark_to_string(error->domain);
  out.description = error->message ? error->message : "";
  const bool cancelled =
      (error->domain == WEBKIT_DOWNLOAD_ERROR && error->code == WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER) ||
      (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
      (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED);
  // A foreign error whose own code happens to equal downloadCancelledCode becomes -1, so that code
  // in the result means a cancellation and nothing else.
  out.code = cancelled ? downloadCancelledCode : (error->code == downloadCancelledCode ? -1 : error->code);
  return out;
}

// State of one download, owned by running_. The signal handlers hold it as a plain pointer, so it
// has to outlive them.
struct WebKitDownloads::Running {
  WebKitDownloads* owner = nullptr;
  DownloadID id = 0;
  WebKitDownload* download = nullptr;
  bool ended = false;
  bool failed = false;
  // Set once a destination or a refusal has been passed on; a later answer then changes nothing.
  bool answered = false;

  ~Running() {
    // Disconnecting comes before the unref, which may free the download; the handlers would
    // otherwise keep a pointer to this destroyed record.
    g_signal_handlers_disconnect_by_data(download, this);
    g_object_unref(download);
  }

  static std::optional<Url> urlOf(const char* uri) {
    if (!uri || !*uri) return std::nullopt;
    return Url::parse(uri);
  }

  static gboolean onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* self = static_cast<Running*>(data);
    WebKitDownloads* owner = self->owner;
    DownloadRequest request;
    request.id = self->id;
    request.suggestedName = suggested ? suggested : "";
    if (WebKitURIRequest* r = webkit_download_get_request(download))
      request.requestURL = urlOf(webkit_uri_request_get_uri(r));
    if (WebKitURIResponse* r = webkit_download_get_response(download))
      request.responseURL = urlOf(webkit_uri_response_get_uri(r));
    // With nobody to name a path, the download is cancelled instead of being left waiting.
    if (!owner->events_.decideDestination) {
      webkit_download_cancel(download);
      return TRUE;
    }
    // The answer may come after a dialog: it keeps the download object.
    g_object_ref(download);
    // Holds the record only weakly: if the download ended while the dialog was open, the answer
    // merely drops its reference to the download.
    auto answer = [download,
                   weak = std::weak_ptr<Running>(owner->running_[self->id])](std::optional<std::string> path) {
      std::shared_ptr<Running> running = weak.lock();
      if (running && !running->ended && !running->answered) {
        running->answered = true;
        if (path) {
          // A file already at the path makes the download fail instead of being replaced.
          webkit_download_set_allow_overwrite(download, FALSE);
          webkit_download_set_destination(download, path->c_str());
        } else {
          webkit_download_cancel(download);
        }
      }
      g_object_unref(download);
    };
    owner->events_.decideDestination(request, std::move(answer));
    return TRUE;  // decided, now or once answered
  }

  // Also called by onFinished with a null error for a transfer cut short. The ended flag is set
  // before the callback, so a cancel made from inside it does nothing.
  static void onFailed(WebKitDownload*, GError* error, gpointer data) {
    auto* self = static_cast<Running*>(data);
    if (self->ended) return;
    self->failed = true;
    self->ended = true;
    const DownloadError failure =
        error ? webDownloadError(error)
              : DownloadError{"WebKitDownloadError", WEBKIT_DOWNLOAD_ERROR_NETWORK, "cut short"};
    WebKitDownloads* owner = self->owner;
    const DownloadID id = self->id;
    if (owner->events_.failed) owner->events_.failed(id, failure);
    owner->release(id);
  }

  // Whether fewer bytes arrived than the response announced: the engine
  // reports a transfer that the server broke off as finished.
  static bool cutShort(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (!response) return false;
    const guint64 expected = webkit_uri_response_get_content_length(response);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    // A length of 0 means none was announced, and with a content encoding the announced length
    // counts encoded bytes, so neither case can be judged. With 1000 bytes announced and 600
    // received, the transfer counts as cut short.
    if (expected == 0 || (encoding && g_ascii_strcasecmp(encoding, "identity") != 0)) return false;
    return webkit_download_get_received_data_length(download) < expected;
  }

  // Emitted after a failure too, and always last.
  static void onFinished(WebKitDownload* download, gpointer data) {
    auto* self = static_cast<Running*>(data);
    if (!self->ended && cutShort(download)) {
      onFailed(download, nullptr, data);
      return;
    }
    WebKitDownloads* owner = self->owner;
    const DownloadID id = self->id;
    // False after a failure, where only the release is left; that finds the id already erased and
    // returns.
    const bool report = !self->ended;
    self->ended = true;
    if (report && owner->events_.finished) owner->events_.finished(id);
    owner->release(id);
  }
};

WebKitDownloads::WebKitDownloads(WebKitWebContext* context, std::function<bool(WebKitWebView*)> fromOurs)
    : context_(context ? context : webkit_web_context_get_default()), fromOurs_(std::move(fromOurs)) {
  g_object_ref(context_);
  handler_ = g_signal_connect(context_, "download-started", G_CALLBACK(onStarted), this);
}

WebKitDownloads::~WebKitDownloads() {
  // Disconnected first, so no new download can enter running_ during the teardown.
  g_signal_handler_disconnect(context_, handler_);
  for (auto& [id, running] : running_) {
    // Set before the cancel, so the failure it causes is not reported.
    running->ended = true;
    webkit_download_cancel(running->download);
  }
  running_.clear();
  g_object_unref(context_);
}

void WebKitDownloads::onStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<WebKitDownloads*>(data);
  WebKitWebView* from = webkit_download_get_web_view(download);
  // A refused download returns before it has an id or handlers, so the application hears nothing
  // of it.
  if (!from || (self->fromOurs_ && !self->fromOurs_(from))) {
    webkit_download_cancel(download);
    return;
  }
  auto running = std::make_shared<Running>();
  running->owner = self;
  running->id = self->next_++;
  running->download = WEBKIT_DOWNLOAD(g_object_ref(download));
  // Stored before the started event, so a callback can already cancel by this id.
  self->running_[running->id] = running;
  g_signal_connect(download, "decide-destination", G_CALLBACK(Running::onDecideDestination), running.get());
  g_signal_connect(download, "failed", G_CALLBACK(Running::onFailed), running.get());
  g_signal_connect(download, "finished", G_CALLBACK(Running::onFinished), running.get());
  if (self->events_.started) self->events_.started(running->id);
}

// Unknown and ended ids are ignored. The record stays until the download's own signals release it.
void WebKitDownloads::cancel(DownloadID id) {
  const auto it = running_.find(id);
  if (it != running_.end() && !it->second->ended) webkit_download_cancel(it->second->download);
}

void WebKitDownloads::release(DownloadID id) {
  const auto it = running_.find(id);
  if (it == running_.end()) return;
  // Dropped on the next turn: the signal that ended it is still running.
  std::shared_ptr<Running> running = it->second;
  running_.erase(it);
  // The idle callback does nothing itself; its destroy notifier deletes the box, and with it
  // usually the last reference to the record.
  g_idle_add_full(
      G_PRIORITY_DEFAULT, +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; },
      new std::shared_ptr<Running>(std::move(running)),
      +[](gpointer box) { delete static_cast<std::shared_ptr<Running>*>(box); });
}

}  // namespace parlune
