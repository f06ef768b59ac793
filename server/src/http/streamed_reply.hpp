#pragma once
// Replies too large for one buffer: a reader thread makes the body in one snapshot and hands it
// over in chunks, which the connection sends as they come. A few chunks wait at most, so a
// reply's memory stays bounded whatever its size. Small bodies (the most) are made first into
// one buffer, light ones inline on the I/O thread, and answered with a length.

#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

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

// Makes a body from the database, all its reads in one snapshot. Returns false, having written
// nothing, when there is nothing to answer (the thing asked for does not exist); stops early
// (returning true) once the sink refuses more.
using BodyMaker = std::function<Result<bool>(db::Connection&, BodySink&)>;

struct StreamedAnswers {
  std::string_view content_type;
  std::string_view operation;  // "Get tree": logged as "Get tree error: ..."
  std::function<Reply()> not_found;
  std::function<Reply(const std::string& error)> failure;  // logs the error itself
};

// The reply: from one buffer with its length when the body is small, else streamed (chunked for
// HTTP/1.1). Errors found before the first byte answer through `answers`; one found later cuts
// the body short. HEAD answers the head a GET would get, without making a large body.
boost::asio::awaitable<Reply> streamed_reply(RequestContext& ctx, BodyMaker make,
                                             StreamedAnswers answers);

}  // namespace ulv_server::http
