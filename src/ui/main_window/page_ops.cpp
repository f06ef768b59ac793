// Opening a page in the main window, the page editor's root removals, and bringing back the
// page that was open last.

#include <nlohmann/json.hpp>

#include "server/src/queries/app_data.hpp"
#include "server/src/queries/page_roots.hpp"
#include "server/src/queries/pages.hpp"
#include "server/src/queries/schema.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/main_window/local_db.hpp"
#include "src/ui/main_window/log.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/main_window/pending_read.hpp"

namespace ulvane::ui::main_window {

namespace queries = ulv_server::queries;
using cells_editor::CellsEditorEvent;
using kit::Context;

namespace {

std::vector<Uuid> read_page_roots(const std::filesystem::path& database, const Uuid& page_id) {
  auto log = main_window_log();
  auto conn = open_local_database(database);
  if (!conn) {
    log->error("Failed to open database: {}", conn.error());
    return {};
  }
  if (auto ready = queries::init_database(*conn); !ready) {
    log->error("Failed to initialize database: {}", ready.error());
    return {};
  }
  auto roots = queries::get_page_roots(*conn, page_id);
  if (!roots) {
    log->error("Failed to load page roots: {}", roots.error());
    return {};
  }
  log->info("Loaded {} root cells for page {}", roots->size(), page_id.to_string());
  return std::move(*roots);
}

std::optional<std::string> read_page_title(const std::filesystem::path& database,
                                           const Uuid& page_id) {
  auto conn = open_local_database(database);
  if (!conn) return std::nullopt;
  auto title = queries::get_page_title(*conn, page_id);
  if (!title) {
    main_window_log()->error("Failed to load title for page {}: {}", page_id.to_string(),
                             title.error());
    return std::nullopt;
  }
  return *title;
}

void remember_page(const std::filesystem::path& database, const Uuid& page_id) {
  auto log = main_window_log();
  auto conn = open_local_database(database);
  if (!conn) {
    log->error("Failed to open database to persist current page: {}", conn.error());
    return;
  }
  nlohmann::ordered_json value = {{"current_page_id", page_id.to_string()}};
  if (auto saved = queries::save_app_data(*conn, std::string(kCurrentPageKey), value); !saved) {
    log->error("Failed to persist current page: {}", saved.error());
  }
}

// A root cut out of the page editor, or deleted there, leaves the page through the API.
void on_page_editor_event(kit::WeakEntity<CellsEditor> editor, kit::WeakEntity<MainWindow> window,
                          const Uuid& page_id, const CellsEditorEvent& event, kit::App& app) {
  if (!editor.upgrade()) return;
  app.update_weak(window, [&](MainWindow&, Context<MainWindow>& cx) {
    auto removed = backend::global_cell_manager(cx.app()).remove_page_root(page_id, event.id);
    if (!removed) {
      main_window_log()->error("Failed to persist page {} root detach/delete of {}: {}",
                               page_id.to_string(), event.id.to_string(), removed.error());
    }
  });
}

// The page id of the application data remembered under kCurrentPageKey, if it holds one.
template <typename Json>
std::optional<Uuid> remembered_page_id(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto member = value.find("current_page_id");
  if (member == value.end() || !member->is_string()) return std::nullopt;
  return Uuid::parse(member->template get<std::string>());
}

}  // namespace

void open_page(MainWindow& self, const Uuid& page_id, Context<MainWindow>& cx) {
  auto log = main_window_log();
  log->info("Opening page: {}", page_id.to_string());
  // The sidebar's unread counts and the page's unread cells each walk the page's cells in the
  // database: both reads start now and run beside the load of the page's trees, and the frame
  // that shows them waits for what is left.
  self.refresh_sidebar(cx);
  auto unread = PendingRead<std::optional<cells_editor::IdSet>>::start(
      [database = self.database_, page_id] {
        return CellsEditor::read_unread_cell_ids(database, page_id);
      });
  if (self.page_editors_.count(page_id)) {
    log->info("Reusing existing editor for page {}", page_id.to_string());
  } else {
    log->info("Creating new editor for page {}", page_id.to_string());
    auto roots = read_page_roots(self.database_, page_id);
    auto editor = cx.app().new_entity<CellsEditor>([&](Context<CellsEditor>& ecx) {
      auto made = CellsEditor::new_with_page(roots, page_id, ecx);
      made.set_database_path(self.database_);
      return made;
    });
    give_completions(editor, cx.app());
    auto weak_editor = editor.downgrade();
    auto weak_window = cx.weak_entity();
    // Lasts as long as the editor.
    cx.app()
        .subscribe<CellsEditorEvent>(
            editor,
            [weak_editor, weak_window, page_id](const CellsEditorEvent& event, kit::App& app) {
              on_page_editor_event(weak_editor, weak_window, page_id, event, app);
            })
        .detach();
    self.page_editors_.emplace(page_id, std::move(editor));
  }
  self.current_page_ = page_id;
  // Never leaves the previous page's title in place.
  self.current_page_title_ = read_page_title(self.database_, page_id);
  remember_page(self.database_, page_id);
  cx.app().update(self.page_editors_.at(page_id),
                  [&](CellsEditor& editor, Context<CellsEditor>& ecx) {
                    editor.apply_unread_cell_ids(unread.get(), ecx);
                  });
  cx.notify();
}

void restore_last_page(MainWindow& self, Context<MainWindow>& cx) {
  auto log = main_window_log();
  auto conn = open_local_database(self.database());
  if (!conn) {
    log->error("Failed to open database for page restore: {}", conn.error());
    return;
  }
  if (auto ready = queries::init_database(*conn); !ready) {
    log->error("Failed to init database for page restore: {}", ready.error());
    return;
  }
  auto value = queries::get_app_data(*conn, std::string(kCurrentPageKey));
  if (!value) {
    log->error("Failed to read persisted current page: {}", value.error());
    return;
  }
  if (!*value) return;
  std::optional<Uuid> page_id = remembered_page_id(**value);
  if (!page_id) {
    log->debug("No current_page_id in persisted state");
    return;
  }
  auto title = queries::get_page_title(*conn, *page_id);
  if (!title) {
    log->error("Failed to verify persisted page {}: {}", page_id->to_string(), title.error());
    return;
  }
  if (!*title) {
    log->info("Persisted page {} no longer exists, skipping restore", page_id->to_string());
    return;
  }
  log->info("Restoring last-opened page: {}", page_id->to_string());
  open_page(self, *page_id, cx);
}

void prefetch_last_page(const std::filesystem::path& database, kit::App& app) {
  // Quietly: restore_last_page reads the same and logs what goes wrong.
  auto conn = open_local_database(database);
  if (!conn) return;
  auto value = queries::get_app_data(*conn, std::string(kCurrentPageKey));
  if (!value || !*value) return;
  auto page_id = remembered_page_id(**value);
  if (!page_id) return;
  if (auto title = queries::get_page_title(*conn, *page_id); !title || !*title) return;
  auto roots = queries::get_page_roots(*conn, *page_id);
  if (!roots) return;
  backend::global_cell_manager(app).prefetch_trees(std::move(*roots));
}

}  // namespace ulvane::ui::main_window
