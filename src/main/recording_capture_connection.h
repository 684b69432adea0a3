#pragma once

// The request channel's transport to the local workspace server of test
// builds: a session token obtained with the launch secret, then JSON requests
// carrying it.

#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/url.h"
#include "platform/http_client.h"
#include "platform/timers.h"

namespace parlune {

// The request paths and methods the channel carries; nothing else reaches
// the page or the server.
bool captureRequestPathAllowed(const std::string& path);
bool captureRequestMethodAllowed(const std::string& method);

// The script that runs a request inside the page's account client, with the
// arguments path, method, body, revision and page.
inline constexpr const char* captureRequestScript =
    "if (window.parluneDesktopPage !== page) throw new Error('Page changed'); return await "
    "window.parluneDesktopAccount.request(path, method, body, revision);";

// The answer inside the page client's envelope, when the envelope was sent
// under `accepts` (its "revision" and "accountId" members) and its "value" is
// a dictionary.
std::optional<Json> captureEnvelopeValue(const Json& envelope,
                                         const std::function<bool(const Json& accountEntry)>& accepts);

inline constexpr double captureRequestTimeoutSeconds = 4;
// The most of an answer read: a session token, and a recorder status or a
// command's result (a few hundred bytes each).
inline constexpr std::size_t bootstrapAnswerLimitBytes = 4 * 1024;
inline constexpr std::size_t captureAnswerLimitBytes = 64 * 1024;
inline constexpr const char* captureTokenHeader = "X-Brask-Token";

class CaptureConnection {
 public:
  using Completion = std::function<void(const std::optional<Json>&)>;
  // Reads the launch secret afresh each time; nothing when there is none or
  // it may not be sent to this origin.
  using SecretReader = std::function<std::optional<std::string>()>;

  // The session token; it lives until the server answers 401.
  std::optional<std::string> token;

  // Sends one request; the completion runs on the main thread with the JSON
  // object of a 200 answer, or with nothing. Never runs once this connection
  // is gone.
  void request(HttpClient& http, const Url& origin, const SecretReader& secret, const std::string& path,
               const std::string& method, const std::optional<Json>& body, Completion completion);

 private:
  void send(HttpClient& http, const Url& origin, const std::string& path, const std::string& method,
            const std::optional<Json>& body, Completion completion);
  Liveness liveness_;
};

}  // namespace parlune
