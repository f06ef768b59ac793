#pragma once
// Reading an identifier column strictly: a value that is not UUID text fails the read.

#include <optional>

#include "server/src/db/connection.hpp"
#include "server/src/result.hpp"
#include "base/uuid.hpp"

namespace ulv_server::queries {

// Text that parses as a UUID; anything else is a conversion error naming the column index.
Result<base::Uuid> uuid_column(const db::Statement& stmt, int index);

}  // namespace ulv_server::queries
