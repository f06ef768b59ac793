#include "server/src/queries/blobs.hpp"

namespace ulv_server::queries {

Result<std::optional<Blob>> get_blob(db::Connection& conn, const base::Uuid& id) {
  auto stmt = conn.prepare("SELECT data, mime_type FROM blobs WHERE id = ?1");
  if (!stmt.ok()) {
    // A failed prepare has re-read a schema that changed underneath, so the table check is
    // current: a missing table holds no blob.
    if (!conn.has_table("blobs")) return std::optional<Blob>();
    return std::move(stmt).take_error();
  }
  ULV_TRY(stmt->bind(1, id.to_string()));
  auto has_row = stmt->step();
  ULV_TRY(has_row);
  if (!*has_row) return std::optional<Blob>();
  auto data = stmt->blob(0);
  ULV_TRY(data);
  auto mime_type = stmt->text(1);
  ULV_TRY(mime_type);
  return std::optional<Blob>(Blob{std::move(*data), std::move(*mime_type)});
}

}  // namespace ulv_server::queries
