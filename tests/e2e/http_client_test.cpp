// HTTP answers are read up to a limit that fits their content: an endless or
// oversized answer from whoever listens on the port ends the request as a
// failure instead of growing the application.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/linux/soup_http_client.h"
#include "support/wait.h"

namespace parlune {
namespace {

using testsupport::pumpUntil;

// One raw HTTP listener on the loopback address: it answers every request
// with `head` and then `body`, and with `endless` keeps sending body bytes
// until the client goes away. It counts what it managed to send.
class RawAnswerServer {
 public:
  RawAnswerServer(std::string head, std::string body, bool endless)
      : head_(std::move(head)), body_(std::move(body)), endless_(endless) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    listen(listener_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawAnswerServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  RawAnswerServer(const RawAnswerServer&) = delete;
  RawAnswerServer& operator=(const RawAnswerServer&) = delete;

  int port = 0;
  std::atomic<std::size_t> sent{0};

 private:
  void serve() {
    while (!stopping_) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      char request[4096];
      std::string seen;
      while (seen.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(client, request, sizeof request, 0);
        if (n <= 0) break;
        seen.append(request, static_cast<std::size_t>(n));
      }
      bool open = sendAll(client, head_) && sendAll(client, body_);
      const std::string more(64 * 1024, ' ');
      while (open && endless_ && !stopping_) open = sendAll(client, more);
      close(client);
    }
  }
  bool sendAll(int fd, const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
      const ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::string head_, body_;
  bool endless_ = false;
  std::atomic<bool> stopping_{false};
  int listener_ = -1;
  std::thread thread_;
};

std::optional<HttpResponse> fetch(SoupHttpClient& client, int port, std::size_t limit) {
  HttpRequest request;
  request.url = *Url::parse("http://127.0.0.1:" + std::to_string(port) + "/api/health");
  request.timeoutSeconds = 30;
  request.maxBodyBytes = limit;
  std::optional<HttpResponse> answer;
  client.send(request, [&](const HttpResponse& r) { answer = r; });
  pumpUntil([&] { return answer.has_value(); }, 40);
  return answer;
}

TEST(SoupHttpClient, ReadsAnswersUpToTheirLimit) {
  struct Case {
    const char* name;
    std::string head;
    std::string body;
    bool endless;
    bool accepted;
  };
  const std::string json = R"({"status":"ok"})";
  const std::string exact(4096, 'x');
  const Case cases[] = {
      {"small, with a length", "HTTP/1.1 200 OK\r\nContent-Length: 15\r\nConnection: close\r\n\r\n", json, false, true},
      {"exactly the limit, until closed", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", exact, false, true},
      {"one byte over, until closed", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", exact + "x", false, false},
      {"a length beyond the limit", "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n", json, true, false},
      {"endless, until closed", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n", "{", true, false},
      {"endless, chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "10000\r\n", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoupHttpClient client;
    RawAnswerServer server(c.head, c.body, c.endless);
    const std::optional<HttpResponse> answer = fetch(client, server.port, 4096);
    ASSERT_TRUE(answer) << "no answer";
    if (c.accepted) {
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(answer->body, c.body);
    } else {
      EXPECT_FALSE(answer->status);
      EXPECT_EQ(answer->error, answerTooLargeError);
      EXPECT_TRUE(answer->body.empty());
    }
    // Reading stopped near the limit: what got sent is bounded by the
    // socket buffers, not by how long the listener kept on.
    EXPECT_LT(server.sent.load(), 64u * 1024 * 1024);
  }
}

}  // namespace
}  // namespace parlune
