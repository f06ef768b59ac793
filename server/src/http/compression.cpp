/*
 * Decides for each reply whether its body goes out gzipped, and does the packing with zlib. A
 * whole body passes checks on content type, existing encoding and size, then on the client's
 * Accept-Encoding, before its packed form replaces it. A streamed reply gets a similar decision
 * but only its headers are changed here; its bytes are meant for a GzipStream, fed piece by piece
 * and closed once with finish. The one-call gzip is that same stream finished at once. The only
 * state shared between requests is the file cache, which has its own mutex.
 */
#include "server/src/http/compression.hpp"

#include <cstdlib>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include <zlib.h>
#include <boost/beast/core/string.hpp>

namespace ulv_server::http {

namespace beast = boost::beast;
using beast_http::field;

namespace {

// Smaller bodies gain less than the gzip frame costs.
constexpr std::size_t kMinCompressBytes = 512;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The quality of one Accept-Encoding member ("gzip;q=0.5"): 1 without a q, 0 when unreadable.
double quality(std::string_view params) {
  while (!params.empty()) {
    auto semi = params.find(';');
    auto param = trim(params.substr(0, semi));
    // npos + 1 wraps to 0, so without the npos case the last parameter would be read again
    // forever.
    params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
    if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
      std::string value(trim(param.substr(2)));
      char* end = nullptr;
      double q = std::strtod(value.c_str(), &end);
      // An empty value needs its own test, because strtod then stops at the start, which is also
      // the end. Trailing text fails as well: "0.5x" gives 0.
      if (value.empty() || end != value.c_str() + value.size()) return 0;
      return q;
    }
  }
  return 1;
}

void add_vary(Response& msg) {
  auto it = msg.find(field::vary);
  if (it == msg.end()) {
    msg.set(field::vary, "Accept-Encoding");
  } else if (it->value().find("Accept-Encoding") == std::string_view::npos) {
    // An existing list is extended, not replaced: "Origin" becomes "Origin, Accept-Encoding".
    msg.set(field::vary, std::string(it->value()) + ", Accept-Encoding");
  }
}

bool is_api(const Request& request) {
  return request.target().starts_with("/api/");
}

// Compressed files outside the API, by their bytes: the same few files are asked for again and
// again, and compressing the client's script costs more than sending it on a fast link.
class FileCache {
 public:
  std::string get(const std::string& body) {
    auto key = std::hash<std::string_view>{}(body);
    {
      std::lock_guard lock(mutex_);
      for (auto& e : entries_)
        if (e.key == key && e.size == body.size()) return e.packed;
    }
    // Packed between the two locked sections, so a long compression does not hold up lookups by
    // other requests.
    std::string packed = gzip(body);
    std::lock_guard lock(mutex_);
    entries_.push_front({key, body.size(), packed});
    // New entries go in front and a hit does not move one, so the 33rd insertion drops the oldest
    // insertion, not the least used.
    if (entries_.size() > kEntries) entries_.pop_back();
    return packed;
  }

 private:
  static constexpr std::size_t kEntries = 32;
  struct Entry {
    std::size_t key;
    std::size_t size;
    std::string packed;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;
};

FileCache& file_cache() {
  static FileCache cache;
  return cache;
}

}  // namespace

// A named gzip outranks "*" wherever it stands in the list. "gzip;q=0, *" leaves gzip_q at 0 and
// any_q at 1 and is refused; "br, *;q=0.5" is accepted through any_q. Without the header both stay
// empty and the answer is false.
bool accepts_gzip(const Request& request) {
  std::optional<double> gzip_q, any_q;
  auto range = request.equal_range(field::accept_encoding);
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view list = it->value();
    while (!list.empty()) {
      auto comma = list.find(',');
      auto member = trim(list.substr(0, comma));
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      auto semi = member.find(';');
      auto coding = trim(member.substr(0, semi));
      double q = semi == std::string_view::npos ? 1 : quality(member.substr(semi + 1));
      if (beast::iequals(coding, "gzip") || beast::iequals(coding, "x-gzip"))
        gzip_q = q;
      else if (coding == "*")
        any_q = q;
    }
  }
  if (gzip_q) return *gzip_q > 0;
  return any_q && *any_q > 0;
}

bool compressible_type(std::string_view content_type) {
  auto type = trim(content_type.substr(0, content_type.find(';')));
  // Must come before the "text/" test, which would accept it.
  if (beast::iequals(type, "text/event-stream")) return false;
  if (type.starts_with("text/")) return true;
  return beast::iequals(type, "application/json") ||
         beast::iequals(type, "application/javascript") || beast::iequals(type, "image/svg+xml") ||
         beast::iequals(type, "application/manifest+json");
}

void compress_reply(const Request& request, Reply& reply) {
  auto& msg = reply.msg;
  if (!compressible_type(msg[field::content_type])) return;
  if (msg.count(field::content_encoding)) return;
  // A body too small to compress is the same for every client.
  if (msg.body().size() < kMinCompressBytes) return;
  // Set before the client's choice is looked at: a cache that stores the plain form must also know
  // that the answer depends on Accept-Encoding.
  add_vary(msg);
  if (!accepts_gzip(request)) return;
  msg.body() = is_api(request) ? gzip(msg.body()) : file_cache().get(msg.body());
  msg.set(field::content_encoding, "gzip");
}

bool compress_stream(const Request& request, Reply& reply) {
  auto& msg = reply.msg;
  if (!reply.stream_ends || !compressible_type(msg[field::content_type])) return false;
  if (msg.count(field::content_encoding)) return false;
  add_vary(msg);
  if (!accepts_gzip(request)) return false;
  msg.set(field::content_encoding, "gzip");
  return true;
}

struct GzipStream::State {
  // Zeroed because deflateInit2 reads the allocator fields, and null there selects zlib's own
  // allocator.
  z_stream z{};
};

GzipStream::GzipStream() : state_(std::make_unique<State>()) {
  // Window bits 15 + 16: a gzip frame. Level 6 costs a few ms per megabyte.
  if (deflateInit2(&state_->z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
}

GzipStream::~GzipStream() {
  deflateEnd(&state_->z);
}

namespace {

// Feeds all of `data` to the stream and returns the output it yields, growing the buffer each
// round. The stream keeps its history between calls, so the pieces must be joined in call order.
std::string run_deflate(z_stream& z, std::string_view data, int flush) {
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  for (;;) {
    std::size_t have = out.size();
    std::size_t room = deflateBound(&z, z.avail_in) + 64;
    out.resize(have + room);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    z.avail_out = static_cast<uInt>(room);
    int rc = deflate(&z, flush);
    out.resize(have + (room - z.avail_out));
    if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
    // With Z_FINISH only Z_STREAM_END means the trailer is written. With a flush, a completely
    // filled buffer may hide pending output, so another round follows until some room is left
    // over.
    if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_out != 0 && z.avail_in == 0)) break;
  }
  return out;
}

}  // namespace

std::string GzipStream::piece(std::string_view data) {
  return run_deflate(state_->z, data, Z_SYNC_FLUSH);
}

// Ends the stream, so no piece may follow it.
std::string GzipStream::finish(std::string_view rest) {
  return run_deflate(state_->z, rest, Z_FINISH);
}

std::string gzip(std::string_view data) {
  GzipStream stream;
  return stream.finish(data);
}

}  // namespace ulv_server::http
