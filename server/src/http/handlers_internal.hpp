/*
 * Ties the handler sources together: it declares the coroutines that answer requests and the
 * decoders they call first. A decoder gives either a typed record or a finished Reply, and a
 * handler that gets the Reply returns it without touching the store. Handlers share one signature,
 * taking the request context by reference and producing a Reply, so the context has to outlive the
 * coroutine.
 */
#pragma once
// Declarations shared by the handler sources: every handler, and the decoders of query strings
// and JSON bodies that answer with the framework's plain-text rejections.

#include <variant>

#include <boost/asio/awaitable.hpp>

#include "server/src/http/router.hpp"
#include "server/src/types/batch.hpp"
#include "server/src/types/query_params.hpp"
#include "server/src/types/requests.hpp"

namespace ulv_server::http {

// Holds the decoded record or the refusal to send in its place. T must not be Reply itself, or the
// two alternatives could no longer be told apart by type.
template <typename T>
using Decoded = std::variant<T, Reply>;

// These read only the request target; the body decoders further down read the content type and the
// body.
Decoded<types::FormatQuery> format_query(const RequestContext& ctx);
Decoded<types::ListCellsQuery> list_cells_query(const RequestContext& ctx);
Decoded<types::SearchQuery> search_query(const RequestContext& ctx);
Decoded<types::RecentQuery> recent_query(const RequestContext& ctx);
Decoded<types::RootCellsPageQuery> root_cells_page_query(const RequestContext& ctx);

Decoded<types::CreateCellRequest> create_cell_body(const RequestContext& ctx);
Decoded<types::SaveCellsRequest> save_cells_body(const RequestContext& ctx);
Decoded<types::UpdateCellRequest> update_cell_body(const RequestContext& ctx);
Decoded<types::UpdateCellPropertiesRequest> update_properties_body(const RequestContext& ctx);
Decoded<types::MoveCellRequest> move_cell_body(const RequestContext& ctx);
Decoded<types::BatchRequest> batch_body(const RequestContext& ctx);
Decoded<types::ExecuteQueryRequest> execute_query_body(const RequestContext& ctx);
Decoded<types::CreatePageRequest> create_page_body(const RequestContext& ctx);
Decoded<types::RenamePageRequest> rename_page_body(const RequestContext& ctx);
Decoded<types::MovePageRequest> move_page_body(const RequestContext& ctx);
Decoded<types::CreateFolderRequest> create_folder_body(const RequestContext& ctx);
Decoded<types::AddPageRootRequest> add_page_root_body(const RequestContext& ctx);
Decoded<types::AppDataRequest> app_data_body(const RequestContext& ctx);

using HandlerFn = boost::asio::awaitable<Reply>(RequestContext&);

// HandlerFn is a function type, so each name here declares a function and not a pointer. A
// definition with other parameters would be a separate overload and leave the declared handler
// without a body, which shows up only when linking.
HandlerFn get_cell, get_tree, get_children, get_cell_stats, is_embed_node;
HandlerFn search_cells, smart_search, get_recent_cells, get_recent_todos, get_root_cells, get_all_tags;
HandlerFn create_cell, save_cells, update_cell, update_cell_properties, mark_cell_read;
HandlerFn delete_cell, delete_cell_with_siblings, delete_cell_recursive, restore_cell_recursive;
HandlerFn move_cell, convert_to_embed, convert_to_reference;
HandlerFn execute_batch, execute_query, get_blob;
HandlerFn list_pages, create_page, rename_page, delete_page, move_page, list_folders, create_folder;
HandlerFn get_page_roots, add_page_root, remove_page_root, get_page_tree, get_page_unread_counts;
HandlerFn get_page_unread_cells, mark_page_read;
HandlerFn get_app_data, save_app_data, delete_app_data;
HandlerFn get_root_cells_page;

}  // namespace ulv_server::http
