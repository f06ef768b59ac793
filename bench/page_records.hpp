#pragma once
// The 10,000-cell page of the desktop benchmarks: a root with 99 children of 100 cells each.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/api/client.hpp"

namespace ulv_bench {

// Saves the page through `client` in batches of 500, every cell holding `content`, and answers
// the cells' ids root first, each child before its own children.
inline std::vector<base::Uuid> save_hundred_by_hundred_page(const ulvane::api::ApiClient& client,
                                                            const std::string& content) {
  std::vector<ulvane::api::CellRecord> records;
  auto add = [&](std::optional<base::Uuid> parent, std::optional<base::Uuid> previous) {
    ulvane::api::CellRecord r;
    r.id = base::Uuid::generate_v4();
    r.content = content;
    r.parent_id = parent;
    r.previous_sibling_id = previous;
    records.push_back(r);
    return r.id;
  };
  const base::Uuid root = add(std::nullopt, std::nullopt);
  std::optional<base::Uuid> previous_child;
  for (int c = 0; c < 99; ++c) {
    const base::Uuid child = add(root, previous_child);
    previous_child = child;
    std::optional<base::Uuid> previous;
    for (int i = 0; i < 100; ++i) previous = add(child, previous);
  }
  for (std::size_t i = 0; i < records.size(); i += 500) {
    std::vector<ulvane::api::CellRecord> batch(
        records.begin() + static_cast<std::ptrdiff_t>(i),
        records.begin() + static_cast<std::ptrdiff_t>(std::min(records.size(), i + 500)));
    if (!client.save_cell_records(batch)) throw std::runtime_error("cannot save the page");
  }
  std::vector<base::Uuid> ids;
  ids.reserve(records.size());
  for (const auto& r : records) ids.push_back(r.id);
  return ids;
}

}  // namespace ulv_bench
