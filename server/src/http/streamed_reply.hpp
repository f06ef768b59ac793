#pragma once
// Replies too large for one buffer: a reader thread makes the body in one snapshot and hands it
// over in chunks, which the connection sends as they come, all that waits in one write. Up to a
// megabyte of them waits in memory, within a budget for the whole server, and the rest in a
// file, so a reply's memory stays bounded whatever its size. Small bodies (the most) go into one
// buffer, light ones made inline on the I/O thread, and are answered with a length; a body that
// outgrows the buffer goes on as chunks in the same pass.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json_writer.hpp"
#include "server/src/db/connection.hpp"
#include "server/src/http/reply.hpp"
#include "server/src/http/router.hpp"
#include "server/src/result.hpp"

namespace ulv_server::http {

// Where a body's bytes go as they are made.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // False once the maker should stop: the client is gone, or the body outgrew one buffer.
  virtual bool write(std::string_view bytes) = 0;
  // For a maker that knows how many items (cells) its body holds before it writes any: false
  // when a body that large is to be streamed, and the maker should stop.
  virtual bool expect(std::size_t items) {
    (void)items;
    return true;
  }
};

// JSON written into a buffer that goes to the sink whenever it has grown enough.
class JsonOut {
 public:
  static constexpr std::size_t kFlushBytes = 16 * 1024;
  explicit JsonOut(BodySink& sink) : sink_(sink), w_(kFlushBytes + 8 * 1024) {}
  base::JsonWriter& w() { return w_; }
  // False once the sink wants no more.
  bool flush(bool all = false) {
    if (!open_ || w_.buffer().empty() || (!all && w_.buffer().size() < kFlushBytes)) return open_;
    open_ = sink_.write(w_.buffer());
    w_.buffer().clear();
    return open_;
  }

 private:
  BodySink& sink_;
  base::JsonWriter w_;
  bool open_ = true;
};

// Writes `items` as a JSON array, each through its encode_json, flushing as it goes. False once
// the sink wants no more.
template <typename T>
bool write_json_array(JsonOut& out, const std::vector<T>& items) {
  auto& w = out.w();
  w.begin_array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) w.comma();
    encode_json(w, items[i]);
    if (!out.flush()) return false;
  }
  w.end_array();
  return true;
}

// Makes a body from the database, all its reads in one snapshot. Returns false, having written
// nothing, when there is nothing to answer (the thing asked for does not exist); stops early
// (returning true) once the sink refuses more.
using BodyMaker = std::function<Result<bool>(db::Connection&, BodySink&)>;

struct StreamedAnswers {
  std::string_view content_type;
  std::string_view operation;  // "Get tree": logged as "Get tree error: ..."
  std::function<Reply()> not_found;
  std::function<Reply(const base::Error& error)> failure;  // logs the error itself
};

// The reply: from one buffer with its length when the body is small, else streamed (chunked for
// HTTP/1.1). Errors found before the first byte answer through `answers`; one found later cuts
// the body short. HEAD answers the head a GET would get, without making a large body.
boost::asio::awaitable<Reply> streamed_reply(RequestContext& ctx, BodyMaker make,
                                             StreamedAnswers answers);

}  // namespace ulv_server::http
