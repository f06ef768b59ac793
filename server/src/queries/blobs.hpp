#pragma once
// Image blobs as the desktop client's blob store keeps them. The desktop creates their table
// when it first stores one, so the server may find none.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "server/src/db/connection.hpp"
#include "server/src/result.hpp"

namespace ulv_server::queries {

struct Blob {
  std::vector<std::byte> data;
  std::string mime_type;
};

// The bytes and media type of a blob; none when no row has the id, or there is no blob table.
Result<std::optional<Blob>> get_blob(db::Connection& conn, const base::Uuid& id);

}  // namespace ulv_server::queries
