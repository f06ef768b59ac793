// Changing the shape of cell trees: deletions, restore, moves and conversions. Each success is
// announced on the event stream.

#include "server/src/http/handler_support.hpp"
#include "server/src/http/handlers_internal.hpp"

namespace ulv_server::http {

namespace asio = boost::asio;

namespace {

// Takes the id list by value so that callers can move theirs in without copying it. The deletions
// that take other cells along and the recursive restore both answer through it, so a client reads
// one reply shape for either direction.
types::DeleteRecursiveResponse affected_reply(const base::Uuid& id, std::vector<base::Uuid> affected) {
  return types::DeleteRecursiveResponse{id, std::move(affected)};
}

// A deletion that takes other cells with it: the event and the reply name every affected id.
template <typename Work>
asio::awaitable<Reply> delete_and_announce(RequestContext& ctx, const base::Uuid& id,
                                           const Work& work, std::string_view operation,
                                           std::string_view failure) {
  // Work, id and the text views are held by reference across this suspension. That holds because
  // the callers await this coroutine at once, which keeps their lambda and id alive in their own
  // frames; starting it detached would leave them dangling.
  auto result = co_await store(ctx, work);
  if (!result) co_return store_failure(operation, failure, result);
  // The event has to come before the reply, since the next line moves the id list out of result.
  // Without a broadcaster the deletion still stands and the reply is the same.
  if (auto b = change_broadcaster(ctx)) b->cell_deleted(id, result.value());
  co_return success(affected_reply(id, std::move(result.value())));
}

}  // namespace

asio::awaitable<Reply> delete_cell(RequestContext& ctx) {
  auto id = path_uuid(ctx, 0);
  auto delete_one = [id](auto& cells) { return cells.delete_cell(id); };
  auto result = co_await store(ctx, delete_one);
  if (!result) co_return store_failure("Delete cell", "Failed to delete cell", result);
  bool deleted = result.value();
  // False is still a success: the reply then says deleted false and no event goes out, so
  // listeners hear only of a cell that really went.
  if (deleted) {
    // The empty list says that no other cell was touched, unlike the deletions that go through
    // delete_and_announce.
    if (auto b = change_broadcaster(ctx)) b->cell_deleted(id, {});
  }
  co_return success(types::DeleteResponse{deleted});
}

asio::awaitable<Reply> delete_cell_with_siblings(RequestContext& ctx) {
  auto id = path_uuid(ctx, 0);
  // Only the store call and the log text set this apart from the recursive deletion; the rest is
  // in delete_and_announce.
  auto delete_and_relink = [id](auto& cells) { return cells.delete_cell_and_update_siblings(id); };
  co_return co_await delete_and_announce(ctx, id, delete_and_relink, "Delete cell with siblings",
                                         "Failed to delete cell");
}

asio::awaitable<Reply> delete_cell_recursive(RequestContext& ctx) {
  auto id = path_uuid(ctx, 0);
  auto delete_subtree = [id](auto& cells) { return cells.delete_cell_recursive(id); };
  co_return co_await delete_and_announce(ctx, id, delete_subtree, "Delete cell recursive",
                                         "Failed to delete cell recursively");
}

asio::awaitable<Reply> restore_cell_recursive(RequestContext& ctx) {
  auto id = path_uuid(ctx, 0);
  auto restore_subtree = [id](auto& cells) { return cells.restore_cell_recursive(id); };
  auto result = co_await store(ctx, restore_subtree);
  if (!result) {
    const auto& message = result.error();
    // A missing cell, or one that is live already or would close a loop, is the caller's.
    if (result.error_kind() == ErrorKind::not_found)
      co_return error_envelope(Status::not_found, message);
    if (result.error_kind() == ErrorKind::conflict)
      co_return error_envelope(Status::conflict, message);
    // Whatever is neither not_found nor conflict ends here, so a new error kind would get the
    // general failure reply until it has a branch of its own above.
    co_return store_failure("Restore cell", "Failed to restore cell", result);
  }
  // References into result, not copies: the event below reads both, and only then may the reply
  // move the ids away.
  auto& affected = result.value().restored_ids;
  auto& parent = result.value().parent_id;
  // A restored cell comes back as if it were created.
  if (auto b = change_broadcaster(ctx)) b->cell_created(id, parent, affected);
  co_return success(affected_reply(id, std::move(affected)));
}

asio::awaitable<Reply> move_cell(RequestContext& ctx) {
  auto id = path_uuid(ctx, 0);
  ULV_TAKE(body, move_cell_body(ctx));
  // The body is copied into the lambda and not moved, because the event after the store call reads
  // parent_id from it again.
  auto relink = [id, body](auto& cells) {
    return cells.move_cell(id, body.parent_id, body.previous_sibling_id);
  };
  auto result = co_await store(ctx, relink);
  if (!result) co_return store_failure("Move cell", "Failed to move cell", result);
  // The parent announced is the one the request asked for, while the affected ids are those the
  // store reports.
  if (auto b = change_broadcaster(ctx)) b->cell_moved(id, body.parent_id, result.value());
  co_return success(types::MoveResponse{id, std::move(result.value())});
}

static asio::awaitable<Reply> convert(RequestContext& ctx, bool to_embed) {
  auto id = path_uuid(ctx, 0);
  // Both branches of the conditional need a common type, so the two conversions must go on
  // returning compatible results.
  auto convert_cell = [id, to_embed](auto& cells) {
    return to_embed ? cells.convert_to_embed(id) : cells.convert_to_reference(id);
  };
  auto result = co_await store(ctx, convert_cell);
  if (!result) {
    if (to_embed) co_return store_failure("Convert to embed", "Failed to convert to embed", result);
    co_return store_failure("Convert to reference", "Failed to convert to reference", result);
  }
  // A conversion yields a new cell, so it is announced as a creation under the new id and without
  // a parent. The reply pairs the id from the path with the new one, which lets a client swap
  // them.
  auto& new_id = result.value().new_cell_id;
  auto& affected = result.value().affected_ids;
  if (auto b = change_broadcaster(ctx)) b->cell_created(new_id, std::nullopt, affected);
  co_return success(types::ConvertCellResponse{id, new_id, std::move(affected)});
}

// Neither wrapper is a coroutine itself: it hands on the awaitable of convert, and the flag picks
// both the store call and the failure text.
asio::awaitable<Reply> convert_to_embed(RequestContext& ctx) { return convert(ctx, true); }
asio::awaitable<Reply> convert_to_reference(RequestContext& ctx) { return convert(ctx, false); }

}  // namespace ulv_server::http
