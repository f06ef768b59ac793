// The top-level cells a page at a time, in the order the clients show them, so that a client
// with many roots reads what it shows and not the whole list.

#include <fmt/format.h>

#include "server/src/http/handler_support.hpp"
#include "server/src/http/handlers_internal.hpp"
#include "server/src/queries/root_page.hpp"

namespace ulv_server::http {

namespace asio = boost::asio;

// A page holds at most this many cells: a screen of rows is a few dozen.
inline constexpr std::uint64_t kMaxRootPage = 1000;

asio::awaitable<Reply> get_root_cells_page(RequestContext& ctx) {
  ULV_TAKE(query, root_cells_page_query(ctx));
  if (query.limit == 0 || query.limit > kMaxRootPage) {
    co_return error_envelope(Status::bad_request,
                             fmt::format("limit must be from 1 to {}", kMaxRootPage));
  }
  std::optional<base::Uuid> after;
  if (query.after) {
    auto parsed = base::Uuid::parse(*query.after);
    if (!parsed) co_return error_envelope(Status::bad_request, "after must be a cell id");
    after = *parsed;
  }
  auto work = [offset = query.offset, limit = query.limit, after](auto& cells) {
    return cells.read(
        [&](db::Connection& c) { return queries::get_root_cells_page(c, offset, limit, after); });
  };
  // The order of the roots is kept with the reader connections between pages; the short inline
  // read of an I/O thread would work it out afresh each time, only to be cut off.
  auto result = co_await read_store(ctx, work, false);
  if (!result)
    co_return store_failure("Get root cells", "Failed to get root cells", result.error());
  const auto& page = result.value();
  co_return inline_success([&](base::JsonWriter& w) {
    w.begin_object();
    w.key("cells", true);
    w.begin_array();
    for (std::size_t i = 0; i < page.cells.size(); ++i) {
      if (i) w.comma();
      types::encode_json(w, page.cells[i]);
    }
    w.end_array();
    w.key("count");
    w.number(static_cast<std::uint64_t>(page.cells.size()));
    w.key("total");
    w.number(page.total);
    // Where the next page starts: {"after": id} or {"offset": n}; null after the last one.
    w.key("next");
    if (page.next_after) {
      w.begin_object();
      w.key("after", true);
      types::write_uuid(w, *page.next_after);
      w.end_object();
    } else if (page.next_offset) {
      w.begin_object();
      w.key("offset", true);
      w.number(*page.next_offset);
      w.end_object();
    } else {
      w.null();
    }
    w.end_object();
  });
}

}  // namespace ulv_server::http
