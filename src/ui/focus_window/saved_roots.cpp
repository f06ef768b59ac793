/*
 * Turns the stored root paths into the list the focus window works on and decides what is written
 * back on close. Loading drops empty paths and repeated cells. Closing first asks close_write for
 * one of three outcomes, then carries it out through the cell manager.
 */
#include "src/ui/focus_window/saved_roots.hpp"

#include <cstdio>
#include <unordered_set>

#include <fmt/format.h>

#include "src/api/log.hpp"

namespace ulvane::ui::focus_window {

std::vector<PathIdentifier> distinct_root_paths(const std::vector<std::vector<base::Uuid>>& saved) {
  std::vector<PathIdentifier> out;
  std::unordered_set<base::Uuid> seen;
  for (const auto& path : saved) {
    // The empty test must come first, since back() needs an element. Cells are compared by the
    // last id alone: [A, B], [], [C, B] leaves just [A, B].
    if (path.empty() || !seen.insert(path.back()).second) continue;
    out.push_back(PathIdentifier{path});
  }
  return out;
}

std::optional<std::vector<PathIdentifier>> load_saved_root_paths(backend::CellManager& cells) {
  auto loaded = cells.load_focus_window_root_paths();
  if (!loaded) {
    api::named_logger("ulvane::ui::focus_window::roots")
        ->warn("Failed to load focus window roots, keeping the saved ones untouched: {}",
               loaded.error());
    return std::nullopt;
  }
  return distinct_root_paths(*loaded);
}

CloseWrite close_write(bool roots_known, std::size_t root_count) {
  if (!roots_known) return CloseWrite::Leave;
  return root_count > 0 ? CloseWrite::Save : CloseWrite::Delete;
}

void persist_roots_on_close(bool roots_known, const std::vector<PathIdentifier>& roots,
                            backend::CellManager& cells) {
  switch (close_write(roots_known, roots.size())) {
    case CloseWrite::Save: {
      std::vector<std::vector<base::Uuid>> paths;
      for (const auto& root : roots) paths.push_back(root.path);
      if (auto saved = cells.save_focus_window_root_paths(paths); !saved)
        fmt::print(stderr, "Failed to save focus window roots on close: {}\n", saved.error());
      break;
    }
    // With no roots left the key itself is removed instead of storing an empty list.
    case CloseWrite::Delete:
      if (auto deleted = cells.delete_app_data("focus_window_config"); !deleted)
        fmt::print(stderr, "Failed to clear focus window roots on close: {}\n", deleted.error());
      break;
    case CloseWrite::Leave:
      break;
  }
}

}  // namespace ulvane::ui::focus_window
