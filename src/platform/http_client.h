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

  static constexpr std::size_t defaultAnswerLimitBytes = 1024 * 1024;
};

inline constexpr const char* answerTooLargeError = "answer too large";

// An answer, or a transport failure (no status).
struct HttpResponse {
  std::optional<int> status;
  std::string body;
  std::string error;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // The completion runs on the main thread.
  virtual void send(const HttpRequest& request, std::function<void(const HttpResponse&)> done) = 0;
};

}  // namespace parlune
