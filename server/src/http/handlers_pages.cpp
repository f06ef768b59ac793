// Pages, folders, page roots, page trees and unread marks. None of these raise events.

#include "server/src/http/handler_support.hpp"
#include "server/src/http/handlers_internal.hpp"
#include "server/src/http/tree_stream.hpp"
#include "server/src/http/text_render.hpp"

namespace ulv_server::http {

namespace asio = boost::asio;

// Handlers that only look things up go through read_store, those that change something through
// store; the choice is made per handler and has to match what its lambda does.
asio::awaitable<Reply> list_pages(RequestContext& ctx) {
  auto read_pages = [](auto& cells) { return cells.list_pages(); };
  auto result = co_await read_store(ctx, read_pages);
  if (!result) co_return store_failure("List pages", "Failed to list pages", result);
  const auto& pages = result.value();
  // The writer borrows pages from this coroutine's frame, so it has to run before the frame ends.
  // The other inline_success calls that capture by reference rely on the same.
  co_return inline_success([&](base::JsonWriter& w) {
    w.begin_object();
    // True goes with the first key of an object and is left out for the later ones, which need a
    // comma before them. Keep that in step when fields are added or reordered.
    w.key("pages", true);
    types::encode_json(w, pages);
    w.key("count");
    w.number(static_cast<std::uint64_t>(pages.size()));
    w.end_object();
  });
}

asio::awaitable<Reply> create_page(RequestContext& ctx) {
  ULV_TAKE(body, create_page_body(ctx));
  // The lambda has its own copy of the body, so it doesn't depend on this frame while the store
  // runs it.
  auto insert_page = [body](auto& cells) { return cells.create_page(body.title, body.folder_id); };
  auto result = co_await store(ctx, insert_page);
  if (!result) co_return store_failure("Create page", "Failed to create page", result);
  co_return success(result.value(), Status::created);
}

// Existence of the page isn't checked here: an error from the store goes to store_failure, and a
// success answers with an empty unit, not with the renamed page.
asio::awaitable<Reply> rename_page(RequestContext& ctx) {
  auto id = path_uuid(ctx, 0);
  ULV_TAKE(body, rename_page_body(ctx));
  auto retitle_page = [id, body](auto& cells) { return cells.rename_page(id, body.title); };
  auto result = co_await store(ctx, retitle_page);
  if (!result) co_return store_failure("Rename page", "Failed to rename page", result);
  co_return success(types::Unit{});
}

asio::awaitable<Reply> delete_page(RequestContext& ctx) {
  auto id = path_uuid(ctx, 0);
  auto remove_page = [id](auto& cells) { return cells.delete_page(id); };
  auto result = co_await store(ctx, remove_page);
  if (!result) co_return store_failure("Delete page", "Failed to delete page", result);
  co_return success(types::Unit{});
}

asio::awaitable<Reply> move_page(RequestContext& ctx) {
  auto id = path_uuid(ctx, 0);
  ULV_TAKE(body, move_page_body(ctx));
  // Only the folder changes hands; folder_id goes on just as decoded.
  auto refile_page = [id, body](auto& cells) { return cells.move_page(id, body.folder_id); };
  auto result = co_await store(ctx, refile_page);
  if (!result) co_return store_failure("Move page", "Failed to move page", result);
  co_return success(types::Unit{});
}

asio::awaitable<Reply> list_folders(RequestContext& ctx) {
  auto read_folders = [](auto& cells) { return cells.list_folders(); };
  auto result = co_await read_store(ctx, read_folders);
  if (!result) co_return store_failure("List folders", "Failed to list folders", result);
  const auto& folders = result.value();
  // The same shape as the page list, with an empty list giving "folders":[] and a count of 0.
  co_return inline_success([&](base::JsonWriter& w) {
    w.begin_object();
    w.key("folders", true);
    types::encode_json(w, folders);
    w.key("count");
    w.number(static_cast<std::uint64_t>(folders.size()));
    w.end_object();
  });
}

asio::awaitable<Reply> create_folder(RequestContext& ctx) {
  ULV_TAKE(body, create_folder_body(ctx));
  auto insert_folder = [body](auto& cells) {
    return cells.create_folder(body.name, body.parent_id);
  };
  auto result = co_await store(ctx, insert_folder);
  if (!result) co_return store_failure("Create folder", "Failed to create folder", result);
  co_return success(result.value(), Status::created);
}

asio::awaitable<Reply> get_page_roots(RequestContext& ctx) {
  auto id = path_uuid(ctx, 0);
  auto read_roots = [id](auto& cells) { return cells.get_page_roots(id); };
  auto result = co_await read_store(ctx, read_roots);
  if (!result) co_return store_failure("Get page roots", "Failed to get page roots", result);
  const auto& roots = result.value();
  // The page id from the path is echoed ahead of its roots. Two roots a and b give "roots":[a,b]
  // and a count of 2.
  co_return inline_success([&](base::JsonWriter& w) {
    w.begin_object();
    w.key("page_id", true);
    types::write_uuid(w, id);
    w.key("roots");
    types::write_uuid_list(w, roots);
    w.key("count");
    w.number(static_cast<std::uint64_t>(roots.size()));
    w.end_object();
  });
}

asio::awaitable<Reply> add_page_root(RequestContext& ctx) {
  auto id = path_uuid(ctx, 0);
  ULV_TAKE(body, add_page_root_body(ctx));
  // Only the one id is captured, not the whole body, as nothing else in it is needed.
  auto add_root = [id, root = body.root_cell_id](auto& cells) {
    return cells.add_page_root(id, root);
  };
  auto result = co_await store(ctx, add_root);
  if (!result) co_return store_failure("Add page root", "Failed to add page root", result);
  co_return success(types::Unit{}, Status::created);
}

asio::awaitable<Reply> remove_page_root(RequestContext& ctx) {
  auto id = path_uuid(ctx, 0);
  // Parameter 0 is the page and 1 the root cell, in the order of the route. Both are cell-style
  // ids of the same type, so swapping them would still compile.
  auto root = path_uuid(ctx, 1);
  auto drop_root = [id, root](auto& cells) { return cells.remove_page_root(id, root); };
  auto result = co_await store(ctx, drop_root);
  if (!result) co_return store_failure("Remove page root", "Failed to remove page root", result);
  bool removed = result.value();
  // The data is a bare boolean and not an object. False is a success too: the request went
  // through, but the store had nothing to remove.
  co_return inline_success([&](base::JsonWriter& w) { w.boolean(removed); });
}

asio::awaitable<Reply> get_page_tree(RequestContext& ctx) {
  auto id = path_uuid(ctx, 0);
  // The query is decoded first, so a bad format is refused before any tree is read.
  ULV_TAKE(query, format_query(ctx));
  // Text is asked for by name; any other format gives false. The reading and the sending both
  // happen in page_tree_reply.
  co_return co_await page_tree_reply(ctx, id, query.format == types::OutputFormat::Text);
}

asio::awaitable<Reply> get_page_unread_counts(RequestContext& ctx) {
  auto count_unread = [](auto& cells) { return cells.page_unread_counts(); };
  auto result = co_await read_store(ctx, count_unread);
  if (!result)
    co_return store_failure("Get page unread counts", "Failed to get unread counts", result);
  const auto& counts = result.value();
  co_return inline_success([&](base::JsonWriter& w) {
    w.begin_object();
    w.key("counts", true);
    w.begin_array();
    // Array items carry no marker of their own as keys do, so this flag puts a comma before each
    // entry but the first. Two pages give entry, comma, entry; no pages leave an empty array.
    bool first = true;
    for (const auto& [page_id, unread] : counts) {
      if (!first) w.comma();
      first = false;
      w.begin_object();
      w.key("page_id", true);
      types::write_uuid(w, page_id);
      w.key("unread");
      w.number(static_cast<std::uint64_t>(unread));
      w.end_object();
    }
    w.end_array();
    // Counts the entries and not the unread cells: two pages with 3 and 5 unread give 2, not 8.
    w.key("count");
    w.number(static_cast<std::uint64_t>(counts.size()));
    w.end_object();
  });
}

asio::awaitable<Reply> get_page_unread_cells(RequestContext& ctx) {
  auto id = path_uuid(ctx, 0);
  auto read_unread = [id](auto& cells) { return cells.page_unread_cells(id); };
  auto result = co_await read_store(ctx, read_unread);
  if (!result)
    co_return store_failure("Get page unread cells", "Failed to get unread cells", result);
  const auto& ids = result.value();
  // Only ids are sent, with the page id echoed, so a client that wants the cells themselves has to
  // fetch them separately.
  co_return inline_success([&](base::JsonWriter& w) {
    w.begin_object();
    w.key("page_id", true);
    types::write_uuid(w, id);
    w.key("cell_ids");
    types::write_uuid_list(w, ids);
    w.key("count");
    w.number(static_cast<std::uint64_t>(ids.size()));
    w.end_object();
  });
}

asio::awaitable<Reply> mark_page_read(RequestContext& ctx) {
  auto id = path_uuid(ctx, 0);
  // One store call covers the whole page. No event follows, so other clients aren't told of it.
  auto mark_all_read = [id](auto& cells) { return cells.mark_page_read(id); };
  auto result = co_await store(ctx, mark_all_read);
  if (!result) co_return store_failure("Mark page read", "Failed to mark page read", result);
  co_return success(types::Unit{});
}

asio::awaitable<Reply> get_app_data(RequestContext& ctx) {
  // The key is used as plain text and not parsed as an id. The local copy serves the store call,
  // the not-found message and the reply.
  std::string key = ctx.params.at(0);
  auto read_value = [key](auto& cells) { return cells.get_app_data(key); };
  auto result = co_await read_store(ctx, read_value);
  if (!result) co_return store_failure("Get app data", "Failed to get app data", result);
  // An empty value inside a successful result means that nothing is stored under the key, which is
  // the caller's to handle and not a store failure.
  if (!result.value())
    co_return error_envelope(Status::not_found, fmt::format("App data '{}' not found", key));
  co_return success(types::AppDataResponse{key, std::move(*result.value())});
}

asio::awaitable<Reply> save_app_data(RequestContext& ctx) {
  std::string key = ctx.params.at(0);
  ULV_TAKE(body, app_data_body(ctx));
  // The value is copied here and not moved, because the reply at the end sends body.value back.
  auto write_value = [key, value = body.value](auto& cells) {
    return cells.save_app_data(key, value);
  };
  auto result = co_await store(ctx, write_value);
  if (!result) co_return store_failure("Save app data", "Failed to save app data", result);
  // This handler does announce its change. The event carries the key alone, so a listener has to
  // read the value afresh.
  if (auto b = change_broadcaster(ctx)) b->app_data_changed(key);
  co_return success(types::AppDataResponse{key, std::move(body.value)});
}

asio::awaitable<Reply> delete_app_data(RequestContext& ctx) {
  std::string key = ctx.params.at(0);
  auto remove_value = [key](auto& cells) { return cells.delete_app_data(key); };
  auto result = co_await store(ctx, remove_value);
  if (!result) co_return store_failure("Delete app data", "Failed to delete app data", result);
  // The store's answer becomes the deleted flag, and the reply is a success whichever way it
  // falls. Unlike saving, deleting raises no event.
  co_return success(types::DeleteResponse{result.value()});
}

}  // namespace ulv_server::http
