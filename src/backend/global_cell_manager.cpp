/*
 * Installs one cell manager as an application global, with its background pool already set, and
 * gives callers a reference to it.
 */
#include "src/backend/global_cell_manager.hpp"

#include "kit/app.hpp"

namespace ulvane::backend {

void init_global_cell_manager(kit::App& app) {
  auto manager = std::make_shared<CellManager>();
  manager->set_background_pool(app.background_pool());
  app.set_global(GlobalCellManager{std::move(manager)});
}

CellManager& global_cell_manager(kit::App& app) {
  return *app.global<GlobalCellManager>().manager;
}

}  // namespace ulvane::backend
