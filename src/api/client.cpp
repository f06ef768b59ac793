/*
 * Talks to the HTTP API server and turns its JSON answers into typed results. Public methods build
 * a Call with method, URL and optional body; most hand it to call together with a reader, and call
 * sends it through exchange, parses the JSON, opens the envelope and returns the data if there was
 * any. Exchange alone deals with timeouts and HTTP status, so a transport failure, a refused
 * status, a bad body and a failed envelope all reach the caller as an error Result. Methods then
 * decide what a success without data means: an empty list, zero, false or an error.
 */
#include "src/api/client.hpp"

#include <fmt/format.h>

#include "src/api/sse_stream.hpp"
#include "src/api/url.hpp"

namespace ulvane::api {

namespace {

// Set separately for the head and the body of each ordinary request; the health check has its own
// much shorter limit, so probing for a server does not hold up the caller.
constexpr std::chrono::milliseconds kRequestTimeout{3000};
constexpr std::chrono::milliseconds kHealthTimeout{100};

std::string decode_error(std::string_view cause) {
  return fmt::format("error decoding response body: {}", cause);
}

// Indent -1 puts everything on one line and non-ASCII text stays as UTF-8. The replace handler
// matters: with the default one, dump throws on invalid UTF-8, and that exception would escape
// methods that report errors through Result.
std::string compact(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The server answers each error kind with its own status; other statuses carry no kind.
base::ErrorKind kind_of_status(long status) {
  switch (status) {
    case 400:
      return base::ErrorKind::invalid;
    case 404:
      return base::ErrorKind::not_found;
    case 409:
      return base::ErrorKind::conflict;
    case 503:
      return base::ErrorKind::unavailable;
    default:
      return base::ErrorKind::other;
  }
}

// A success envelope without its data member.
base::Error no_data() {
  // For calls whose answer has no sensible empty form, such as the ids of a conversion.
  return base::fail("No data in response");
}

}  // namespace

// Shares its kind with a 503 answer, so callers can treat having no client and an unavailable
// server alike.
base::Error no_api_client() {
  return base::fail(base::ErrorKind::unavailable, "API client not available");
}

// One request, plus how exchange should treat its answer.
struct ApiClient::Call {
  Call(std::string m, std::string u, std::optional<std::string> b = std::nullopt,
       bool absent = false)
      : method(std::move(m)), url(std::move(u)), body(std::move(b)), absent_on_404(absent) {}
  std::string method;
  std::string url;
  std::optional<std::string> body;
  // Makes a 404 an empty result instead of an error, for lookups where not found is a normal
  // outcome.
  bool absent_on_404 = false;
  bool skip_body_on_success = false;  // calls that need no answer
};

Result<ApiClient> ApiClient::create(std::string_view base_url) {
  auto client = HttpClient::create(HttpSettings{std::chrono::milliseconds(2000)});
  if (!client) return std::move(client).take_error();
  // Paths are appended starting with a slash, so one left at the end of the base would double it.
  return ApiClient(trim_trailing_slashes(base_url), std::move(*client));
}

// The HTTP client is not shared: a copy gets its own through fresh_copy. A source without one
// gives a copy without one, and such an object must not be used for requests, since they
// dereference client_ unchecked.
ApiClient::ApiClient(const ApiClient& other)
    : base_url_(other.base_url_), client_(other.client_ ? other.client_->fresh_copy() : nullptr) {}

ApiClient& ApiClient::operator=(const ApiClient& other) {
  // The copy is finished before this object changes, and self-assignment is skipped so that it
  // keeps its present client.
  if (this != &other) *this = ApiClient(other);
  return *this;
}

// True as soon as a response head arrives in time, whatever its status: a 500 still proves that
// something is listening.
bool ApiClient::is_server_running() const {
  HttpRequest request;
  request.url = fmt::format("{}/api/health", base_url_);
  request.head_timeout = kHealthTimeout;
  request.on_head = [](long) { return false; };  // any answer will do; the body is not read
  return client_->send(request).ok();
}

// Returns an empty optional only for a 404 that the call allows; otherwise a 2xx response or an
// error. A response may still carry a body_error, which callers that need the body must check.
Result<std::optional<HttpResponse>> ApiClient::exchange(const Call& call) const {
  HttpRequest request;
  request.method = call.method;
  request.url = call.url;
  request.json_body = call.body;
  request.head_timeout = kRequestTimeout;
  request.body_timeout = kRequestTimeout;
  // Decides from the status alone whether to read the body. The lambda holds call by reference,
  // which is fine because send is finished with before exchange returns.
  request.on_head = [&call](long status) {
    if (call.absent_on_404 && status == 404) return false;
    if (call.skip_body_on_success && status >= 200 && status <= 299) return false;
    return true;
  };
  auto response = client_->send(request);
  if (!response) return std::move(response).take_error();
  // Has to come before the general status check, which would turn this 404 into a not_found error.
  if (call.absent_on_404 && response->status == 404) return std::optional<HttpResponse>();
  if (response->status < 200 || response->status > 299) {
    // An unreadable error body still gives the status: the text after it is then empty.
    std::string body = response->body_error ? std::string() : utf8_lossy(response->body);
    // The kind lets callers tell a missing cell or a refused state change from other failures.
    return base::fail(kind_of_status(response->status), "API error {}: {}",
                      status_text(response->status), body);
  }
  return std::optional<HttpResponse>(std::move(*response));
}

// T is deduced from the reader, so the function passed in fixes the result type. The outer Result
// tells whether the exchange worked; the inner optional is empty for an allowed 404 or a success
// without data.
template <typename T>
Result<std::optional<T>> ApiClient::call(const Call& call, T (*reader)(const Json&)) const {
  auto response = exchange(call);
  if (!response) return std::move(response).take_error();
  if (!*response) return std::optional<T>();
  const HttpResponse& http = **response;
  // The head may arrive with a good status and the body still fail, so this is checked before any
  // parsing.
  if (http.body_error) return base::fail(decode_error(*http.body_error));
  auto json = parse_json(http.body);
  if (!json) return base::fail(decode_error(json.error()));
  ApiResponse<T> envelope;
  // Readers report a wrong shape by throwing DecodeError; it is caught here so that callers see
  // only a Result.
  try {
    envelope = read::envelope(*json, reader);
  } catch (const DecodeError& e) {
    return base::fail(decode_error(e.what()));
  }
  // A 2xx status is not enough: the envelope can still report failure, and its text then becomes
  // the error. No kind is derived here, as the status says nothing useful.
  if (!envelope.success) {
    return base::fail("API error: {}", envelope.error.value_or(""));
  }
  return std::move(envelope.data);
}

// Cells

Result<std::optional<CellRecord>> ApiClient::get_cell(const Uuid& id) const {
  // The final true lets a 404 through as an empty optional, so a missing cell is not an error.
  return call(
      Call{"GET", fmt::format("{}/api/v1/cells/{}", base_url_, id.to_string()), std::nullopt, true},
      read::cell_record);
}

Result<std::vector<CellRecord>> ApiClient::get_tree(const Uuid& id) const {
  auto data = call(Call{"GET", fmt::format("{}/api/v1/cells/{}/tree", base_url_, id.to_string())},
                   read::tree_response);
  if (!data) return std::move(data).take_error();
  // Two tests with different meanings: !data above asks whether the call failed, *data asks
  // whether it brought any data. The same pair recurs in the methods below.
  return *data ? std::move((*data)->cells) : std::vector<CellRecord>();
}

Result<std::vector<Uuid>> ApiClient::find_children(const Uuid& id) const {
  auto data =
      call(Call{"GET", fmt::format("{}/api/v1/cells/{}/children", base_url_, id.to_string())},
           read::children_response);
  if (!data) return std::move(data).take_error();
  return *data ? std::move((*data)->children) : std::vector<Uuid>();
}

Result<CellStatsResponse> ApiClient::get_cell_stats(const Uuid& id) const {
  auto data = call(Call{"GET", fmt::format("{}/api/v1/cells/{}/stats", base_url_, id.to_string())},
                   read::cell_stats);
  if (!data) return std::move(data).take_error();
  // Without data the caller gets a default-constructed record, which looks the same as one the
  // server sent with those values.
  return data->value_or(CellStatsResponse{});
}

Result<void> ApiClient::mark_cell_read(const Uuid& id) const {
  Call c{"POST", fmt::format("{}/api/v1/cells/{}/read", base_url_, id.to_string())};
  // A success is settled by its status and the body is not read. An error body still is, so that
  // the message can include it. This is why exchange is used directly instead of call.
  c.skip_body_on_success = true;
  auto response = exchange(c);
  if (!response) return std::move(response).take_error();
  return {};
}

Result<std::uint64_t> ApiClient::save_cell_records(const std::vector<CellRecord>& cells) const {
  // Starting from an explicit array makes an empty input go out as [] and not as null.
  Json list = Json::array();
  for (const CellRecord& cell : cells) list.push_back(to_json(cell));
  Json body = Json::object();
  body["cells"] = std::move(list);
  auto data = call(Call{"POST", fmt::format("{}/api/v1/cells/save", base_url_), compact(body)},
                   read::save_response);
  if (!data) return std::move(data).take_error();
  // The number is the server's own count, or 0 if it sent none, so compare it with cells.size()
  // before assuming that everything was stored.
  return *data ? (*data)->saved_count : 0;
}

Result<std::vector<Uuid>> ApiClient::move_cell(
    const Uuid& id, const std::optional<Uuid>& parent_id,
    const std::optional<Uuid>& previous_sibling_id) const {
  Json body = Json::object();
  // Both members are always sent, with null for an absent id, so the body states the full target
  // position and not just a change to part of it.
  body["parent_id"] = parent_id ? Json(parent_id->to_string()) : Json(nullptr);
  body["previous_sibling_id"] =
      previous_sibling_id ? Json(previous_sibling_id->to_string()) : Json(nullptr);
  auto data = call(Call{"PATCH", fmt::format("{}/api/v1/cells/{}/move", base_url_, id.to_string()),
                        compact(body)},
                   read::move_response);
  if (!data) return std::move(data).take_error();
  return *data ? std::move((*data)->affected_ids) : std::vector<Uuid>();
}

Result<std::vector<Uuid>> ApiClient::delete_cell_recursive(const Uuid& id) const {
  auto data =
      call(Call{"DELETE", fmt::format("{}/api/v1/cells/{}/recursive", base_url_, id.to_string())},
           read::delete_recursive_response);
  if (!data) return std::move(data).take_error();
  return *data ? std::move((*data)->affected_ids) : std::vector<Uuid>();
}

Result<std::vector<Uuid>> ApiClient::delete_cell_and_update_siblings(const Uuid& id) const {
  auto data = call(
      Call{"DELETE", fmt::format("{}/api/v1/cells/{}/with-siblings", base_url_, id.to_string())},
      read::delete_with_siblings_response);
  if (!data) return std::move(data).take_error();
  return *data ? std::move((*data)->affected_ids) : std::vector<Uuid>();
}

Result<std::vector<Uuid>> ApiClient::restore_cell_recursive(const Uuid& id) const {
  // The answer is read with the same reader as a recursive delete, so its affected_ids are the
  // cells involved in the restore.
  auto data =
      call(Call{"POST", fmt::format("{}/api/v1/cells/{}/restore", base_url_, id.to_string())},
           read::delete_recursive_response);
  if (!data) return std::move(data).take_error();
  return *data ? std::move((*data)->affected_ids) : std::vector<Uuid>();
}

Result<ConvertCellResponse> ApiClient::convert_to_embed(const Uuid& id) const {
  auto data = call(
      Call{"POST", fmt::format("{}/api/v1/cells/{}/convert-to-embed", base_url_, id.to_string())},
      read::convert_cell_response);
  if (!data) return std::move(data).take_error();
  // A default-built answer would hold ids that belong to no conversion, so missing data is an
  // error here, unlike in the list methods.
  if (!*data) return no_data();
  return std::move(**data);
}

Result<ConvertCellResponse> ApiClient::convert_to_reference(const Uuid& id) const {
  auto data = call(Call{"POST", fmt::format("{}/api/v1/cells/{}/convert-to-reference", base_url_,
                                            id.to_string())},
                   read::convert_cell_response);
  if (!data) return std::move(data).take_error();
  if (!*data) return no_data();
  return std::move(**data);
}

// Search and queries

Result<std::vector<SearchResultItem>> ApiClient::search_with_type(std::string_view text,
                                                                  std::string_view search_type,
                                                                  std::size_t limit) const {
  auto data =
      call(Call{"GET", fmt::format("{}/api/v1/search?q={}&search_type={}&limit={}", base_url_,
                                   percent_encode(text), percent_encode(search_type), limit)},
           read::smart_search_response);
  if (!data) return std::move(data).take_error();
  return *data ? std::move((*data)->results) : std::vector<SearchResultItem>();
}

Result<std::vector<SearchResultItem>> ApiClient::search_with_breadcrumb(
    std::string_view text, std::string_view search_type, std::size_t limit) const {
  auto data = call(
      Call{"GET", fmt::format("{}/api/v1/search?q={}&search_type={}&limit={}&breadcrumb=true",
                              base_url_, percent_encode(text), percent_encode(search_type), limit)},
      read::smart_search_response);
  if (!data) return std::move(data).take_error();
  return *data ? std::move((*data)->results) : std::vector<SearchResultItem>();
}

Result<std::vector<SearchResultItem>> ApiClient::get_recent_cells_with_breadcrumb(
    std::size_t limit) const {
  auto data = call(
      Call{"GET", fmt::format("{}/api/v1/cells/recent?limit={}&breadcrumb=true", base_url_, limit)},
      read::recent_cells_response);
  if (!data) return std::move(data).take_error();
  return *data ? std::move((*data)->results) : std::vector<SearchResultItem>();
}

Result<std::vector<Uuid>> ApiClient::execute_query_sql(std::string_view sql) const {
  Json body = Json::object();
  // The statement travels as a JSON string in the body, so quotes and line breaks in it are
  // escaped by the dump.
  body["sql"] = std::string(sql);
  auto data = call(Call{"POST", fmt::format("{}/api/v1/query/execute", base_url_), compact(body)},
                   read::execute_query_response);
  if (!data) return std::move(data).take_error();
  return *data ? std::move((*data)->result_ids) : std::vector<Uuid>();
}

// Application data and page roots

Result<std::optional<Json>> ApiClient::get_app_data(std::string_view key) const {
  // The key is one path segment; unencoded, a slash or question mark in it would change which
  // route is called.
  Call c{"GET", fmt::format("{}/api/v1/app-data/{}", base_url_, percent_encode(key))};
  c.absent_on_404 = true;
  auto data = call(c, read::app_data_response);
  if (!data) return std::move(data).take_error();
  // Covers both a 404 and a success without data, so callers cannot tell the two apart.
  if (!*data) return std::optional<Json>();
  return std::optional<Json>(std::move((*data)->value));
}

Result<void> ApiClient::save_app_data(std::string_view key, const Json& value) const {
  Json body = Json::object();
  body["value"] = value;
  // The data itself is not used, but the envelope is still opened, so a failure reported with a
  // 2xx status is not lost.
  auto data = call(Call{"PUT", fmt::format("{}/api/v1/app-data/{}", base_url_, percent_encode(key)),
                        compact(body)},
                   read::any);
  if (!data) return std::move(data).take_error();
  return {};
}

Result<bool> ApiClient::delete_app_data(std::string_view key) const {
  auto data =
      call(Call{"DELETE", fmt::format("{}/api/v1/app-data/{}", base_url_, percent_encode(key))},
           read::delete_response);
  if (!data) return std::move(data).take_error();
  // False means the server did not report a deletion; a failed request comes back as an error
  // instead.
  return *data ? (*data)->deleted : false;
}

Result<void> ApiClient::add_page_root(const Uuid& page_id, const Uuid& root_cell_id) const {
  Json body = Json::object();
  // The page goes in the path and the cell in the body, whereas removal puts both in the path.
  body["root_cell_id"] = root_cell_id.to_string();
  auto data =
      call(Call{"POST", fmt::format("{}/api/v1/pages/{}/roots", base_url_, page_id.to_string()),
                compact(body)},
           read::nothing);
  if (!data) return std::move(data).take_error();
  return {};
}

Result<bool> ApiClient::remove_page_root(const Uuid& page_id, const Uuid& root_cell_id) const {
  auto data = call(Call{"DELETE", fmt::format("{}/api/v1/pages/{}/roots/{}", base_url_,
                                              page_id.to_string(), root_cell_id.to_string())},
                   read::boolean);
  if (!data) return std::move(data).take_error();
  // A success without data counts as nothing removed.
  return data->value_or(false);
}

}  // namespace ulvane::api
