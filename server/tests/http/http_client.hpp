#pragma once
// A small blocking HTTP/1.1 client for the server tests, and a reader of the event stream.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace ulv_test {

struct HttpResult {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names lower-case
  std::string body;

  std::optional<std::string> header(const std::string& lower_name) const;
  size_t header_count(const std::string& lower_name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// One request on a new connection to host:port.
HttpResult http(std::uint16_t port, const HttpRequest& request,
                const std::string& host = "127.0.0.1");
HttpResult get(std::uint16_t port, const std::string& target);
// A request with a JSON body (Content-Type application/json).
HttpResult send_json(std::uint16_t port, const std::string& method, const std::string& target,
                     const std::string& json);

// A connection that sends and reads raw bytes, for requests no client library would send.
class RawConnection {
 public:
  // `from`: the local address to connect from (another loopback address is another client).
  explicit RawConnection(std::uint16_t port, const std::string& from = "");
  void send(const std::string& bytes);
  // Reads until `text` has arrived; false when it did not within `timeout`.
  bool read_until(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads until the server closes the connection; false when it did not within `timeout`.
  bool read_until_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything received so far.
  const std::string& received() const { return received_; }
  // The status of the first answer received, 0 when none.
  unsigned status() const;
  // Closes at once with a reset instead of an orderly close.
  void reset();
  void close();

 private:
  // Waits for bytes; false at the deadline or when the server closed.
  bool fill(std::chrono::steady_clock::time_point deadline);
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  std::string received_;
  bool closed_ = false;
};

// Reads the event stream: opens the connection and then hands out whole messages.
class EventStreamClient {
 public:
  explicit EventStreamClient(std::uint16_t port);
  unsigned status() const { return status_; }
  const std::string& content_type() const { return content_type_; }
  // The next message ("event: ...\ndata: ...\n\n" or the ":\n\n" comment), or nothing when
  // none arrived within `timeout` (zero: only what has arrived already).
  std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True once the server ended the stream (its last chunk arrived).
  bool ended() const { return ended_; }
  void close();
  // The socket, for waiting on many streams at once with poll().
  int fd() { return socket_.native_handle(); }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  std::string raw_;      // bytes after the head, still chunk-encoded
  std::string decoded_;  // chunk payloads joined
  unsigned status_ = 0;
  std::string content_type_;
  bool ended_ = false;
};

}  // namespace ulv_test
