#pragma once
// What the cell service's further operations take and return: page roots, searches, query
// cells, batches, pages, folders, application data and image blobs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/src/queries/batch.hpp"
#include "server/src/queries/cells_convert.hpp"
#include "server/src/queries/cells_delete.hpp"
#include "server/src/queries/page_roots.hpp"
#include "server/src/types/batch.hpp"
#include "server/src/types/search.hpp"

namespace ulv_server::cell_manager {

// An image blob as the desktop client's blob store keeps it.
struct Blob {
  std::vector<std::byte> data;
  std::string mime_type;
};

}  // namespace ulv_server::cell_manager
