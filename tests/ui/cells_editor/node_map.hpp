#pragma once
// Cell trees built by hand in memory, with a name per cell so tests read as outlines.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "src/ui/cells_editor/tree_walks.hpp"

namespace ulvane::ui::cells_editor::testing {

using backend::Cell;
using backend::CellSlot;
using backend::CellType;

class NodeMap : public NodeSource {
 public:
  std::optional<CellHandle> node(const Uuid& id) override {
    ++lookups;
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return std::nullopt;
    return it->second;
  }

  // A Markdown cell, appended to its parent's children.
  Uuid cell(const std::string& name, std::optional<Uuid> parent = std::nullopt) {
    return put(
        name,
        Cell::make(Uuid::generate_v4(), CellType::markdown(), name, {}, {}, parent, std::nullopt),
        parent);
  }
  Uuid embed(const std::string& name, const Uuid& target, std::optional<Uuid> parent) {
    return put(name, Cell::embed(Uuid::generate_v4(), nodes_.at(target), parent, std::nullopt),
               parent);
  }
  Uuid reference(const std::string& name, const Uuid& target, std::optional<Uuid> parent) {
    return put(
        name, Cell::reference(Uuid::generate_v4(), nodes_.at(target), {}, {}, parent, std::nullopt),
        parent);
  }
  // A Query cell whose results are the given cells.
  Uuid query(const std::string& name, const std::vector<Uuid>& results,
             std::optional<Uuid> parent) {
    Uuid id =
        put(name,
            Cell::make(Uuid::generate_v4(), CellType::query(), "{}", {}, {}, parent, std::nullopt),
            parent);
    (void)nodes_.at(id)->lock_mut()->set_children(results);
    return id;
  }
  // Adds a child link without moving the child: how another client's data can look.
  void link(const Uuid& parent, const Uuid& child) {
    (void)nodes_.at(parent)->lock_mut()->add_child(child);
    nodes_.at(child)->lock_mut()->parent_id = parent;
  }
  void forget(const Uuid& id) { nodes_.erase(id); }

  const std::string& name(const Uuid& id) const { return names_.at(id); }
  // "a/b/c" for a path.
  std::string path(const PathIdentifier& p) const {
    std::string out;
    for (const auto& id : p.path) out += (out.empty() ? "" : "/") + name(id);
    return out;
  }
  std::string path(const std::optional<PathIdentifier>& p) const {
    return p ? path(*p) : std::string("none");
  }
  PathIdentifier at(const std::vector<Uuid>& ids) const { return PathIdentifier{ids}; }
  // One line per row: its path, or "---" for a separator.
  std::vector<std::string> outline(const std::vector<VisibleRow>& rows) const {
    std::vector<std::string> out;
    for (const auto& row : rows) {
      if (!row.is_cell()) {
        out.push_back("---");
        continue;
      }
      EXPECT_EQ(row.depth + 1, row.path.path.size());
      EXPECT_EQ(row.cell_id, row.path.path.back());
      out.push_back(path(row.path));
    }
    return out;
  }

  int lookups = 0;

 private:
  Uuid put(const std::string& name, Cell cell, std::optional<Uuid> parent) {
    Uuid id = cell.id;
    nodes_[id] = CellSlot::make(std::move(cell));
    names_[id] = name;
    if (parent) (void)nodes_.at(*parent)->lock_mut()->add_child(id);
    return id;
  }
  std::unordered_map<Uuid, CellHandle> nodes_;
  std::unordered_map<Uuid, std::string> names_;
};

}  // namespace ulvane::ui::cells_editor::testing
