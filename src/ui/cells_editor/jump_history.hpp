#pragma once
// The editor's jump history: positions to go back to and the ones undone by going back,
// like a browser's. Each stack keeps its newest 100 entries.

#include <cstddef>
#include <optional>
#include <vector>

#include "src/backend/path.hpp"

namespace ulvane::ui::cells_editor {

struct JumpEntry {
  base::Uuid root_id;
  backend::PathIdentifier path;
  friend bool operator==(const JumpEntry&, const JumpEntry&) = default;
};

class JumpHistory {
 public:
  static constexpr std::size_t kCapacity = 100;

  // Saves the position (nothing for an empty path, nor when it repeats the newest entry) and
  // forgets every position that could have been redone. True when an entry was added.
  bool push(const backend::PathIdentifier& selected);
  // Moves the current position (when there is one) onto the forward stack and takes the
  // newest back entry, if any.
  std::optional<JumpEntry> back(const std::optional<backend::PathIdentifier>& current);
  // The mirror image of `back`.
  std::optional<JumpEntry> forward(const std::optional<backend::PathIdentifier>& current);

  const std::vector<JumpEntry>& back_entries() const { return back_; }
  const std::vector<JumpEntry>& forward_entries() const { return forward_; }

 private:
  std::vector<JumpEntry> back_;
  std::vector<JumpEntry> forward_;
};

}  // namespace ulvane::ui::cells_editor
