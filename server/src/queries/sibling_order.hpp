#pragma once
// Sibling order of a group of cells from their previous-sibling links, the order every client
// shows them in.

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "base/uuid.hpp"

namespace ulv_server::queries {

// Row indices by id, in one flat table (open addressing): the top level can hold a hundred
// thousand cells, each looked up twice, and a node per entry would cost more than the walk.
class RowIndexById {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  explicit RowIndexById(std::size_t count) {
    std::size_t size = 16;
    while (size < 2 * count) size *= 2;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
  }
  void insert_or_assign(const base::Uuid& id, std::size_t row) {
    Slot& s = slot(id);
    s.id = id;
    s.row = row;
  }
  std::size_t find(const base::Uuid& id) const {
    return const_cast<RowIndexById*>(this)->slot(id).row;
  }

 private:
  struct Slot {
    base::Uuid id;
    std::size_t row = kNone;
  };
  // The slot holding `id`, or the empty one where it belongs.
  Slot& slot(const base::Uuid& id) {
    std::size_t at = (std::hash<base::Uuid>{}(id)*0x9E3779B97F4A7C15ull >> 20) & mask_;
    while (slots_[at].row != kNone && !(slots_[at].id == id)) at = (at + 1) & mask_;
    return slots_[at];
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// Sibling order from (id, previous sibling) pairs given in row order: the chain from the child
// without a previous sibling, then every child the walk did not reach, in row order. When two
// rows name the same previous sibling, the later one takes the place. Returns row indices.
template <typename Row, typename IdOf, typename PreviousOf>
std::vector<std::size_t> chain_order(const std::vector<Row>& rows, IdOf id_of,
                                     PreviousOf previous_of) {
  constexpr std::size_t kNone = RowIndexById::kNone;
  std::size_t first = kNone;  // the row without a previous sibling
  RowIndexById next_of(rows.size());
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
    at = next_of.find(id_of(rows[at]));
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
