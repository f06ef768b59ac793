#pragma once
// The request and reply types every part of the HTTP layer shares.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "server/src/http/deadline.hpp"

namespace ulv_server::http {

namespace beast_http = boost::beast::http;
using Request = beast_http::request<beast_http::string_body>;
using Response = beast_http::response<beast_http::string_body>;
using Status = beast_http::status;

class GzipStream;

inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
inline constexpr std::string_view kJson = "application/json";

// Writes a streamed body: chunks for an HTTP/1.1 client, the bare bytes (ended by closing)
// for an HTTP/1.0 one. Each write must finish within the stall time, or the client is dropped.
class BodyWriter {
 public:
  BodyWriter(boost::asio::ip::tcp::socket& socket, Deadline& deadline, bool chunked,
             std::chrono::milliseconds stall);
  ~BodyWriter();
  // From here on the body is sent gzip-compressed (the head said so).
  void compress();
  // False once the client is gone or stopped reading.
  boost::asio::awaitable<bool> write(std::string_view data);
  // The pieces one after the other, in one write.
  boost::asio::awaitable<bool> write(const std::vector<std::string>& pieces);
  // The bytes as they are, past any compression.
  boost::asio::awaitable<bool> write_raw(std::string_view data);
  // The last chunk; nothing for an unchunked body.
  boost::asio::awaitable<void> finish();
  // The whole body went out, ended by its last chunk: the connection may serve another request.
  bool finished() const { return finished_; }
  // A write failed because the client took nothing for the stall time.
  bool stalled() const { return deadline_.expired(); }
  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  boost::asio::ip::tcp::socket& socket_;
  Deadline& deadline_;
  bool chunked_;
  std::chrono::milliseconds stall_;
  // One write of the buffers as they are (one chunk, when chunked).
  boost::asio::awaitable<bool> send(const std::vector<boost::asio::const_buffer>& buffers);

  bool finished_ = false;
  std::unique_ptr<GzipStream> gzip_;
};

struct Reply {
  Response msg;
  // Set for a streamed body (the event stream): the session writes the head and then lets
  // this coroutine write the body until it returns.
  std::function<boost::asio::awaitable<void>(BodyWriter&)> stream;
  // A streamed body that ends: once finished, a kept-alive connection reads its next request.
  bool stream_ends = false;
  // The handler has logged the failure behind a 5xx answer already.
  bool failure_logged = false;
};

// Text bodies go out as UTF-8 whatever the database holds: each byte that starts no valid
// sequence becomes U+FFFD.
std::string valid_utf8(std::string text);

Reply make_reply(Status status, std::string_view content_type, std::string body);
inline Reply text_reply(Status status, std::string body) {
  return make_reply(status, kTextPlain, std::move(body));
}
inline Reply json_reply(Status status, std::string body) {
  return make_reply(status, kJson, std::move(body));
}
// A reply with no headers at all besides the length.
Reply bare_reply(Status status, std::string body = {});

}  // namespace ulv_server::http
