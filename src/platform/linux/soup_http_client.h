#pragma once

// HTTP requests over libsoup 3 on the default main context: completions run
// on the main thread.

#include <libsoup/soup.h>

#include "platform/http_client.h"

namespace parlune {

class SoupHttpClient : public HttpClient {
 public:
  SoupHttpClient();
  ~SoupHttpClient() override;
  SoupHttpClient(const SoupHttpClient&) = delete;
  SoupHttpClient& operator=(const SoupHttpClient&) = delete;
  void send(const HttpRequest& request, std::function<void(const HttpResponse&)> done) override;

 private:
  SoupSession* session_ = nullptr;
};

}  // namespace parlune
