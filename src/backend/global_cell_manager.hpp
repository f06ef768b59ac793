#pragma once
// The one cell manager of the desktop, a global of the application installed at start-up.

#include <memory>

#include "src/backend/cell_manager.hpp"

namespace kit {
class App;
}

namespace ulvane::backend {

struct GlobalCellManager {
  std::shared_ptr<CellManager> manager;

  // The node's text (a reference's or embed's is its target's); none when it cannot be had.
  std::optional<std::string> get_cell_content(const Uuid& id) const {
    return manager->get_cell_content(id);
  }
};

// Installs a manager with no API client and an empty cache, replacing any earlier one.
void init_global_cell_manager(kit::App& app);
// Stops the program, naming the type, when start-up has not installed it.
CellManager& global_cell_manager(kit::App& app);

}  // namespace ulvane::backend
