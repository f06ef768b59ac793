#pragma once
// Sibling order of a group of cells from their previous-sibling links, the order every client
// shows them in.

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/uuid.hpp"

namespace ulv_server::queries {

// Sibling order from (id, previous sibling) pairs given in row order: the chain from the child
// without a previous sibling, then every child the walk did not reach, in row order. When two
// rows name the same previous sibling, the later one takes the place. Returns row indices.
template <typename Row, typename IdOf, typename PreviousOf>
std::vector<std::size_t> chain_order(const std::vector<Row>& rows, IdOf id_of,
                                     PreviousOf previous_of) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t first = kNone;  // the row without a previous sibling
  std::unordered_map<base::Uuid, std::size_t> next_of;
  next_of.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::optional<base::Uuid>& previous = previous_of(rows[i]);
    if (previous) {
      next_of.insert_or_assign(*previous, i);
    } else {
      first = i;
    }
  }

  std::vector<std::size_t> ordered;
  ordered.reserve(rows.size());
  std::vector<bool> placed(rows.size(), false);
  // Every row sits in the map under its own previous sibling only, so the walk cannot revisit
  // a row; the placed check is a second guard.
  for (std::size_t at = first; at != kNone && !placed[at];) {
    placed[at] = true;
    ordered.push_back(at);
    auto next = next_of.find(id_of(rows[at]));
    at = next == next_of.end() ? kNone : next->second;
  }
  if (ordered.size() < rows.size()) {
    // Ids are unique in the table, so a row left out is a distinct cell.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!placed[i]) ordered.push_back(i);
    }
  }
  return ordered;
}

}  // namespace ulv_server::queries
