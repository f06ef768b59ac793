#pragma once
// A TCP proxy on loopback in front of a local server, to make the server seem far away or
// stuck: every chunk a client sends reaches the server `delay` after it arrived, and requests
// whose text holds a held word wait until released. Bytes pass through unchanged both ways, so
// keep-alive connections and event streams work through it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ulvane::testing {

class DelayProxy {
 public:
  explicit DelayProxy(std::uint16_t upstream_port,
                      std::chrono::milliseconds delay = std::chrono::milliseconds(0))
      : upstream_port_(upstream_port), delay_(delay) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) throw std::runtime_error("proxy: no socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("proxy: cannot listen");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~DelayProxy() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
      for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (auto& pump : pumps_) pump.join();
    for (int fd : sockets_) ::close(fd);
    ::close(listener_);
  }
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Requests whose text holds `word` (a path, say) wait until `release`.
  void hold(std::string word) {
    std::lock_guard lock(mutex_);
    held_words_.push_back(std::move(word));
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_words_.clear();
    changed_.notify_all();
  }
  // How many requests are waiting now, and how many were ever held.
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  std::size_t ever_held() const {
    std::lock_guard lock(mutex_);
    return ever_held_;
  }

 private:
  void accept_loop() {
    for (;;) {
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(upstream_port_);
      if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(client);
        if (server >= 0) ::close(server);
        continue;
      }
      int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(client);
        ::close(server);
        return;
      }
      sockets_.push_back(client);
      sockets_.push_back(server);
      pumps_.emplace_back([this, client, server] { pump(client, server, true); });
      pumps_.emplace_back([this, client, server] { pump(server, client, false); });
    }
  }

  // Copies `from` to `to` until either end closes; requests are delayed and held.
  void pump(int from, int to, bool requests) {
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      std::string chunk(buffer, static_cast<std::size_t>(n));
      if (requests) {
        if (!pass(chunk)) break;
        rehost(chunk);
      }
      for (std::size_t sent = 0; sent < chunk.size();) {
        const ssize_t m = ::send(to, chunk.data() + sent, chunk.size() - sent, MSG_NOSIGNAL);
        if (m <= 0) {
          ::shutdown(from, SHUT_RDWR);
          return;
        }
        sent += static_cast<std::size_t>(m);
      }
    }
    ::shutdown(to, SHUT_RDWR);
  }

  // The server answers only requests addressed to itself: the Host header names its port.
  void rehost(std::string& chunk) const {
    const std::string from = ":" + std::to_string(port_) + "\r\n";
    const std::string to = ":" + std::to_string(upstream_port_) + "\r\n";
    for (std::string_view header : {"\r\nHost: ", "\r\nhost: "}) {
      const std::size_t at = chunk.find(header);
      if (at == std::string::npos) continue;
      const std::size_t port = chunk.find(from, at + header.size());
      const std::size_t end = chunk.find("\r\n", at + header.size());
      if (port != std::string::npos && port <= end) chunk.replace(port, from.size(), to);
    }
  }

  // Waits out the delay and any hold on a chunk of a request; false when the proxy stops.
  bool pass(std::string_view chunk) {
    const auto due = std::chrono::steady_clock::now() + delay_;
    std::unique_lock lock(mutex_);
    auto held = [&] {
      for (const auto& word : held_words_)
        if (chunk.find(word) != std::string_view::npos) return true;
      return false;
    };
    if (held()) {
      ++waiting_;
      ++ever_held_;
      changed_.wait(lock, [&] { return stopping_ || !held(); });
      --waiting_;
    }
    changed_.wait_until(lock, due, [&] { return stopping_; });
    return !stopping_;
  }

  std::uint16_t upstream_port_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<std::string> held_words_;
  std::size_t waiting_ = 0;
  std::size_t ever_held_ = 0;
  std::vector<int> sockets_;
  std::vector<std::thread> pumps_;
};

}  // namespace ulvane::testing
