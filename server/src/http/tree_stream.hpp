#pragma once
// Tree replies too large for one buffer: a reader thread walks the tree in one snapshot and
// encodes it in chunks, which the connection sends as they come. A few chunks wait at most, so
// a reply's memory stays bounded whatever the size of the tree.

#include <boost/asio/awaitable.hpp>

#include "base/uuid.hpp"
#include "server/src/http/reply.hpp"
#include "server/src/http/router.hpp"

namespace ulv_server::http {

// The JSON answer to GET /cells/:id/tree, bytes as the single-buffer encoding of the whole
// tree. Errors found before the first byte answer as that path does (404, 500, 503).
boost::asio::awaitable<Reply> tree_reply(RequestContext& ctx, const base::Uuid& id);

}  // namespace ulv_server::http
