/*
 * Builds the table that ties each API verb and path to its handler. The handlers are coroutines
 * that take a RequestContext and return a Reply; this code only hands them to the router and runs
 * none of them. A segment with a colon is a path parameter, which the handlers read by position,
 * and the optional last argument is the check for it.
 */
#include "server/src/http/handlers.hpp"

#include "server/src/http/handler_support.hpp"
#include "server/src/http/handlers_internal.hpp"

namespace ulv_server::http {

using beast_http::verb;

void register_handler_routes(Router& r) {
  // Handlers that read their id with path_uuid depend on this check: path_uuid turns unreadable
  // text into a default UUID instead of reporting it. A new route with such a handler must
  // therefore pass `uuid`, or a malformed id would be looked up as that default.
  const ParamCheck uuid = check_uuid_param;
  const std::string cells = "/api/v1/cells", pages = "/api/v1/pages";
  r.add(verb::get, cells, search_cells);
  r.add(verb::post, cells, create_cell);
  r.add(verb::post, cells + "/save", save_cells);
  r.add(verb::get, cells + "/recent", get_recent_cells);
  r.add(verb::get, cells + "/recent-todos", get_recent_todos);
  r.add(verb::get, cells + "/roots", get_root_cells);
  r.add(verb::get, cells + "/roots/page", get_root_cells_page);
  r.add(verb::get, cells + "/:id", get_cell, uuid);
  r.add(verb::put, cells + "/:id", update_cell, uuid);
  r.add(verb::delete_, cells + "/:id", delete_cell, uuid);
  r.add(verb::get, cells + "/:id/tree", get_tree, uuid);
  r.add(verb::get, cells + "/:id/children", get_children, uuid);
  r.add(verb::get, cells + "/:id/stats", get_cell_stats, uuid);
  r.add(verb::get, cells + "/:id/is-embed", is_embed_node, uuid);
  r.add(verb::delete_, cells + "/:id/with-siblings", delete_cell_with_siblings, uuid);
  r.add(verb::delete_, cells + "/:id/recursive", delete_cell_recursive, uuid);
  r.add(verb::post, cells + "/:id/restore", restore_cell_recursive, uuid);
  r.add(verb::patch, cells + "/:id/move", move_cell, uuid);
  r.add(verb::patch, cells + "/:id/properties", update_cell_properties, uuid);
  r.add(verb::post, cells + "/:id/convert-to-embed", convert_to_embed, uuid);
  r.add(verb::post, cells + "/:id/convert-to-reference", convert_to_reference, uuid);
  // Unlike the cell reads, this one runs on the separate query pool and answers 503 when the pool
  // admits no more.
  r.add(verb::post, "/api/v1/query/execute", execute_query);
  r.add(verb::post, "/api/v1/batch", execute_batch);
  r.add(verb::get, "/api/v1/search", smart_search);
  r.add(verb::get, "/api/v1/tags", get_all_tags);
  r.add(verb::get, "/api/v1/blobs/:id", get_blob);  // the handler parses the id itself
  // The key is not a UUID, so the three app-data routes are registered without a check.
  r.add(verb::get, "/api/v1/app-data/:key", get_app_data);
  r.add(verb::put, "/api/v1/app-data/:key", save_app_data);
  r.add(verb::delete_, "/api/v1/app-data/:key", delete_app_data);
  r.add(verb::post, cells + "/:id/read", mark_cell_read, uuid);
  r.add(verb::get, "/api/v1/folders", list_folders);
  r.add(verb::post, "/api/v1/folders", create_folder);
  r.add(verb::get, pages, list_pages);
  r.add(verb::post, pages, create_page);
  r.add(verb::get, pages + "/unread-counts", get_page_unread_counts);
  r.add(verb::get, pages + "/:id/roots", get_page_roots, uuid);
  r.add(verb::post, pages + "/:id/roots", add_page_root, uuid);
  r.add(verb::get, pages + "/:id/tree", get_page_tree, uuid);
  r.add(verb::get, pages + "/:id/unread-cells", get_page_unread_cells, uuid);
  r.add(verb::delete_, pages + "/:id/roots/:root_id", remove_page_root, uuid);
  r.add(verb::post, pages + "/:id/read", mark_page_read, uuid);
  r.add(verb::patch, pages + "/:id", rename_page, uuid);
  r.add(verb::delete_, pages + "/:id", delete_page, uuid);
  r.add(verb::patch, pages + "/:id/move", move_page, uuid);
}

}  // namespace ulv_server::http
