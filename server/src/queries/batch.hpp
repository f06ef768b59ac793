#pragma once
// Running the steps of a batch request as one all-or-nothing unit, with "$N" references by
// which a step names the cell that an earlier step produced.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/src/db/connection.hpp"
#include "server/src/types/batch.hpp"
#include "server/src/result.hpp"
#include "base/uuid.hpp"

namespace ulv_server::queries {

struct BatchOpResult {
  size_t index = 0;
  std::string op;  // create, update, move, todo, detach, delete, restore
  base::Uuid id;
  std::optional<base::Uuid> parent_id;
  std::vector<base::Uuid> affected_ids;

  friend bool operator==(const BatchOpResult&, const BatchOpResult&) = default;
};

// Resolves one id text of step `step`: "$N" (or "$+N") names the result of an earlier step,
// anything else must be a UUID. `field` names the field in error messages.
Result<base::Uuid> resolve_batch_ref(std::string_view text,
                                     const std::vector<BatchOpResult>& results, size_t completed,
                                     std::string_view field, size_t step);

// Runs every step inside one immediate transaction; the first failing step rolls all of them
// back and fails the batch with "batch operation [i] failed: <the step's error>".
Result<std::vector<BatchOpResult>> execute_batch(
    db::Connection& conn, const std::vector<types::BatchOperation>& operations,
    const std::optional<std::string>& creator);

}  // namespace ulv_server::queries
