#pragma once
// gzip for the answers of clients that ask for it (Accept-Encoding), so a long list or the
// client's script travels in a fraction of its size. JSON, text, scripts, style sheets and SVG
// are compressed; event streams, images and other binary bodies go out as they are.

#include <memory>
#include <string>
#include <string_view>

#include "server/src/http/reply.hpp"

namespace ulv_server::http {

// Whether the request's Accept-Encoding takes gzip (named, or "*", with a quality above 0).
bool accepts_gzip(const Request& request);

// Whether answers of this content type are worth compressing.
bool compressible_type(std::string_view content_type);

// Compresses a whole body in place when the client accepts gzip and the body is worth it;
// answers that would be compressed for such a client say so in Vary either way. Files outside
// the API are compressed once and kept.
void compress_reply(const Request& request, Reply& reply);

// Prepares a streamed reply: true when its body is to be compressed as it goes (the client
// accepts gzip, the body ends, its type compresses); the head then carries Content-Encoding.
bool compress_stream(const Request& request, Reply& reply);

// A gzip stream made piece by piece: each piece comes out whole (flushed), so the client can
// read what it got so far.
class GzipStream {
 public:
  GzipStream();
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  // The compressed bytes of `data`, flushed to a byte boundary.
  std::string piece(std::string_view data);
  // The end of the stream: `rest` compressed, and the gzip trailer.
  std::string finish(std::string_view rest = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The gzip form of a whole text.
std::string gzip(std::string_view data);

}  // namespace ulv_server::http
