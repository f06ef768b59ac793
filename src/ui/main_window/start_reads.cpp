/*
 * Keeps the start-up reads in one application global and hands each of them out once. Beginning
 * starts both reads and stores them with their database path and page; taking one moves it out and
 * leaves its slot empty; ending removes the global with whatever is left in it. The lookups go
 * through one helper that compares the path, so a window on another database gets nothing.
 */
#include "src/ui/main_window/start_reads.hpp"

#include <utility>

#include "src/ui/cells_editor/cell_rows.hpp"

namespace ulvane::ui::main_window {

namespace {

struct StartReads {
  std::filesystem::path database;
  base::Uuid page;
  std::optional<PendingRead<StartSidebar>> sidebar;
  std::optional<PendingRead<PageUnread>> unread;
};

StartReads* start_reads(kit::App& app, const std::filesystem::path& database) {
  auto* reads = app.try_global<StartReads>();
  return reads && reads->database == database ? reads : nullptr;
}

}  // namespace

void begin_start_reads(kit::App& app, const std::filesystem::path& database,
                       const base::Uuid& page) {
  StartReads reads{database, page, std::nullopt, std::nullopt};
  auto& pool = app.background_pool();
  // The job itself starts the read of the unread counts on the same pool, so the pool is captured
  // by reference and must outlive the job. The path is captured by copy.
  reads.sidebar = PendingRead<StartSidebar>::start_now(pool, [database, &pool] {
    auto data = sidebar::load_sidebar_data(database, pool, sidebar::CountsRead::at_once);
    auto expanded = sidebar::read_expanded_folders(database);
    return StartSidebar{std::move(data), std::move(expanded)};
  });
  reads.unread = PendingRead<PageUnread>::start_now(pool, [database, page, &pool] {
    return cells_editor::CellRows::read_unread_cell_ids(database, page, pool);
  });
  app.set_global(std::move(reads));
}

std::optional<base::Uuid> start_page(kit::App& app, const std::filesystem::path& database) {
  auto* reads = start_reads(app, database);
  return reads ? std::optional(reads->page) : std::nullopt;
}

std::optional<PendingRead<StartSidebar>> take_start_sidebar(kit::App& app,
                                                            const std::filesystem::path& database) {
  auto* reads = start_reads(app, database);
  // The exchange empties the slot as it hands the read over, so a second call finds none. The page
  // id stays available until the global is removed.
  return reads ? std::exchange(reads->sidebar, std::nullopt) : std::nullopt;
}

std::optional<PendingRead<PageUnread>> take_start_unread(kit::App& app,
                                                         const std::filesystem::path& database,
                                                         const base::Uuid& page) {
  auto* reads = start_reads(app, database);
  // A request for a different page leaves the read in its slot, where a later call with the right
  // page can still take it.
  if (!reads || reads->page != page) return std::nullopt;
  return std::exchange(reads->unread, std::nullopt);
}

void end_start_reads(kit::App& app) {
  app.remove_global<StartReads>();
}

}  // namespace ulvane::ui::main_window
