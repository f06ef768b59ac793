#pragma once
// The focus window's roots as saved under "focus_window_config": reading them into the roots
// model and writing them back when the window closes.
//
// A failed read leaves the saved roots unknown rather than empty: a window opened without
// them must not wipe them when it closes, since the user never saw them.

#include <optional>
#include <vector>

#include "base/uuid.hpp"
#include "src/backend/cell_manager.hpp"
#include "src/backend/path.hpp"

namespace ulvane::ui::focus_window {

using backend::PathIdentifier;

// Saved paths in their order, without empty paths; the first path of a cell wins.
std::vector<PathIdentifier> distinct_root_paths(const std::vector<std::vector<base::Uuid>>& saved);

// The distinct saved paths; none when they could not be read.
std::optional<std::vector<PathIdentifier>> load_saved_root_paths(backend::CellManager& cells);

enum class CloseWrite { Save, Delete, Leave };

// What closing the window does to the saved key: the roots shown are saved, no roots delete
// it, and a server whose roots were never read is left alone, whatever the window shows.
CloseWrite close_write(bool roots_known, std::size_t root_count);

// Applies close_write; failures go to standard error.
void persist_roots_on_close(bool roots_known, const std::vector<PathIdentifier>& roots,
                            backend::CellManager& cells);

}  // namespace ulvane::ui::focus_window
