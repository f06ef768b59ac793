#pragma once
// The breadcrumb line shown under a search hit.

#include <cstddef>
#include <string>

#include "src/api/records.hpp"

namespace ulvane::backend {

// The first `max_items` ancestors, trimmed, each cut to `max_chars` characters (ending "..")
// and joined by " > "; "..." follows when there were more.
std::string breadcrumb_display(const api::SearchResultItem& item, std::size_t max_items,
                               std::size_t max_chars);

}  // namespace ulvane::backend
