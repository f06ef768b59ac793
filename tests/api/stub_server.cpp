/*
 * A small HTTP server on the loopback address for tests. One thread accepts connections and starts
 * a worker for each; the worker reads a single request, records it, passes it to the test's
 * handler and closes the socket once the handler returns. Handlers therefore run outside the
 * test's own thread, possibly several at a time. The threads share a stop flag, which the loops
 * check and the destructor raises, and a mutex that covers the recorded requests.
 */
#include "tests/api/stub_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <fmt/format.h>

namespace ulvane::api::testing {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char can hold, hence the
           // casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

int listen_on_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

std::string StubRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return {};
}

// Tells a missing header from an empty one, for which header() gives the same empty string.
bool StubRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return iequals(h.first, name); });
}

bool StubConnection::write(std::string_view bytes) {
  // send may take only part of the bytes, so the loop goes on with what is left.
  while (!bytes.empty()) {
    // With MSG_NOSIGNAL a client that has hung up makes send fail, instead of raising SIGPIPE and
    // ending the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool StubConnection::respond(int status, std::string_view body, std::string_view content_type) {
  std::string head = response_head(
      status, fmt::format("Content-Type: {}\r\nContent-Length: {}\r\n", content_type, body.size()));
  return write(head) && write(body);
}

bool StubConnection::wait(std::chrono::milliseconds duration) {
  std::unique_lock lock(server_.mutex_);
  // wait_for returns the predicate's value, so the negation gives true when the full time has
  // passed and false as soon as the server is stopping.
  return !server_.stop_signal_.wait_for(lock, duration, [&] { return server_.stopping_.load(); });
}

std::string response_head(int status, std::string_view extra_headers) {
  // Each extra header must end in its own \r\n; the last \r\n here is the blank line that closes
  // the head.
  return fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\n{}\r\n", status, reason(status),
                     extra_headers);
}

StubServer::StubServer(Handler handler) : handler_(std::move(handler)) {
  // Listening starts before the thread does, so port_ is set and clients can already connect when
  // the constructor returns; the system queues them until they are accepted.
  listen_fd_ = listen_on_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

StubServer::~StubServer() {
  {
    // The flag is set under the mutex so that a handler inside wait() cannot test it, miss the
    // notification and then sleep on.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_signal_.notify_all();
  // The acceptor goes first because it adds to workers_; once it has ended, the list can be walked
  // without the lock. Joining the workers waits for their handlers to return.
  acceptor_.join();
  for (auto& worker : workers_) worker.join();
  ::close(listen_fd_);
}

std::string StubServer::url() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

std::vector<StubRequest> StubServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void StubServer::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 20 ms limit is what lets the loop notice stopping_ when nobody connects.
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int index = connections_++;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd, index] { serve(fd, index); });
  }
}

void StubServer::serve(int fd, int index) {
  std::string data;
  char buf[4096];
  size_t head_end = std::string::npos;
  // The request head, then as much body as Content-Length announces.
  while (head_end == std::string::npos && !stopping_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    // The search covers all data so far, since the blank line may be split between two reads.
    head_end = data.find("\r\n\r\n");
  }
  // A client that leaves before sending a full head is counted as a connection but appears in no
  // recorded request, and the handler is not called.
  if (head_end == std::string::npos) {
    ::close(fd);
    return;
  }
  StubRequest request;
  request.connection = index;
  std::string_view head(data.data(), head_end);
  size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  // The target lies between the first and the last space. For "GET /a HTTP/1.1" these are at 3 and
  // 6, so two characters are taken from index 4.
  size_t sp1 = request_line.find(' ');
  size_t sp2 = request_line.rfind(' ');
  request.method = std::string(request_line.substr(0, sp1));
  request.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  size_t content_length = 0;
  // line_end stands on the \r\n before the next header and becomes npos after the last one, which
  // ends the loop.
  while (line_end != std::string_view::npos && line_end < head.size()) {
    size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view line = head.substr(
        start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (iequals(name, "content-length")) content_length = std::stoul(std::string(value));
    request.headers.emplace_back(std::move(name), std::string(value));
  }
  // Skips the four bytes of the blank line and keeps any part of the body that arrived together
  // with the head.
  request.body = data.substr(head_end + 4);
  while (request.body.size() < content_length && !stopping_) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.body.append(buf, static_cast<size_t>(n));
  }
  {
    // Recorded before the handler runs, so a client that has its answer can already find the
    // request in requests().
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  StubConnection connection(fd, *this);
  handler_(request, connection);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

// Has the system pick a port and closes it again, so a connection to it is refused as long as
// nothing else listens there.
std::uint16_t unused_port() {
  std::uint16_t port = 0;
  int fd = listen_on_loopback(port);
  ::close(fd);
  return port;
}

}  // namespace ulvane::api::testing
