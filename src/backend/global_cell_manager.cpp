#include "src/backend/global_cell_manager.hpp"

#include "kit/app.hpp"

namespace ulvane::backend {

void init_global_cell_manager(kit::App& app) {
  app.set_global(GlobalCellManager{std::make_shared<CellManager>()});
}

CellManager& global_cell_manager(kit::App& app) {
  return *app.global<GlobalCellManager>().manager;
}

}  // namespace ulvane::backend
