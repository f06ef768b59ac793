// Questions over all cells: substring and typed search, recent cells and tasks, root cells
// and tags.

#include "server/src/http/handler_support.hpp"
#include "server/src/http/handlers_internal.hpp"
#include "server/src/http/text_render.hpp"

namespace ulv_server::http {

namespace asio = boost::asio;

asio::awaitable<Reply> search_cells(RequestContext& ctx) {
  ULV_TAKE(query, list_cells_query(ctx));
  bool as_text = query.format == types::OutputFormat::Text;
  auto work0 = [q = query.q, limit = query.limit, offset = query.offset](auto& cells) {
    return cells.search(q, limit, offset);
  };
  auto result = co_await read_store(ctx, work0);
  if (!result) {
    handlers_log()->error("Search error: {}", result.error());
    if (as_text) co_return logged(text_reply(Status::internal_server_error, "Error: " + result.error()));
    co_return logged(error_envelope(Status::internal_server_error, "Search failed: " + result.error()));
  }
  const auto& found = result.value();
  if (as_text) co_return text_reply(Status::ok, search_results_to_text(found));
  co_return inline_success([&](base::JsonWriter& w) {
    w.begin_object();
    w.key("query", true);
    w.string(query.q);
    w.key("cells");
    types::encode_json(w, found);
    w.key("count");
    w.number(static_cast<std::uint64_t>(found.size()));
    w.end_object();
  });
}

asio::awaitable<Reply> smart_search(RequestContext& ctx) {
  ULV_TAKE(query, search_query(ctx));
  auto work1 = [query](auto& cells) {
    if (query.breadcrumb)
      return cells.search_with_breadcrumb(query.q, query.search_type, query.limit, query.offset,
                                          query.deleted);
    return cells.search_with_type(query.q, query.search_type, query.limit, query.offset,
                                  query.deleted);
  };
  auto result = co_await read_store(ctx, work1);
  if (!result) {
    handlers_log()->error("Smart search error: {}", result.error());
    co_return logged(error_envelope(Status::internal_server_error, "Search failed: " + result.error()));
  }
  const auto& hits = result.value();
  co_return inline_success([&](base::JsonWriter& w) {
    w.begin_object();
    w.key("query", true);
    w.string(query.q);
    w.key("search_type");
    w.string(query.search_type);
    types::write_results(w, hits);
    w.key("count");
    w.number(static_cast<std::uint64_t>(hits.size()));
    w.end_object();
  });
}

asio::awaitable<Reply> get_recent_cells(RequestContext& ctx) {
  ULV_TAKE(query, recent_query(ctx));
  std::uint64_t limit = query.limit.value_or(50);
  auto work2 = [query, limit](auto& cells) {
    if (query.breadcrumb)
      return cells.get_recent_cells_with_breadcrumb(limit, query.since, query.until);
    return cells.get_recent_cells_for_completion(limit, query.since, query.until);
  };
  auto result = co_await read_store(ctx, work2);
  if (!result)
    co_return store_failure("Get recent cells", "Failed to get recent cells", result.error());
  co_return success(types::RecentCellsResponse{std::move(result.value())});
}

asio::awaitable<Reply> get_recent_todos(RequestContext& ctx) {
  ULV_TAKE(query, recent_query(ctx));
  std::uint64_t limit = query.limit.value_or(100);
  auto work3 = [query, limit](auto& cells) {
    if (query.breadcrumb)
      return cells.get_recent_todos_with_breadcrumb(query.since, query.until, limit);
    return cells.get_recent_todos_changed(query.since, query.until, limit);
  };
  auto result = co_await read_store(ctx, work3);
  if (!result)
    co_return store_failure("Get recent todos", "Failed to get recent todos", result.error());
  co_return success(types::RecentCellsResponse{std::move(result.value())});
}

asio::awaitable<Reply> get_root_cells(RequestContext& ctx) {
  auto work4 = [](auto& cells) { return cells.get_root_cells(); };
  auto result = co_await read_store(ctx, work4);
  if (!result)
    co_return store_failure("Get root cells", "Failed to get root cells", result.error());
  const auto& roots = result.value();
  co_return inline_success([&](base::JsonWriter& w) { types::encode_json(w, roots); });
}

asio::awaitable<Reply> get_all_tags(RequestContext& ctx) {
  auto work5 = [](auto& cells) { return cells.get_all_unique_tags(); };
  auto result = co_await read_store(ctx, work5);
  if (!result) co_return store_failure("Get tags", "Failed to get tags", result.error());
  const auto& tags = result.value();
  co_return inline_success([&](base::JsonWriter& w) {
    w.begin_object();
    types::encode_tags(w, tags, true);
    w.key("count");
    w.number(static_cast<std::uint64_t>(tags.size()));
    w.end_object();
  });
}

}  // namespace ulv_server::http
