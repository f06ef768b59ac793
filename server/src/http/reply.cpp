/*
 * Builds whole replies and writes streamed bodies to the socket. In a BodyWriter, data passes from
 * write() through the compressor, if compress() was called, and on to send(), which puts a
 * deadline around one socket write. finish() must come last: it sends the compressor's tail before
 * the closing chunk, and only its success on a chunked body marks the connection as reusable.
 */
#include "server/src/http/reply.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>

#include "base/utf8.hpp"
#include "server/src/http/compression.hpp"

namespace ulv_server::http {

// Each byte that starts no valid sequence becomes U+FFFD, as in the JSON answers.
std::string valid_utf8(std::string text) {
  std::size_t i = 0;
  std::size_t n = text.size();
  // Moves i to the next byte that starts no valid sequence and returns true, or to the end and
  // returns false.
  auto next_bad = [&] {
    while (i < n) {
      if (static_cast<unsigned char>(text[i]) < 0x80) ++i;
      else if (auto len = base::utf8_sequence_length(text, i)) i += len;
      else return true;
    }
    return false;
  };
  if (!next_bad()) return text;
  std::string out(text, 0, i);
  out.reserve(n + 16);
  // Each round replaces one bad byte, then copies the valid run behind it: a, FF, FE, b becomes a,
  // two replacement characters, b.
  while (i < n) {
    out += "\xEF\xBF\xBD";
    ++i;
    auto from = i;
    bool bad = next_bad();
    out.append(text, from, i - from);
    if (!bad) break;
  }
  return out;
}

Reply make_reply(Status status, std::string_view content_type, std::string body) {
  Reply r;
  r.msg.result(status);
  r.msg.set(beast_http::field::content_type, content_type);
  r.msg.body() = content_type == kTextPlain ? valid_utf8(std::move(body)) : std::move(body);
  return r;
}

namespace asio = boost::asio;
static constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

BodyWriter::BodyWriter(asio::ip::tcp::socket& socket, Deadline& deadline, bool chunked,
                       std::chrono::milliseconds stall)
    : socket_(socket), deadline_(deadline), chunked_(chunked), stall_(stall) {}

BodyWriter::~BodyWriter() = default;

void BodyWriter::compress() { gzip_ = std::make_unique<GzipStream>(); }

asio::awaitable<bool> BodyWriter::write(std::string_view data) {
  if (data.empty()) co_return true;
  if (!gzip_) co_return co_await write_raw(data);
  std::string packed = gzip_->piece(data);
  co_return co_await write_raw(packed);
}

asio::awaitable<bool> BodyWriter::write(const std::vector<std::string>& pieces) {
  if (gzip_) {
    for (const auto& piece : pieces) {
      if (!co_await write(piece)) co_return false;
    }
    co_return true;
  }
  // The buffers only point into the pieces, so the caller must keep those alive until this write
  // has returned.
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(pieces.size());
  for (const auto& piece : pieces) {
    if (!piece.empty()) buffers.emplace_back(piece.data(), piece.size());
  }
  co_return co_await send(buffers);
}

asio::awaitable<bool> BodyWriter::write_raw(std::string_view data) {
  // In chunked coding a chunk of length zero ends the body, so empty data must never go out as a
  // chunk.
  if (data.empty()) co_return true;
  // Named: GCC 12 destroys non-trivial temporaries of a co_await expression twice.
  const std::vector<asio::const_buffer> buffers{asio::const_buffer(data.data(), data.size())};
  co_return co_await send(buffers);
}

asio::awaitable<bool> BodyWriter::send(const std::vector<asio::const_buffer>& buffers) {
  if (buffers.empty()) co_return true;
  // The time runs only during the write itself; waiting for the next data to send does not count
  // as a stall.
  deadline_.expires_after(stall_);
  boost::system::error_code ec;
  if (chunked_) {
    auto [e, n] = co_await asio::async_write(socket_, beast_http::make_chunk(buffers), kTuple);
    (void)n;
    ec = e;
  } else {
    auto [e, n] = co_await asio::async_write(socket_, buffers, kTuple);
    (void)n;
    ec = e;
  }
  deadline_.expires_never();
  co_return !ec;
}

asio::awaitable<void> BodyWriter::finish() {
  if (gzip_) {
    // The compressor's last bytes still belong to the body, so they need a chunk of their own
    // before the closing one.
    std::string trailer = gzip_->finish();
    gzip_.reset();
    if (!co_await write_raw(trailer)) co_return;
  }
  // finished_ stays false here, since the client sees the end of an unchunked body only by the
  // connection closing.
  if (!chunked_) co_return;
  deadline_.expires_after(stall_);
  auto [ec, n] = co_await asio::async_write(socket_, beast_http::make_chunk_last(), kTuple);
  (void)n;
  deadline_.expires_never();
  finished_ = !ec;
}

Reply bare_reply(Status status, std::string body) {
  Reply r;
  r.msg.result(status);
  r.msg.body() = std::move(body);
  return r;
}

}  // namespace ulv_server::http
