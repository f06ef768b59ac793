#pragma once
// A tree view addresses a row by its path (the view's root, then every cell down to the row),
// as one cell can be shown in several places at once.

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/uuid.hpp"

namespace ulvane::backend {

struct PathIdentifier {
  std::vector<base::Uuid> path;

  static PathIdentifier root(const base::Uuid& id) { return PathIdentifier{{id}}; }
  std::optional<PathIdentifier> parent() const;
  PathIdentifier child_of(const base::Uuid& child) const;
  // "[a -> b -> c]"
  std::string to_debug_string() const;
  friend bool operator==(const PathIdentifier&, const PathIdentifier&) = default;
};

struct PathIdentifierHash {
  std::size_t operator()(const PathIdentifier& p) const noexcept;
};

struct PathBasedState {
  std::optional<PathIdentifier> selected_path;
  std::unordered_set<PathIdentifier, PathIdentifierHash> expanded_paths;

  // Makes the row at `path` visible by expanding every ancestor row (not the row itself).
  void expand_ancestors(const PathIdentifier& path);
};

}  // namespace ulvane::backend
