/*
 * Lets the tests talk to a server over blocking sockets in three ways: whole requests answered
 * through Beast's parser, raw bytes with the replies gathered as they come, and the event stream
 * cut into messages. The raw and stream readers wait in poll until a deadline set once per call,
 * so many partial reads share one timeout. Received bytes pile up in member strings, which are
 * searched before the socket is read again. The stream client strips the response head in its
 * constructor, so that next finds raw_ starting at a chunk boundary.
 */
#include "server/tests/http/http_client.hpp"

#include <poll.h>

#include <algorithm>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace ulv_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

static std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The comparison is exact and http() stores names in lower case, so the name must be given in
// lower case. Of repeated headers the first one wins; header_count shows whether there were more.
std::optional<std::string> HttpResult::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return std::nullopt;
}

size_t HttpResult::header_count(const std::string& name) const {
  return static_cast<size_t>(std::count_if(headers.begin(), headers.end(),
                                           [&](const auto& h) { return h.first == name; }));
}

HttpResult http(std::uint16_t port, const HttpRequest& request, const std::string& host) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address(host), port));

  std::string raw = request.method + " " + request.target + " HTTP/1.1\r\nHost: " + host + ":" +
                    std::to_string(port) + "\r\nConnection: close\r\n";
  // A caller that supplies its own Content-Length, even a wrong one, has it sent as given, with no
  // second one added.
  bool has_length = false;
  for (const auto& [k, v] : request.headers) {
    raw += k + ": " + v + "\r\n";
    if (lower(k) == "content-length") has_length = true;
  }
  // An empty POST, PUT or PATCH still announces a length of 0, while a GET without a body sends no
  // length at all.
  if (!has_length && (!request.body.empty() || request.method == "POST" ||
                      request.method == "PUT" || request.method == "PATCH"))
    raw += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  raw += "\r\n";
  raw += request.body;
  boost::system::error_code ec;
  // The error is kept out of the way so that an answer sent before the close can still be read
  // below.
  asio::write(socket, asio::buffer(raw), ec);  // a refusal may close before all is sent

  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  // Beast stops at 8 MB for responses by default, which would make larger answers throw.
  parser.body_limit(64 * 1024 * 1024);
  // An answer to HEAD may announce a length but carries no body. Without this the parser would
  // wait for bytes that never come.
  if (request.method == "HEAD") parser.skip(true);
  bhttp::read(socket, buffer, parser);
  HttpResult out;
  const auto& msg = parser.get();
  out.status = msg.result_int();
  for (const auto& f : msg)
    out.headers.emplace_back(lower(std::string(f.name_string())), std::string(f.value()));
  out.body = msg.body();
  return out;
}

HttpResult get(std::uint16_t port, const std::string& target) {
  return http(port, HttpRequest{"GET", target, "", {}});
}

HttpResult send_json(std::uint16_t port, const std::string& method, const std::string& target,
                     const std::string& json) {
  return http(port, HttpRequest{method, target, json, {{"Content-Type", "application/json"}}});
}

RawConnection::RawConnection(std::uint16_t port, const std::string& from) {
  if (!from.empty()) {
    // Binding has to come before connecting to fix the source address; port 0 lets the system pick
    // a free one.
    socket_.open(tcp::v4());
    socket_.bind(tcp::endpoint(asio::ip::make_address(from), 0));
  }
  socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
}

void RawConnection::send(const std::string& bytes) {
  boost::system::error_code ec;  // a server that refused may have closed already
  asio::write(socket_, asio::buffer(bytes), ec);
}

// Makes at most one read, so true means that at least one byte was added and the caller should
// look again. With less than a millisecond left it still polls once without waiting.
bool RawConnection::fill(std::chrono::steady_clock::time_point deadline) {
  if (closed_) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() < 0) return false;
  pollfd pfd{socket_.native_handle(), POLLIN, 0};
  if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[16384];
  boost::system::error_code ec;
  auto n = socket_.read_some(asio::buffer(chunk), ec);
  if (ec || n == 0) {
    // A reset counts as closed just like an orderly end, and the flag stays set, so later calls
    // return at once.
    closed_ = true;
    return false;
  }
  received_.append(chunk, n);
  return true;
}

bool RawConnection::read_until(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Nothing is ever removed from received_, so text from an earlier answer matches too, even after
  // the server has closed.
  while (received_.find(text) == std::string::npos)
    if (!fill(deadline)) return false;
  return true;
}

bool RawConnection::read_until_closed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fill(deadline)) {
  }
  // The loop ends at the deadline as well as at a close, and only the flag tells them apart.
  return closed_;
}

unsigned RawConnection::status() const {
  // In "HTTP/1.1 200" the code starts at index 9 and ends at 12, so a shorter text has no full
  // status yet.
  if (received_.rfind("HTTP/1.", 0) != 0 || received_.size() < 12) return 0;
  return static_cast<unsigned>(std::stoi(received_.substr(9, 3)));
}

void RawConnection::reset() {
  boost::system::error_code ec;
  // Lingering with a zero timeout makes the close drop unsent data and send a reset.
  socket_.set_option(asio::socket_base::linger(true, 0), ec);
  socket_.close(ec);
}

void RawConnection::close() {
  boost::system::error_code ec;
  socket_.close(ec);
}

EventStreamClient::EventStreamClient(std::uint16_t port) {
  socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  std::string raw = "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nAccept: text/event-stream\r\n\r\n";
  asio::write(socket_, asio::buffer(raw));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (raw_.find("\r\n\r\n") == std::string::npos)
    if (!fill(deadline)) throw std::runtime_error("no response head from the event stream");
  auto end = raw_.find("\r\n\r\n");
  std::string head = raw_.substr(0, end);
  // Bytes behind the head already belong to the first chunk and must stay.
  raw_.erase(0, end + 4);
  status_ = static_cast<unsigned>(std::stoi(head.substr(9, 3)));
  // Lowering keeps every position, so the offset found here also fits head, from which the value
  // is taken with its case intact.
  auto lowered = lower(head);
  auto at = lowered.find("content-type:");
  if (at != std::string::npos) {
    auto eol = head.find("\r\n", at);
    content_type_ = head.substr(at + 13, eol - at - 13);
    content_type_.erase(0, content_type_.find_first_not_of(' '));
  }
}

// Failure leaves no mark here: a connection lost without a final chunk makes next return nothing
// while ended() stays false.
bool EventStreamClient::fill(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() < 0) return false;
  pollfd pfd{socket_.native_handle(), POLLIN, 0};
  if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[8192];
  boost::system::error_code ec;
  auto n = socket_.read_some(asio::buffer(chunk), ec);
  if (ec || n == 0) return false;
  raw_.append(chunk, n);
  return true;
}

std::optional<std::string> EventStreamClient::next(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Move complete chunks from raw_ to decoded_.
    for (;;) {
      auto eol = raw_.find("\r\n");
      if (eol == std::string::npos) break;
      auto size = std::stoul(raw_.substr(0, eol), nullptr, 16);
      // The size line, the payload and its trailing line break must all be there. For
      // "5\r\nhello\r\n" eol is 1, so 10 bytes are needed and the payload starts at 3. An
      // incomplete chunk stays in raw_ until the next read.
      if (raw_.size() < eol + 2 + size + 2) break;
      decoded_ += raw_.substr(eol + 2, size);
      raw_.erase(0, eol + 2 + size + 2);
      if (size == 0) {
        ended_ = true;
        break;
      }
    }
    // Chunks and messages need not line up: one message may span several chunks, and what follows
    // the blank line stays for the next call.
    auto end = decoded_.find("\n\n");
    if (end != std::string::npos) {
      auto message = decoded_.substr(0, end + 2);
      decoded_.erase(0, end + 2);
      return message;
    }
    // The end is looked at only after the decoded text has been searched, so messages that came
    // with the last chunk are still handed out.
    if (ended_ || !fill(deadline)) return std::nullopt;
  }
}

void EventStreamClient::close() {
  boost::system::error_code ec;
  socket_.close(ec);
}

}  // namespace ulv_test
