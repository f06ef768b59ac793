#pragma once
// The response envelope {success, data, error} of every JSON reply, the reply records with
// an encoding of their own, and the step that turns status + envelope into an HTTP reply.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/src/types/cell.hpp"
#include "server/src/types/search.hpp"
#include "base/json_writer.hpp"
#include "base/uuid.hpp"

namespace ulv_server::types {

// The data of replies that carry nothing: written as null.
struct Unit {
  friend bool operator==(const Unit&, const Unit&) = default;
};

// Counts are not stored: they are written from the lists they count, so they cannot disagree.
struct DeleteRecursiveResponse {
  base::Uuid deleted_id;
  std::vector<base::Uuid> affected_ids;  // count = affected_ids.size()
};

struct ConvertCellResponse {
  base::Uuid original_id;
  base::Uuid new_cell_id;
  std::vector<base::Uuid> affected_ids;
};

struct MoveResponse {
  base::Uuid moved_id;
  std::vector<base::Uuid> affected_ids;
};

struct DeleteResponse {
  bool deleted = false;
};

struct AppDataResponse {
  std::string key;
  nlohmann::ordered_json value;  // any JSON value, written unchanged
};

struct TreeResponse {
  base::Uuid root_id;
  std::vector<CellRecord> cells;  // root first; count = cells.size()
};

struct PageTreeResponse {
  base::Uuid page_id;
  std::vector<TreeResponse> roots;  // total_count = sum of the roots' counts
  std::uint64_t total_count() const;
};

struct RecentCellsResponse {
  std::vector<SearchResultItem> results;  // count = results.size()
};

// A reply object that a handler encoded itself (search results, counts, lists), put into the
// envelope as it stands. The text must be one compact JSON value.
struct RawJson {
  std::string text;
};

void encode_json(base::JsonWriter& w, const Unit&);
void encode_json(base::JsonWriter& w, const RawJson& raw);
void encode_json(base::JsonWriter& w, const nlohmann::ordered_json& value);
void encode_json(base::JsonWriter& w, const base::Uuid& id);
void encode_json(base::JsonWriter& w, const DeleteRecursiveResponse& r);
void encode_json(base::JsonWriter& w, const ConvertCellResponse& r);
void encode_json(base::JsonWriter& w, const MoveResponse& r);
void encode_json(base::JsonWriter& w, const DeleteResponse& r);
void encode_json(base::JsonWriter& w, const AppDataResponse& r);
void encode_json(base::JsonWriter& w, const TreeResponse& r);
void encode_json(base::JsonWriter& w, const PageTreeResponse& r);
void encode_json(base::JsonWriter& w, const RecentCellsResponse& r);

template <typename T>
class ApiResponse {
 public:
  static ApiResponse success(T data) { return ApiResponse(std::move(data)); }
  static ApiResponse error(std::string message) {
    ApiResponse r;
    r.error_ = std::move(message);
    return r;
  }

  bool is_success() const { return data_.has_value(); }
  const std::optional<T>& data() const { return data_; }
  std::optional<T>& data() { return data_; }
  const std::optional<std::string>& error_message() const { return error_; }

 private:
  ApiResponse() = default;
  explicit ApiResponse(T data) : data_(std::move(data)) {}
  std::optional<T> data_;
  std::optional<std::string> error_;
};

template <typename T>
void encode_json(base::JsonWriter& w, const ApiResponse<T>& envelope) {
  w.raw(envelope.is_success() ? R"({"success":true)" : R"({"success":false)");
  if (envelope.data()) {
    w.key("data");
    encode_json(w, *envelope.data());
  }
  if (envelope.error_message()) {
    w.key("error");
    w.string(*envelope.error_message());
  }
  w.end_object();
}

// What the HTTP layer sends: status, content type and body.
struct HttpReply {
  unsigned status = 200;
  std::string content_type;
  std::string body;
};

template <typename T>
HttpReply into_response(unsigned status, ApiResponse<T> envelope) {
  base::JsonWriter w(256);
  encode_json(w, envelope);
  return HttpReply{status, "application/json", w.take()};
}

}  // namespace ulv_server::types
