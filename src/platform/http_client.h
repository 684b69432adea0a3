#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/url.h"

namespace parlune {

struct HttpRequest {
  std::string method = "GET";
  Url url = *Url::parse("http://localhost/");
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;
  double timeoutSeconds = 60;
  // The most of an answer's body that is read; a longer answer is a
  // failure (`answerTooLargeError`), and reading stops there.
  std::size_t maxBodyBytes = defaultAnswerLimitBytes;
  // A redirect is answered as it came (its own status), never followed.
  bool followRedirects = true;
  // Never answered from a cache: the request asks every cache to revalidate.
  bool ignoreCache = false;

  static constexpr std::size_t defaultAnswerLimitBytes = 1024 * 1024;
};

inline constexpr const char* answerTooLargeError = "answer too large";

// An answer, or a transport failure (no status).
struct HttpResponse {
  std::optional<int> status;
  std::string body;
  std::string error;
  // For a transport failure: the URL loading system's code (negative: -1001
  // timed out, -1003 host not found, -1004 cannot connect, -1200 secure
  // connection failed, -1 anything else).
  int errorCode = 0;
  // The URL the answer came from (after any redirects followed).
  std::optional<Url> finalURL;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // The completion runs on the main thread.
  virtual void send(const HttpRequest& request, std::function<void(const HttpResponse&)> done) = 0;
};

}  // namespace parlune
