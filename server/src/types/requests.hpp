#pragma once
// Bodies of the API's writing endpoints, and the one decoding step every JSON body goes
// through: content type, size limit, strict JSON, then the record (object form, or an array
// of the field values by position). Failures are classified by the HTTP status they get.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/src/types/cell.hpp"
#include "server/src/types/properties.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/uuid.hpp"

namespace ulv_server::types {

struct CreateCellRequest {  // POST /api/v1/cells
  std::string content;
  std::optional<base::Uuid> parent_id;
  std::optional<base::Uuid> previous_sibling_id;
  std::optional<std::string> creator;
  friend bool operator==(const CreateCellRequest&, const CreateCellRequest&) = default;
};

struct CreateFolderRequest {  // POST /api/v1/folders
  std::string name;
  std::optional<base::Uuid> parent_id;
  friend bool operator==(const CreateFolderRequest&, const CreateFolderRequest&) = default;
};

struct RenamePageRequest {  // PATCH /api/v1/pages/:id
  std::string title;
  friend bool operator==(const RenamePageRequest&, const RenamePageRequest&) = default;
};

struct ExecuteQueryRequest {  // POST /api/v1/query/execute
  std::string sql;
  friend bool operator==(const ExecuteQueryRequest&, const ExecuteQueryRequest&) = default;
};

struct MoveCellRequest {  // PATCH /api/v1/cells/:id/move
  std::optional<base::Uuid> parent_id;
  std::optional<base::Uuid> previous_sibling_id;
  friend bool operator==(const MoveCellRequest&, const MoveCellRequest&) = default;
};

struct AppDataRequest {          // PUT /api/v1/app-data/:key
  nlohmann::ordered_json value;  // any JSON value, null included
  friend bool operator==(const AppDataRequest&, const AppDataRequest&) = default;
};

struct SaveCellsRequest {  // POST /api/v1/cells/save
  std::vector<CellRecord> cells;
  friend bool operator==(const SaveCellsRequest&, const SaveCellsRequest&) = default;
};

struct UpdateCellRequest {  // PUT /api/v1/cells/:id
  std::string content;
  friend bool operator==(const UpdateCellRequest&, const UpdateCellRequest&) = default;
};

struct CreatePageRequest {  // POST /api/v1/pages
  std::string title;
  std::optional<base::Uuid> folder_id;
  friend bool operator==(const CreatePageRequest&, const CreatePageRequest&) = default;
};

struct MovePageRequest {  // PATCH /api/v1/pages/:id/move
  std::optional<base::Uuid> folder_id;
  friend bool operator==(const MovePageRequest&, const MovePageRequest&) = default;
};

struct AddPageRootRequest {  // POST /api/v1/pages/:id/roots
  base::Uuid root_cell_id;
  friend bool operator==(const AddPageRootRequest&, const AddPageRootRequest&) = default;
};

struct UpdateCellPropertiesRequest {             // PATCH /api/v1/cells/:id/properties
  std::optional<std::vector<std::string>> tags;  // [] is "no tags", absent is "unchanged"
  std::optional<Properties> properties;
  friend bool operator==(const UpdateCellPropertiesRequest&,
                         const UpdateCellPropertiesRequest&) = default;
};

#define ULV_REQUEST_CODEC(T)                     \
  void decode_json(base::JsonReader& r, T& out); \
  void encode_json(base::JsonWriter& w, const T& in);
ULV_REQUEST_CODEC(CreateCellRequest)
ULV_REQUEST_CODEC(CreateFolderRequest)
ULV_REQUEST_CODEC(RenamePageRequest)
ULV_REQUEST_CODEC(ExecuteQueryRequest)
ULV_REQUEST_CODEC(MoveCellRequest)
ULV_REQUEST_CODEC(AppDataRequest)
ULV_REQUEST_CODEC(SaveCellsRequest)
ULV_REQUEST_CODEC(UpdateCellRequest)
ULV_REQUEST_CODEC(CreatePageRequest)
ULV_REQUEST_CODEC(MovePageRequest)
ULV_REQUEST_CODEC(AddPageRootRequest)
ULV_REQUEST_CODEC(UpdateCellPropertiesRequest)
#undef ULV_REQUEST_CODEC

// ---- body decoding ----

inline constexpr std::size_t kMaxBodyBytes = 2'097'152;

enum class BodyErrorKind {
  MissingJsonContentType,  // 415
  PayloadTooLarge,         // 413
  BodyUnreadable,          // 400: the connection failed while the body was read
  Syntax,                  // 400: not one well-formed JSON value (or too deep, or surplus elements)
  Data,                    // 422: well-formed JSON that does not fit the record
};

struct BodyError {
  BodyErrorKind kind;
  std::string message;  // the plain-text reply body

  unsigned status() const;
};

BodyError missing_json_content_type();
BodyError payload_too_large();
BodyError body_unreadable(std::string_view reason);

// application/json or application/<anything>+json, any case, parameters allowed.
bool is_json_content_type(std::optional<std::string_view> content_type);

template <typename T>
class BodyResult {
 public:
  BodyResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  BodyResult(BodyError error) : v_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  T& operator*() { return value(); }
  const BodyError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, BodyError> v_;
};

// Checks the content type (nullopt: no Content-Type header) and the size, then decodes the
// whole body into T. T is any request record above or BatchRequest.
BodyError classify(const base::JsonError& e);

template <typename T>
BodyResult<T> decode_body(std::optional<std::string_view> content_type, std::string_view body) {
  if (!is_json_content_type(content_type)) return missing_json_content_type();
  if (body.size() > kMaxBodyBytes) return payload_too_large();
  try {
    base::JsonReader reader(body);
    T value{};
    decode_json(reader, value);
    reader.finish();
    return value;
  } catch (const base::JsonError& e) {
    return classify(e);
  }
}

}  // namespace ulv_server::types
