#pragma once
// ApiClient: the desktop's blocking client of the server's JSON API, one method per endpoint
// it uses. Calls neither log nor retry; the caller decides what a failure means.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/api/http_client.hpp"
#include "src/api/records.hpp"

namespace ulvane::api {

// The failure of work that needs the server while no client is held ("API client not
// available"): unavailable, as the client may come with the next start of the server.
base::Error no_api_client();

class ApiClient {
 public:
  // Builds the HTTP client (connect timeout 2 s, request timeout 3 s) and keeps the base URL
  // without trailing "/". The URL itself is only checked by the first call.
  static Result<ApiClient> create(std::string_view base_url);

  // A copy talks to the same server over a connection of its own: a call on one copy (say, on
  // a search thread) never holds up a call on another.
  ApiClient(const ApiClient& other);
  ApiClient& operator=(const ApiClient& other);
  ApiClient(ApiClient&&) noexcept = default;
  ApiClient& operator=(ApiClient&&) noexcept = default;

  const std::string& base_url() const { return base_url_; }

  // True as soon as any HTTP answer to GET /api/health arrives within 100 ms, whatever its
  // status; false on every failure.
  bool is_server_running() const;

  // Cells.
  Result<std::optional<CellRecord>> get_cell(const Uuid& id) const;  // 404: absent
  Result<std::vector<CellRecord>> get_tree(const Uuid& id) const;
  Result<std::vector<Uuid>> find_children(const Uuid& id) const;
  Result<CellStatsResponse> get_cell_stats(const Uuid& id) const;
  Result<void> mark_cell_read(const Uuid& id) const;
  Result<std::uint64_t> save_cell_records(const std::vector<CellRecord>& cells) const;
  Result<std::vector<Uuid>> move_cell(const Uuid& id, const std::optional<Uuid>& parent_id,
                                      const std::optional<Uuid>& previous_sibling_id) const;
  Result<std::vector<Uuid>> delete_cell_recursive(const Uuid& id) const;
  Result<std::vector<Uuid>> delete_cell_and_update_siblings(const Uuid& id) const;
  // Brings a deleted cell and its deleted descendants back into the old place; the restored
  // ids. A live cell fails with kind conflict, an unknown one with kind not_found.
  Result<std::vector<Uuid>> restore_cell_recursive(const Uuid& id) const;
  Result<ConvertCellResponse> convert_to_embed(const Uuid& id) const;
  Result<ConvertCellResponse> convert_to_reference(const Uuid& id) const;

  // Search and queries.
  Result<std::vector<SearchResultItem>> search_with_type(std::string_view text,
                                                         std::string_view search_type,
                                                         std::size_t limit) const;
  Result<std::vector<SearchResultItem>> search_with_breadcrumb(std::string_view text,
                                                               std::string_view search_type,
                                                               std::size_t limit) const;
  Result<std::vector<SearchResultItem>> get_recent_cells_with_breadcrumb(std::size_t limit) const;
  Result<std::vector<Uuid>> execute_query_sql(std::string_view sql) const;

  // Application data and page roots.
  Result<std::optional<Json>> get_app_data(std::string_view key) const;  // 404: absent
  Result<void> save_app_data(std::string_view key, const Json& value) const;
  Result<bool> delete_app_data(std::string_view key) const;
  Result<void> add_page_root(const Uuid& page_id, const Uuid& root_cell_id) const;
  Result<bool> remove_page_root(const Uuid& page_id, const Uuid& root_cell_id) const;

 private:
  struct Call;
  ApiClient(std::string base_url, std::shared_ptr<HttpClient> client)
      : base_url_(std::move(base_url)), client_(std::move(client)) {}

  // Steps shared by every call up to the status check; the body text of a 2xx answer, or
  // nothing for a 404 the call treats as absent.
  Result<std::optional<HttpResponse>> exchange(const Call& call) const;
  // The whole frame: exchange, envelope, refusal; the decoded data member, if any.
  template <typename T>
  Result<std::optional<T>> call(const Call& call, T (*reader)(const Json&)) const;

  std::string base_url_;
  std::shared_ptr<HttpClient> client_;  // never shared between copies
};

}  // namespace ulvane::api
