// Query strings and JSON bodies into records; a refusal becomes the plain-text answer the
// handler returns without running.

#include "server/src/http/handler_support.hpp"
#include "server/src/http/handlers_internal.hpp"

namespace ulv_server::http {

namespace {

// Turns a parser's result into one of the two alternatives of Decoded: the record on success, a
// plain-text Reply on failure. Every query decoder below goes through it, so they all refuse with
// the same status and differ only in the message.
template <typename T>
Decoded<T> from_query(Result<T> parsed) {
  if (!parsed.ok())
    return text_reply(static_cast<Status>(types::kQueryRejectionStatus), parsed.error());
  // The cast to an rvalue lets value() give up the record instead of copying it.
  return std::move(parsed).value();
}

// T can't be deduced from the argument, so each caller names its record type. Unlike from_query,
// the status of a refusal comes from the decoding error, so different faults in a body can answer
// differently.
template <typename T>
Decoded<T> from_body(const RequestContext& ctx) {
  // Stays empty when the header is absent, which lets decode_body tell a missing content type from
  // an empty one. The view points into the request and is used only during this call.
  std::optional<std::string_view> content_type;
  auto it = ctx.request.find(beast_http::field::content_type);
  if (it != ctx.request.end()) content_type = it->value();
  auto decoded = types::decode_body<T>(content_type, ctx.request.body());
  if (!decoded.ok())
    return text_reply(static_cast<Status>(decoded.error().status()), decoded.error().message);
  return std::move(decoded.value());
}

}  // namespace

// The parser gets the whole request target, path included, and has to find the query part itself.
// The other query decoders do the same.
Decoded<types::FormatQuery> format_query(const RequestContext& ctx) {
  return from_query(types::parse_format_query(ctx.request.target()));
}
Decoded<types::ListCellsQuery> list_cells_query(const RequestContext& ctx) {
  return from_query(types::parse_list_cells_query(ctx.request.target()));
}
Decoded<types::SearchQuery> search_query(const RequestContext& ctx) {
  return from_query(types::parse_search_query(ctx.request.target()));
}
Decoded<types::RecentQuery> recent_query(const RequestContext& ctx) {
  return from_query(types::parse_recent_query(ctx.request.target()));
}

Decoded<types::RootCellsPageQuery> root_cells_page_query(const RequestContext& ctx) {
  return from_query(types::parse_root_cells_page_query(ctx.request.target()));
}

// The body decoders differ only in the record they name; reading the header, decoding and refusing
// are all in from_body. A new request type needs a line like these and its declaration in the
// internal header.
Decoded<types::CreateCellRequest> create_cell_body(const RequestContext& c) { return from_body<types::CreateCellRequest>(c); }
Decoded<types::SaveCellsRequest> save_cells_body(const RequestContext& c) { return from_body<types::SaveCellsRequest>(c); }
Decoded<types::UpdateCellRequest> update_cell_body(const RequestContext& c) { return from_body<types::UpdateCellRequest>(c); }
Decoded<types::UpdateCellPropertiesRequest> update_properties_body(const RequestContext& c) {
  return from_body<types::UpdateCellPropertiesRequest>(c);
}
Decoded<types::MoveCellRequest> move_cell_body(const RequestContext& c) { return from_body<types::MoveCellRequest>(c); }
Decoded<types::BatchRequest> batch_body(const RequestContext& c) { return from_body<types::BatchRequest>(c); }
Decoded<types::ExecuteQueryRequest> execute_query_body(const RequestContext& c) { return from_body<types::ExecuteQueryRequest>(c); }
Decoded<types::CreatePageRequest> create_page_body(const RequestContext& c) { return from_body<types::CreatePageRequest>(c); }
Decoded<types::RenamePageRequest> rename_page_body(const RequestContext& c) { return from_body<types::RenamePageRequest>(c); }
Decoded<types::MovePageRequest> move_page_body(const RequestContext& c) { return from_body<types::MovePageRequest>(c); }
Decoded<types::CreateFolderRequest> create_folder_body(const RequestContext& c) { return from_body<types::CreateFolderRequest>(c); }
Decoded<types::AddPageRootRequest> add_page_root_body(const RequestContext& c) { return from_body<types::AddPageRootRequest>(c); }
Decoded<types::AppDataRequest> app_data_body(const RequestContext& c) { return from_body<types::AppDataRequest>(c); }

}  // namespace ulv_server::http
