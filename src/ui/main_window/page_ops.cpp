// Opening a page in the main window, the page editor's root removals, and bringing back the
// page that was open last.

#include "src/backend/global_cell_manager.hpp"
#include "src/backend/local_db.hpp"
#include "src/ui/cells_editor/editor_factory.hpp"
#include "src/ui/main_window/log.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/main_window/pending_read.hpp"
#include "src/ui/main_window/start_reads.hpp"

namespace ulvane::ui::main_window {

namespace local_db = backend::local_db;
using cells_editor::CellsEditorEvent;
using kit::Context;

namespace {

std::vector<Uuid> read_page_roots(const std::filesystem::path& database, const Uuid& page_id) {
  auto log = main_window_log();
  auto roots = local_db::page_roots(database, page_id);
  if (!roots) {
    log->error("Failed to load page roots: {}", roots.error());
    return {};
  }
  log->info("Loaded {} root cells for page {}", roots->size(), page_id.to_string());
  return std::move(*roots);
}

std::optional<std::string> read_page_title(const std::filesystem::path& database,
                                           const Uuid& page_id) {
  auto title = local_db::page_title(database, page_id);
  if (!title) {
    main_window_log()->error("Failed to load title for page {}: {}", page_id.to_string(),
                             title.error());
    return std::nullopt;
  }
  return *title;
}

void remember_page(const std::filesystem::path& database, const Uuid& page_id) {
  if (auto saved = local_db::save_current_page(database, page_id); !saved) {
    main_window_log()->error("Failed to persist current page: {}", saved.error());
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

}  // namespace

void open_page(MainWindow& self, const Uuid& page_id, Context<MainWindow>& cx,
               bool sidebar_just_read) {
  auto log = main_window_log();
  log->info("Opening page: {}", page_id.to_string());
  // The sidebar (with its unread counts) and the page's unread cells each walk the page's cells
  // in the database: both reads start now, or began at start-up, and run beside the load of the
  // page's trees (on the pool's prompt lane, not behind the pool's jobs, which that load keeps
  // busy). The page's marks are waited for below; the sidebar's dots are drawn once its counts
  // are read (they walk every page). A sidebar made with the window an instant ago is not read
  // again.
  auto& pool = cx.app().background_pool();
  std::optional<PendingRead<sidebar::SidebarData>> sidebar_data;
  if (!sidebar_just_read)
    sidebar_data =
        PendingRead<sidebar::SidebarData>::start_now(pool, [database = self.database_, &pool] {
          return sidebar::load_sidebar_data(database, pool, sidebar::CountsRead::at_once);
        });
  auto unread = take_start_unread(cx.app(), self.database_, page_id);
  if (!unread)
    unread = PendingRead<PageUnread>::start_now(pool, [database = self.database_, page_id, &pool] {
      return cells_editor::CellRows::read_unread_cell_ids(database, page_id, pool);
    });
  // So do the page's title and the note that it is the open page, which the trees do not wait
  // for; the note is written before the next page opens, as each of these is waited for here.
  auto title = PendingRead<std::optional<std::string>>::start(
      pool, [database = self.database_, page_id] { return read_page_title(database, page_id); });
  auto remembered = PendingRead<bool>::start(pool, [database = self.database_, page_id] {
    remember_page(database, page_id);
    return true;
  });
  if (self.page_editors_.count(page_id)) {
    log->info("Reusing existing editor for page {}", page_id.to_string());
  } else {
    log->info("Creating new editor for page {}", page_id.to_string());
    auto roots = read_page_roots(self.database_, page_id);
    auto editor = cells_editor::make_cells_editor(
        {.page_roots = roots, .page_id = page_id, .database = self.database_}, cx.app());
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
  self.current_page_title_ = title.get();
  remembered.get();
  if (sidebar_data)
    cx.app().update(self.sidebar_,
                    [&](sidebar::FileSidebar& bar, Context<sidebar::FileSidebar>& scx) {
                      bar.apply(sidebar_data->get(), scx);
                    });
  cx.app().update(self.page_editors_.at(page_id),
                  [&](CellsEditor& editor, Context<CellsEditor>& ecx) {
                    editor.rows().apply_unread_cell_ids(unread->get(), ecx);
                  });
  cx.notify();
}

void restore_last_page(MainWindow& self, Context<MainWindow>& cx) {
  auto log = main_window_log();
  // Start-up found the page and its title moments ago, reading ahead for this window.
  if (auto page = start_page(cx.app(), self.database())) {
    log->info("Restoring last-opened page: {}", page->to_string());
    open_page(self, *page, cx, true);
    return;
  }
  auto page_id = local_db::read_current_page(self.database());
  if (!page_id) {
    log->error("Failed to read persisted current page: {}", page_id.error());
    return;
  }
  if (!*page_id) {
    log->debug("No current_page_id in persisted state");
    return;
  }
  auto title = local_db::page_title(self.database(), **page_id);
  if (!title) {
    log->error("Failed to verify persisted page {}: {}", (*page_id)->to_string(), title.error());
    return;
  }
  if (!*title) {
    log->info("Persisted page {} no longer exists, skipping restore", (*page_id)->to_string());
    return;
  }
  log->info("Restoring last-opened page: {}", (*page_id)->to_string());
  // The window's sidebar was read as the window was made, just before this.
  open_page(self, **page_id, cx, true);
}

void prefetch_last_page(const std::filesystem::path& database, kit::App& app) {
  // Quietly: restore_last_page reads the same and logs what goes wrong.
  auto page_id = local_db::read_current_page(database);
  if (!page_id || !*page_id) return;
  if (auto title = local_db::page_title(database, **page_id); !title || !*title) return;
  auto roots = local_db::page_roots(database, **page_id);
  if (!roots) return;
  // The window shows these with the trees read below; all of them begin now.
  begin_start_reads(app, database, **page_id);
  // The parts that arrive are brought in a slice at a time when the main thread is free, the
  // windows showing each slice.
  auto post = app.main_thread_poster();
  struct AdoptSlice {
    std::function<void(std::function<void(kit::App&)>)> post;
    void operator()(kit::App& app) const {
      if (!backend::global_cell_manager(app).adopt_arrived_trees()) return;
      for (const auto& handle : app.windows())
        if (auto* window = app.window(handle.id())) window->refresh();
      post(*this);
    }
  };
  backend::global_cell_manager(app).prefetch_trees(std::move(*roots),
                                                   [post] { post(AdoptSlice{post}); });
}

}  // namespace ulvane::ui::main_window
