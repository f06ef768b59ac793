/*
 * Stores JSON values as text in the app_data table, one row per key, dumping them on save and
 * parsing them on read.
 */
#include "server/src/queries/app_data.hpp"

#include "server/src/queries/common.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

namespace ulv_server::queries {

Result<std::optional<nlohmann::ordered_json>> get_app_data(db::Connection& conn,
                                                           const std::string& key) {
  auto stmt = conn.prepare("SELECT value FROM app_data WHERE key = ?1");
  ULV_TRY(stmt);
  ULV_TRY(stmt->bind_all(key));
  auto row = stmt->step();
  ULV_TRY(row);
  // No row is a success with an empty optional; a stored text that does not parse is an error
  // instead.
  if (!*row) return std::optional<nlohmann::ordered_json>();
  auto text = stmt->text(0);
  ULV_TRY(text);
  auto value = base::parse_json_keeping_big_integers(*text);
  ULV_TRY(value);
  return std::optional<nlohmann::ordered_json>(std::move(value).value());
}

Result<void> save_app_data(db::Connection& conn, const std::string& key,
                           const nlohmann::ordered_json& value) {
  std::string text = base::dump_json(value);
  std::string now = now_text();
  // On insert both timestamps get the same `now`. On conflict created_at is left out of the SET
  // list, which is what preserves the first one.
  ULV_TRY(conn.execute(
      "INSERT INTO app_data (key, value, created_at, updated_at) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      key, text, now, now));
  return {};
}

Result<bool> delete_app_data(db::Connection& conn, const std::string& key) {
  auto removed = conn.execute("DELETE FROM app_data WHERE key = ?1", key);
  ULV_TRY(removed);
  // The deleted row count tells a removed key from an absent one.
  return *removed > 0;
}

}  // namespace ulv_server::queries
