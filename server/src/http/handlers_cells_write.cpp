// Writing cells and changing the shape of cell trees; each successful change is announced on
// the event stream.

#include "server/src/http/handler_support.hpp"
#include "server/src/http/handlers_internal.hpp"

namespace ulv_server::http {

namespace asio = boost::asio;

namespace {

// Shared by the two updates, so that a missing cell reads the same from either.
std::string not_found_text(const base::Uuid& id) { return fmt::format("Cell {} not found", id.to_string()); }

}  // namespace

asio::awaitable<Reply> create_cell(RequestContext& ctx) {
  // A body that can't be decoded is answered here, before the store is touched.
  ULV_TAKE(body, create_cell_body(ctx));
  auto insert_cell = [body](auto& cells) {
    return cells.create_cell(body.content, body.parent_id, body.previous_sibling_id, body.creator);
  };
  auto result = co_await store(ctx, insert_cell);
  if (!result) co_return store_failure("Create cell", "Failed to create cell", result);
  // Both names refer into result. The log line and the event read record, so moving it into the
  // reply has to stay last.
  auto& record = result.value().cell;
  auto& affected = result.value().affected_ids;
  if (auto b = change_broadcaster(ctx)) {
    handlers_log()->info("📡 Broadcasting cell:created for {} with {} affected cells",
                         record.id.to_string(), affected.size());
    b->cell_created(record.id, record.parent_id, affected);
  } else {
    // Only the announcement is lost here: the cell is already stored, and the request still
    // answers with created.
    handlers_log()->warn("⚠️ No event broadcaster available - SSE events won't be sent!");
  }
  co_return success(std::move(record), Status::created);
}

asio::awaitable<Reply> save_cells(RequestContext& ctx) {
  ULV_TAKE(body, save_cells_body(ctx));
  // The ids are noted before the records are moved into the lambda below. Gathered afterwards, the
  // list would come from a moved-from vector and the events would be lost.
  std::vector<base::Uuid> ids;
  ids.reserve(body.cells.size());
  for (const auto& c : body.cells) ids.push_back(c.id);
  // Mutable, because the lambda moves its records on into the store call; it is therefore good for
  // one run only.
  auto save_all = [cells_in = std::move(body.cells)](auto& cells) mutable {
    return cells.save_cell_records(std::move(cells_in));
  };
  auto result = co_await store(ctx, save_all);
  if (!result) co_return store_failure("Save cells", "Failed to save cells", result);
  // One event goes out for each record in the request, in request order, so an id sent twice is
  // announced twice. Nothing is announced when the save as a whole fails.
  if (auto b = change_broadcaster(ctx))
    for (const auto& id : ids) b->cell_updated(id);
  // The count is what the store reports, not the number of ids gathered above.
  auto saved = static_cast<std::uint64_t>(result.value());
  co_return inline_success([&](base::JsonWriter& w) {
    w.begin_object();
    w.key("saved_count", true);
    w.number(saved);
    w.end_object();
  });
}

asio::awaitable<Reply> update_cell(RequestContext& ctx) {
  auto id = path_uuid(ctx, 0);
  ULV_TAKE(body, update_cell_body(ctx));
  // The content can be moved in because the handler doesn't read the body again; the reply is
  // built from the record the store gives back.
  auto write_content = [id, content = std::move(body.content)](auto& cells) {
    return cells.update_cell(id, content);
  };
  auto result = co_await store(ctx, write_content);
  if (!result) co_return store_failure("Update cell", "Failed to update cell", result);
  // There are two layers to check: a failed result is a store error, while a successful but empty
  // one means there is no such cell. The second answers not found and raises no event.
  if (!result.value()) co_return error_envelope(Status::not_found, not_found_text(id));
  if (auto b = change_broadcaster(ctx)) b->cell_updated(result.value()->id);
  co_return success(std::move(*result.value()));
}

asio::awaitable<Reply> update_cell_properties(RequestContext& ctx) {
  auto id = path_uuid(ctx, 0);
  ULV_TAKE(body, update_properties_body(ctx));
  // Tags and properties go on just as decoded, so what a left-out field means is settled by the
  // store and not here.
  auto write_properties = [id, body](auto& cells) {
    return cells.update_cell_properties(id, body.tags, body.properties);
  };
  auto result = co_await store(ctx, write_properties);
  if (!result)
    co_return store_failure("Update cell properties", "Failed to update cell properties", result);
  if (!result.value()) co_return error_envelope(Status::not_found, not_found_text(id));
  // The id is read for the event before the record is moved into the reply on the next line.
  if (auto b = change_broadcaster(ctx)) b->cell_updated(result.value()->id);
  co_return success(std::move(*result.value()));
}

// Unlike the updates above, this raises no event and answers with an empty unit, so other clients
// aren't told of the read mark.
asio::awaitable<Reply> mark_cell_read(RequestContext& ctx) {
  auto id = path_uuid(ctx, 0);
  auto mark_read = [id](auto& cells) { return cells.mark_cell_read(id); };
  auto result = co_await store(ctx, mark_read);
  if (!result) co_return store_failure("Mark cell read", "Failed to mark cell read", result);
  co_return success(types::Unit{});
}

}  // namespace ulv_server::http
