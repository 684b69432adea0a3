/*
 * Sends HTTP requests through one libsoup session and reports each outcome to a callback from the
 * main loop. send hands a heap-allocated Pending to both the optional timer and the asynchronous
 * call; the timer only cancels, and onSent alone reports and frees it.
 */
#include "platform/linux/soup_http_client.h"

#include <cmath>
#include <memory>

namespace parlune {

namespace {

// Owned by the asynchronous call until onSent takes it over. The timer merely borrows it, so a
// running timer must be removed before this is freed.
struct Pending {
  SoupMessage* message = nullptr;
  GCancellable* cancellable = nullptr;
  guint timeout = 0;
  bool timedOut = false;
  std::function<void(const HttpResponse&)> done;
};

gboolean onTimeout(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // Returning G_SOURCE_REMOVE destroys this timer, so its id is cleared to keep onSent from
  // removing it a second time.
  pending->timeout = 0;
  pending->timedOut = true;
  g_cancellable_cancel(pending->cancellable);
  return G_SOURCE_REMOVE;
}

void onSent(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  if (pending->timeout != 0) g_source_remove(pending->timeout);
  GError* error = nullptr;
  GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
  HttpResponse response;
  // Only transport failures and cancellation land here; a 404 is a normal response with its status
  // and body.
  if (error) {
    response.error = pending->timedOut ? "timed out" : (error->message ? error->message : "failed");
    g_error_free(error);
  } else {
    response.status = static_cast<int>(soup_message_get_status(pending->message));
    gsize size = 0;
    const auto* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (raw) response.body.assign(raw, size);
    g_bytes_unref(bytes);
  }
  g_object_unref(pending->message);
  g_object_unref(pending->cancellable);
  if (pending->done) pending->done(response);
}

}  // namespace

SoupHttpClient::SoupHttpClient() : session_(soup_session_new()) {}

SoupHttpClient::~SoupHttpClient() {
  soup_session_abort(session_);
  g_object_unref(session_);
}

void SoupHttpClient::send(const HttpRequest& request, std::function<void(const HttpResponse&)> done) {
  SoupMessage* message = soup_message_new(request.method.c_str(), request.url.string().c_str());
  if (!message) {
    HttpResponse failed;
    failed.error = "bad request";
    // Completions always run on a later turn of the main loop.
    auto* later = new std::function<void()>([done = std::move(done), failed] {
      if (done) done(failed);
    });
    // The destroy notify frees the function once the idle source is gone, after its single run.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
          (*static_cast<std::function<void()>*>(d))();
          return G_SOURCE_REMOVE;
        },
        later, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
    return;
  }
  SoupMessageHeaders* headers = soup_message_get_request_headers(message);
  for (const auto& [name, value] : request.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  if (request.body) {
    auto it = request.headers.find("Content-Type");
    const char* type = it != request.headers.end() ? it->second.c_str() : "application/json";
    // g_bytes_new copies the data, so the caller's request need not outlive this call.
    GBytes* body = g_bytes_new(request.body->data(), request.body->size());
    soup_message_set_request_body_from_bytes(message, type, body);
    g_bytes_unref(body);
  }
  auto* pending = new Pending;
  pending->message = message;
  pending->cancellable = g_cancellable_new();
  pending->done = std::move(done);
  // Zero or less means no timer; 1.5 seconds becomes 1500 ms.
  if (request.timeoutSeconds > 0) {
    pending->timeout =
        g_timeout_add(static_cast<guint>(std::llround(request.timeoutSeconds * 1000)), onTimeout, pending);
  }
  soup_session_send_and_read_async(session_, message, G_PRIORITY_DEFAULT, pending->cancellable, onSent, pending);
}

}  // namespace parlune
