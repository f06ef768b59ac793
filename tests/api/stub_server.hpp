#pragma once
// A tiny scripted HTTP server for the client's tests: it reads one request per connection,
// hands it to the test's handler and closes the connection when the handler returns. It lets
// a test misbehave on purpose (stall, cut a body short, split a stream at odd bytes).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ulvane::api::testing {

struct StubRequest {
  std::string method;
  std::string target;  // path and query exactly as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int connection = 0;  // 0 for the first connection, 1 for the next, ...

  // Value of the header (name compared without case), or empty.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

class StubServer;

class StubConnection {
 public:
  // Writes the bytes at once (no buffering); false when the peer is gone.
  bool write(std::string_view bytes);
  // A complete response with "Connection: close" and the body's length.
  bool respond(int status, std::string_view body,
               std::string_view content_type = "application/json");
  // Sleeps, but wakes early when the server shuts down. False when it woke early.
  bool wait(std::chrono::milliseconds duration);

 private:
  friend class StubServer;
  StubConnection(int fd, StubServer& server) : fd_(fd), server_(server) {}
  int fd_;
  StubServer& server_;
};

class StubServer {
 public:
  using Handler = std::function<void(const StubRequest&, StubConnection&)>;

  explicit StubServer(Handler handler);
  ~StubServer();
  StubServer(const StubServer&) = delete;
  StubServer& operator=(const StubServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const;
  std::vector<StubRequest> requests() const;
  int connection_count() const { return connections_.load(); }

 private:
  friend class StubConnection;
  void accept_loop();
  void serve(int fd, int index);

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::condition_variable stop_signal_;
  std::vector<StubRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A loopback port on which nothing listens (bound once, then released).
std::uint16_t unused_port();

// An HTTP reply head with the status line and the given extra header lines.
std::string response_head(int status, std::string_view extra_headers = "");

}  // namespace ulvane::api::testing
