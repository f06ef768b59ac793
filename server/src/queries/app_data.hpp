#pragma once
// A small key/value store of JSON values for application state (window state and the like).

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "server/src/db/connection.hpp"
#include "server/src/result.hpp"

namespace ulv_server::queries {

// The stored value (a stored null is a present value), or absent when the key has no row.
Result<std::optional<nlohmann::ordered_json>> get_app_data(db::Connection& conn,
                                                           const std::string& key);
// Replaces the key's value whole; the key keeps its first created_at.
Result<void> save_app_data(db::Connection& conn, const std::string& key,
                           const nlohmann::ordered_json& value);
// Removes the row; true when there was one.
Result<bool> delete_app_data(db::Connection& conn, const std::string& key);

}  // namespace ulv_server::queries
