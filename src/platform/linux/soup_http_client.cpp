/*
 * Runs each HTTP request as a chain of asynchronous libsoup calls that share one heap-allocated
 * Pending. The send method builds the message and starts it, onSent checks the headers, then
 * readMore and onRead alternate until the body ends, passes its limit or fails. Once the message
 * exists, each path ends in finish, which must run once per request because it frees the Pending
 * and reports the result. The timer never finishes a request itself: it cancels the operation in
 * flight, whose callback then does so.
 */
#include "platform/linux/soup_http_client.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/linux/glib_handles.h"

namespace parlune {

namespace {

// State of one request from send to finish. It owns its references to the message, the cancellable
// and, once the headers are in, the stream. Its address is the user data of the timer and of the
// asynchronous calls, so it must not be freed while one of them is outstanding.
struct Pending {
  SoupMessage* message = nullptr;
  GCancellable* cancellable = nullptr;
  GInputStream* stream = nullptr;
  guint timeout = 0;
  bool timedOut = false;
  std::size_t limit = 0;
  std::string body;
  std::function<void(const HttpResponse&)> done;
};

constexpr std::size_t readChunkBytes = 64 * 1024;

gboolean onTimeout(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // Returning G_SOURCE_REMOVE destroys the source, so the id is cleared to keep finish from
  // removing it a second time.
  pending->timeout = 0;
  pending->timedOut = true;
  g_cancellable_cancel(pending->cancellable);
  return G_SOURCE_REMOVE;
}

// Ends the request: with the whole body when `error` is empty, else as a
// transport failure with its code.
void finish(Pending* raw, const std::string& error, int code = -1) {
  std::unique_ptr<Pending> pending(raw);
  if (pending->timeout != 0) g_source_remove(pending->timeout);
  HttpResponse response;
  if (!error.empty()) {
    // A timeout arrives here as a cancelled operation. The flag tells it from other cancellations
    // and turns -999 into -1001. A body that completed anyway still counts as a success.
    response.error = pending->timedOut ? "timed out" : error;
    response.errorCode = pending->timedOut ? -1001 : code;
  } else {
    response.status = static_cast<int>(soup_message_get_status(pending->message));
    response.body = std::move(pending->body);
    // libsoup updates the message's URI as it follows redirects, so this is the address that
    // really answered.
    if (GUri* uri = soup_message_get_uri(pending->message)) {
      char* text = g_uri_to_string(uri);
      if (text) response.finalURL = Url::parse(text);
      g_free(text);
    }
  }
  if (pending->stream) {
    // Closing an unfinished body drops the connection instead of draining it.
    g_input_stream_close(pending->stream, nullptr, nullptr);
    g_object_unref(pending->stream);
  }
  g_object_unref(pending->message);
  g_object_unref(pending->cancellable);
  // Runs last, with the stream, message and cancellable already released. The Pending itself must
  // still exist, since it holds the function being called.
  if (pending->done) pending->done(response);
}

// The URL loading system's code for a transport failure.
int errorCodeOf(const GError* error) {
  if (!error) return -1;
  if (error->domain == G_RESOLVER_ERROR) return -1003;
  if (error->domain == G_TLS_ERROR) return -1200;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_TIMED_OUT:
        return -1001;
      case G_IO_ERROR_CANCELLED:
        return -999;
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
        return -1004;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return -1009;
      case G_IO_ERROR_CONNECTION_CLOSED:
        return -1005;
      default:
        break;
    }
  }
  // Other I/O errors and other domains share the default code of finish.
  return -1;
}

// Takes ownership of the error and frees it, so a caller that needs its code must read that first.
std::string messageOf(GError* error) {
  std::string text = error && error->message ? error->message : "failed";
  if (error) g_error_free(error);
  return text;
}

void readMore(Pending* pending);

void onRead(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!bytes) {
    finish(pending, messageOf(error));
    return;
  }
  gsize size = 0;
  const auto* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  if (size == 0) {
    g_bytes_unref(bytes);
    finish(pending, "");
    return;
  }
  // The body never exceeds the limit, so the subtraction cannot wrap. With a limit of 10 and 8
  // bytes held, a chunk of 3 is refused and a chunk of 2 is kept.
  if (size > pending->limit - pending->body.size()) {
    g_bytes_unref(bytes);
    finish(pending, answerTooLargeError);
    return;
  }
  pending->body.append(raw, size);
  g_bytes_unref(bytes);
  readMore(pending);
}

// Reads at most one byte beyond the limit, so that an answer of exactly the
// limit completes and a longer one is seen as such.
void readMore(Pending* pending) {
  const std::size_t room = pending->limit - pending->body.size() + 1;
  g_input_stream_read_bytes_async(pending->stream, std::min(room, readChunkBytes), G_PRIORITY_DEFAULT,
                                  pending->cancellable, onRead, pending);
}

void onSent(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  pending->stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
  if (!pending->stream) {
    const int code = errorCodeOf(error);
    finish(pending, messageOf(error), code);
    return;
  }
  SoupMessageHeaders* headers = soup_message_get_response_headers(pending->message);
  // A declared length over the limit is refused before any body is read. Chunked answers declare
  // none and are caught while reading.
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      soup_message_headers_get_content_length(headers) > static_cast<goffset>(pending->limit)) {
    finish(pending, answerTooLargeError);
    return;
  }
  readMore(pending);
}

}  // namespace

SoupHttpClient::SoupHttpClient() : session_(soup_session_new()) {}

SoupHttpClient::~SoupHttpClient() {
  // Requests cut short here may still complete later. That is possible because a Pending keeps no
  // pointer to the client.
  soup_session_abort(session_);
  g_object_unref(session_);
}

void SoupHttpClient::send(const HttpRequest& request, std::function<void(const HttpResponse&)> done) {
  SoupMessage* message = soup_message_new(request.method.c_str(), request.url.string().c_str());
  if (!message) {
    HttpResponse failed;
    failed.error = "bad request";
    // Completions always run on a later turn of the main loop.
    postToMainLoop([done = std::move(done), failed] {
      if (done) done(failed);
    });
    return;
  }
  SoupMessageHeaders* headers = soup_message_get_request_headers(message);
  for (const auto& [name, value] : request.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  if (!request.followRedirects) soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  if (request.ignoreCache) {
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    soup_message_headers_replace(headers, "Pragma", "no-cache");
  }
  if (request.body) {
    // libsoup writes this type into the Content-Type header, so the caller's own value has to be
    // passed again or the default would replace it.
    auto it = request.headers.find("Content-Type");
    const char* type = it != request.headers.end() ? it->second.c_str() : "application/json";
    GBytes* body = g_bytes_new(request.body->data(), request.body->size());
    soup_message_set_request_body_from_bytes(message, type, body);
    g_bytes_unref(body);
  }
  auto* pending = new Pending;
  pending->message = message;
  pending->limit = request.maxBodyBytes;
  pending->cancellable = g_cancellable_new();
  pending->done = std::move(done);
  // One timer covers the whole exchange, headers and body, and is not restarted by progress: 1.5
  // seconds becomes 1500 ms. Zero or less means no time limit.
  if (request.timeoutSeconds > 0) {
    pending->timeout =
        g_timeout_add(static_cast<guint>(std::llround(request.timeoutSeconds * 1000)), onTimeout, pending);
  }
  soup_session_send_async(session_, message, G_PRIORITY_DEFAULT, pending->cancellable, onSent, pending);
}

}  // namespace parlune
