// Questions over all cells: substring and typed search, recent cells and tasks, root cells
// and tags.

#include "server/src/http/handler_support.hpp"
#include "server/src/http/handlers_internal.hpp"
#include "server/src/http/streamed_reply.hpp"
#include "server/src/http/text_render.hpp"
#include "server/src/queries/breadcrumbs.hpp"
#include "server/src/queries/cells_read.hpp"
#include "server/src/queries/search.hpp"

namespace ulv_server::http {

namespace asio = boost::asio;

namespace {

// A list answer made and sent the way large trees are (see streamed_reply.hpp), so that a
// client that reads slowly holds no reader and a bounded number of bytes. `read(c)` gives the
// items; `write(out, items)` writes the whole body.
template <typename Read, typename Write>
asio::awaitable<Reply> list_reply(RequestContext& ctx, StreamedAnswers answers, Read read,
                                  Write write) {
  // The maker keeps its own copies of read and write, so it can be moved into streamed_reply. A
  // failed read leaves through ULV_TRY before a byte is written. The sink is told the number of
  // items first, and if it declines, the maker stops without writing anything.
  BodyMaker make = [read, write](db::Connection& c, BodySink& sink) -> Result<bool> {
    auto items = read(c);
    ULV_TRY(items);
    if (!sink.expect(items->size())) return true;
    write(sink, *items);
    return true;
  };
  // The maker never returns false, so for lists this only fills the field: an empty list is an
  // answer and not a missing thing.
  answers.not_found = [] { return text_reply(Status::internal_server_error, "unreachable"); };
  co_return co_await streamed_reply(ctx, std::move(make), std::move(answers));
}

// {"success":true,"data":<open>...<items>...<close>} with the items written as they go.
template <typename T, typename Close>
void write_list_envelope(BodySink& sink, std::string_view open, const std::vector<T>& items,
                         Close close) {
  // The envelope is pieced together: open must end where an array may start, and close must finish
  // whatever object open began. A search for "ab" with two hits gives open as
  // {"query":"ab","cells": then the array, then the count of 2 and a brace from end_with_count.
  JsonOut out(sink);
  auto& w = out.w();
  w.raw(R"({"success":true,"data":)");
  w.raw(open);
  // When the array can't be written to its end, the rest is dropped too, so no closing braces
  // follow a list that was cut short.
  if (!write_json_array(out, items)) return;
  close(w, static_cast<std::uint64_t>(items.size()));
  // Closes the outer object, whose opening brace was part of the raw text above.
  w.end_object();
  out.flush(true);
}

// Closes a list's data object with the number of items in it.
void end_with_count(base::JsonWriter& w, std::uint64_t n) {
  // Written without the first-key mark, so it can only follow an object that already holds a
  // field.
  w.key("count");
  w.number(n);
  w.end_object();
}

// Common to the lists that answer in JSON only. A list that can also answer as text, such as
// search_cells, sets its fields by hand.
StreamedAnswers json_answers(std::string_view operation, std::string_view log,
                             std::string_view failure) {
  StreamedAnswers answers;
  answers.content_type = kJson;
  answers.operation = operation;
  // The two texts are copied into strings because the closure may be called after the views passed
  // in have ended.
  answers.failure = [log = std::string(log), failure = std::string(failure)](const Error& e) {
    return store_failure(log, failure, e);
  };
  return answers;
}

}  // namespace

asio::awaitable<Reply> search_cells(RequestContext& ctx) {
  ULV_TAKE(query, list_cells_query(ctx));
  bool as_text = query.format == types::OutputFormat::Text;
  StreamedAnswers answers;
  answers.operation = "Search";
  answers.content_type = as_text ? kTextPlain : kJson;
  // A failure is answered in the format that was asked for, so a client reading plain text isn't
  // handed a JSON envelope.
  answers.failure = [as_text](const Error& error) {
    if (as_text) return text_failure("Search", error);
    return store_failure("Search", "Search failed", error);
  };
  // Read and write each capture their own copy of the search text, since both end up in the maker
  // and must not lean on this frame.
  auto read = [q = query.q, limit = query.limit, offset = query.offset](db::Connection& c) {
    return queries::search_cells(c, q, limit, offset);
  };
  auto write = [as_text, q = query.q](BodySink& sink, const std::vector<types::CellRecord>& found) {
    if (as_text) {
      // The text form is rendered whole and written in one go, while the JSON form below goes out
      // item by item.
      sink.write(valid_utf8(search_results_to_text(found)));
      return;
    }
    // This object is left open on purpose: it stops after the key of the array, and end_with_count
    // closes it. Building it with a JsonWriter also escapes the search text, which raw text would
    // not.
    base::JsonWriter open(64);
    open.begin_object();
    open.key("query", true);
    open.string(q);
    open.key("cells");
    write_list_envelope(sink, open.buffer(), found, end_with_count);
  };
  co_return co_await list_reply(ctx, std::move(answers), read, write);
}

asio::awaitable<Reply> smart_search(RequestContext& ctx) {
  ULV_TAKE(query, search_query(ctx));
  StreamedAnswers answers;
  answers.operation = "Smart search";
  answers.content_type = kJson;
  answers.failure = [](const Error& error) {
    return store_failure("Smart search", "Search failed", error);
  };
  auto read = [query](db::Connection& c) {
    // The type is worked out inside the lambda from the text of the query. Both returns below must
    // have the same type, as the lambda's return type is deduced from them.
    const auto type = queries::SearchType::from_str(query.search_type);
    if (query.breadcrumb)
      return queries::search_with_breadcrumb(c, query.q, type, query.limit, query.offset,
                                             query.deleted);
    return queries::search_with_type(c, query.q, type, query.limit, query.offset, query.deleted);
  };
  auto write = [query](BodySink& sink, const std::vector<types::SearchResultItem>& hits) {
    base::JsonWriter open(64);
    open.begin_object();
    open.key("query", true);
    open.string(query.q);
    open.key("search_type");
    // Echoes the search type as the client sent it, not the value it was turned into for the
    // search.
    open.string(query.search_type);
    open.key("results");
    write_list_envelope(sink, open.buffer(), hits, end_with_count);
  };
  co_return co_await list_reply(ctx, std::move(answers), read, write);
}

namespace {

// The shared writer of the recent lists. The fixed opening needs no escaping, so plain text will
// do; no hits give "results":[] and a count of 0.
void write_recent(BodySink& sink, const std::vector<types::SearchResultItem>& hits) {
  write_list_envelope(sink, R"({"results":)", hits, end_with_count);
}

}  // namespace

asio::awaitable<Reply> get_recent_cells(RequestContext& ctx) {
  ULV_TAKE(query, recent_query(ctx));
  // The default applies only when the limit is missing; a limit of 0 is passed on as 0.
  std::uint64_t limit = query.limit.value_or(50);
  auto read = [query, limit](db::Connection& c) {
    if (query.breadcrumb)
      return queries::get_recent_cells_with_breadcrumb(c, limit, query.since, query.until);
    return queries::get_recent_cells_for_completion(c, limit, query.since, query.until);
  };
  co_return co_await list_reply(
      ctx, json_answers("Get recent cells", "Get recent cells", "Failed to get recent cells"), read,
      write_recent);
}

asio::awaitable<Reply> get_recent_todos(RequestContext& ctx) {
  ULV_TAKE(query, recent_query(ctx));
  // The default here is 100, where recent cells use 50. The queries below also take the limit
  // last, while those for recent cells take it right after the connection.
  std::uint64_t limit = query.limit.value_or(100);
  auto read = [query, limit](db::Connection& c) {
    if (query.breadcrumb)
      return queries::get_recent_todos_with_breadcrumb(c, query.since, query.until, limit);
    return queries::get_recent_todos_changed(c, query.since, query.until, limit);
  };
  co_return co_await list_reply(
      ctx, json_answers("Get recent todos", "Get recent todos", "Failed to get recent todos"), read,
      write_recent);
}

asio::awaitable<Reply> get_root_cells(RequestContext& ctx) {
  auto read = [](db::Connection& c) { return queries::get_root_cells(c); };
  auto write = [](BodySink& sink, const std::vector<types::CellRecord>& roots) {
    // With nothing to open or close, data is the bare array of cells and has no count, unlike the
    // other lists here.
    write_list_envelope(sink, "", roots, [](base::JsonWriter&, std::uint64_t) {});
  };
  co_return co_await list_reply(
      ctx, json_answers("Get root cells", "Get root cells", "Failed to get root cells"), read,
      write);
}

asio::awaitable<Reply> get_all_tags(RequestContext& ctx) {
  // Tags skip the streamed path: they are read whole through read_store and written as one inline
  // reply.
  auto read_tags = [](auto& cells) { return cells.get_all_unique_tags(); };
  auto result = co_await read_store(ctx, read_tags);
  if (!result) co_return store_failure("Get tags", "Failed to get tags", result);
  const auto& tags = result.value();
  co_return inline_success([&](base::JsonWriter& w) {
    w.begin_object();
    // encode_tags writes its own key, so none comes before it; true marks it as the first field,
    // as it does for w.key.
    types::encode_tags(w, tags, true);
    w.key("count");
    w.number(static_cast<std::uint64_t>(tags.size()));
    w.end_object();
  });
}

}  // namespace ulv_server::http
