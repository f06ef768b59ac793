#pragma once
// A cell with its whole subtree as one indented text, for the copy commands.

#include <cstddef>
#include <string>

#include "src/backend/cell_manager.hpp"

namespace kit {
class App;
}

namespace ulvane::backend {

// Each cell's raw content, indented four spaces per level below `depth`.
std::string collect_text_with_children(const Cell& cell, kit::App& app, std::size_t depth);

// The same on a given manager.
std::string collect_text_with_children(const Cell& cell, CellManager& manager, std::size_t depth,
                                       bool plain);

// One cell's raw content (or its plain text) indented at `depth`, appended to `out`.
void append_cell_text(std::string& out, const Cell& cell, std::size_t depth, bool plain);

}  // namespace ulvane::backend
