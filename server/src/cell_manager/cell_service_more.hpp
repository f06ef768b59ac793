#pragma once
// What the cell service's further operations take and return: page roots, searches, query
// cells, batches, pages, folders, application data and image blobs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/src/queries/batch.hpp"
#include "server/src/queries/blobs.hpp"
#include "server/src/queries/cells_convert.hpp"
#include "server/src/queries/cells_delete.hpp"
#include "server/src/queries/page_roots.hpp"
#include "server/src/types/batch.hpp"
#include "server/src/types/search.hpp"

namespace ulv_server::cell_manager {

using queries::Blob;

}  // namespace ulv_server::cell_manager
