#pragma once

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
};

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
