// Batches of cell operations, query-cell SQL, and the bytes of image blobs.

#include <boost/beast/http/field.hpp>

#include "server/src/http/handler_support.hpp"
#include "server/src/http/handlers_internal.hpp"

namespace ulv_server::http {

namespace asio = boost::asio;
using beast_http::field;

// Runs the whole list of operations as one call on the store's writer thread, then announces the
// results and writes them out. A failed call announces nothing and answers 400 with the store's
// message.
asio::awaitable<Reply> execute_batch(RequestContext& ctx) {
  ULV_TAKE(body, batch_body(ctx));
  // `body` is empty from here on. The closure is mutable so that the operations can be moved into
  // the store; store() runs its own copy of it.
  auto run_batch = [body = std::move(body)](auto& cells) mutable {
    return cells.execute_batch(std::move(body.operations), body.creator);
  };
  auto result = co_await store(ctx, run_batch);
  if (!result) {
    handlers_log()->error("Batch execution error: {}", result.error());
    co_return error_envelope(Status::bad_request, result.error());
  }
  const auto& results = result.value();
  // Events go out only after the store call has succeeded, one per result and in result order.
  if (auto b = change_broadcaster(ctx)) {
    for (const auto& r : results) {
      // A restored cell is announced like a new one, and a detached cell as moved to no parent. An
      // op without a branch of its own falls through to a plain update, which carries just the id.
      if (r.op == "create" || r.op == "restore")
        b->cell_created(r.id, r.parent_id, r.affected_ids);
      else if (r.op == "move")
        b->cell_moved(r.id, r.parent_id, r.affected_ids);
      else if (r.op == "detach")
        b->cell_moved(r.id, std::nullopt, r.affected_ids);
      else if (r.op == "delete")
        b->cell_deleted(r.id, r.affected_ids);
      else
        b->cell_updated(r.id);
    }
  }
  co_return inline_success([&](base::JsonWriter& w) {
    w.begin_object();
    w.key("results", true);
    w.begin_array();
    for (std::size_t i = 0; i < results.size(); ++i) {
      const auto& r = results[i];
      // Array elements need their comma written by hand, unlike keys, where the `true` argument
      // marks the first one of an object.
      if (i > 0) w.comma();
      w.begin_object();
      w.key("index", true);
      w.number(static_cast<std::uint64_t>(r.index));
      w.key("op");
      w.string(r.op);
      w.key("id");
      types::write_uuid(w, r.id);
      w.key("parent_id");
      types::write_optional_uuid(w, r.parent_id);
      w.key("affected_ids");
      types::write_uuid_list(w, r.affected_ids);
      w.end_object();
    }
    w.end_array();
    w.key("count");
    w.number(static_cast<std::uint64_t>(results.size()));
    w.end_object();
  });
}

asio::awaitable<Reply> execute_query(RequestContext& ctx) {
  ULV_TAKE(body, execute_query_body(ctx));
  auto pool = ctx.state.query_pool;
  // The place is claimed before anything is queued, which is why `post` below can hand the task
  // over unconditionally and return true.
  if (!pool->try_admit()) {
    co_return error_envelope(Status::service_unavailable,
                             "Too many queries are running; try again later");
  }
  queries::QuerySqlLimits limits;
  // The pointer refers to the pool's own stopping state, so the pool must outlive the query.
  limits.cancel = &pool->stopping();
  // Named, not temporaries in the co_await expression: GCC 12 destroys those twice.
  auto post = [pool](auto task) {
    pool->post_admitted(std::move(task));
    return true;
  };
  // The SQL is copied because the closure runs on another thread, and the reply still needs
  // body.sql afterwards.
  auto run_query = [cells = ctx.state.cells, sql = body.sql, limits] {
    return cells->execute_query_sql(sql, limits);
  };
  auto gone = [client = ctx.client] { return client.gone(); };
  // Refuses the attempt to run the work at once, so a query does not occupy an I/O thread, however
  // short it is.
  auto never_here = [](auto&&) { return false; };
  auto result = co_await on_store(post, run_query, gone, never_here);
  if (!result) co_return store_failure("Execute query", "Failed to execute query", result);
  const auto& ids = result.value();
  co_return inline_success([&](base::JsonWriter& w) {
    w.begin_object();
    w.key("sql", true);
    w.string(body.sql);
    w.key("result_ids");
    types::write_uuid_list(w, ids);
    w.key("count");
    w.number(static_cast<std::uint64_t>(ids.size()));
    w.end_object();
  });
}

// A header value may hold visible ASCII, blanks and tabs, nothing else.
static bool valid_header_value(std::string_view value) {
  // Carriage return and line feed are below 0x20, so a stored type cannot start a second header
  // line. The bytes are read as unsigned, since a signed char would make those from 0x80 up
  // negative.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// Answers in plain text throughout, errors included, and parses the id itself so that a malformed
// one gets its own 400 message.
asio::awaitable<Reply> get_blob(RequestContext& ctx) {
  auto id = base::Uuid::parse(ctx.params.at(0));
  if (!id) co_return text_reply(Status::bad_request, "Invalid blob ID");
  auto read_blob = [id = *id](auto& cells) { return cells.get_blob(id); };
  auto result = co_await read_store(ctx, read_blob);
  if (!result)
    co_return text_reply(failure_status(result.error_kind()), "Error: " + result.error());
  // Two levels of failure: the result holds an error when the read failed, and an empty value when
  // there is no such blob.
  if (!result.value()) co_return text_reply(Status::not_found, "Blob not found");
  auto& blob = *result.value();
  if (!valid_header_value(blob.mime_type))
    co_return text_reply(Status::internal_server_error,
                         "Error: stored media type is not a valid header value");
  Reply reply;
  reply.msg.result(Status::ok);
  reply.msg.set(field::content_type, blob.mime_type);
  // 31536000 seconds are 365 days, and immutable tells the browser not to ask again meanwhile.
  // This relies on the bytes behind an id staying the same.
  reply.msg.set(field::cache_control, "public, max-age=31536000, immutable");
  // Stored bytes are served as they are; these keep a browser from running them as a page.
  reply.msg.set("X-Content-Type-Options", "nosniff");
  reply.msg.set("Content-Security-Policy", "sandbox");
  // Copied by pointer and length, so zero bytes inside an image do not cut it short.
  reply.msg.body().assign(reinterpret_cast<const char*>(blob.data.data()), blob.data.size());
  co_return reply;
}

}  // namespace ulv_server::http
