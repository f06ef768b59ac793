#pragma once
// The answers to GET and HEAD /cells/:id/tree and /pages/:id/tree, as JSON and as text, made in
// one snapshot and streamed when large (see streamed_reply.hpp). The bytes are those of the
// single-buffer encodings of the whole trees.

#include <boost/asio/awaitable.hpp>

#include "base/uuid.hpp"
#include "server/src/http/reply.hpp"
#include "server/src/http/router.hpp"

namespace ulv_server::http {

// Errors found before the first byte answer as the single-buffer path does (404, 500, 503).
boost::asio::awaitable<Reply> tree_reply(RequestContext& ctx, const base::Uuid& id, bool as_text);
boost::asio::awaitable<Reply> page_tree_reply(RequestContext& ctx, const base::Uuid& page,
                                              bool as_text);

}  // namespace ulv_server::http
