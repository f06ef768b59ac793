/*
 * Derives parent and child paths as new values and hashes whole paths, so expansion is kept per
 * place in the tree.
 */
#include "src/backend/path.hpp"

#include <functional>

namespace ulvane::backend {

std::optional<PathIdentifier> PathIdentifier::parent() const {
  // An empty path has no parent either, so a returned parent is never empty.
  if (path.size() <= 1) return std::nullopt;
  return PathIdentifier{{path.begin(), path.end() - 1}};
}

PathIdentifier PathIdentifier::child_of(const base::Uuid& child) const {
  PathIdentifier out = *this;
  out.path.push_back(child);
  return out;
}

std::string PathIdentifier::to_debug_string() const {
  std::string out = "[";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += " -> ";
    path[i].append_to(out);
  }
  return out + "]";
}

std::size_t PathIdentifierHash::operator()(const PathIdentifier& p) const noexcept {
  std::size_t h = p.path.size();
  // Multiplying by 31 makes order count: [a, b] and [b, a] normally differ.
  for (const auto& id : p.path) h = h * 31 + std::hash<base::Uuid>{}(id);
  return h;
}

void PathBasedState::expand_ancestors(const PathIdentifier& p) {
  // For [a, b, c] this inserts [a, b], then [a]; a root or empty path adds nothing.
  for (std::size_t n = p.path.size(); n-- > 1;) {
    expanded_paths.insert(
        PathIdentifier{{p.path.begin(), p.path.begin() + static_cast<std::ptrdiff_t>(n)}});
  }
}

}  // namespace ulvane::backend
