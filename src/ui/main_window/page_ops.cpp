// Opening a page in the main window, the page editor's root removals, and bringing back the
// page that was open last.

#include <atomic>
#include <memory>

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

// The page's unread marks: now when they are read, else with a frame of their own once they
// are, unless marks read later have been put on the page by then.
void show_unread_marks(const kit::Entity<CellsEditor>& editor, PendingRead<PageUnread> unread,
                       kit::App& app) {
  if (unread.ready()) {
    app.update(editor, [&](CellsEditor& self, Context<CellsEditor>& cx) {
      self.rows().apply_unread_cell_ids(unread.get(), cx);
    });
    return;
  }
  const std::uint64_t applied = app.read(editor).rows().unread_applies();
  unread.when_ready([post = app.main_thread_poster(), weak = editor.downgrade(), unread, applied] {
    post([weak, unread, applied](kit::App& app) {
      app.update_weak(weak, [&](CellsEditor& self, Context<CellsEditor>& cx) {
        if (self.rows().unread_applies() == applied)
          self.rows().apply_unread_cell_ids(unread.get(), cx);
      });
    });
  });
}

}  // namespace

void open_page(MainWindow& self, const Uuid& page_id, Context<MainWindow>& cx, bool restoring) {
  auto log = main_window_log();
  log->info("Opening page: {}", page_id.to_string());
  // Start-up began reading the page's unread cells with its trees, while the window was made.
  auto unread = take_start_unread(cx.app(), self.database_, page_id);
  auto& pool = cx.app().background_pool();
  // The page's title and the note that it is the open page go on the pool beside the trees,
  // which do not wait for them; the note is written before the next page opens, as both are
  // waited for here. A restored page is the one the note names already.
  auto title = PendingRead<std::optional<std::string>>::start(
      pool, [database = self.database_, page_id] { return read_page_title(database, page_id); });
  auto remembered = restoring
                        ? PendingRead<bool>(true)
                        : PendingRead<bool>::start(pool, [database = self.database_, page_id] {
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
  // The sidebar's counts and the page's unread cells each walk the page's cells in the
  // database: read beside the trees, they would slow those reads, so they begin once the trees
  // are in, and the dots and marks come with the frame after they are read. A sidebar made with
  // the window an instant ago is not read again.
  if (!unread)
    unread = PendingRead<PageUnread>::start(pool, [database = self.database_, page_id, &pool] {
      return cells_editor::CellRows::read_unread_cell_ids(database, page_id, pool);
    });
  if (!restoring)
    cx.app().update(self.sidebar_, [](sidebar::FileSidebar& bar,
                                      Context<sidebar::FileSidebar>& scx) { bar.refresh(scx); });
  // Never leaves the previous page's title in place.
  self.current_page_title_ = title.get();
  remembered.get();
  show_unread_marks(self.page_editors_.at(page_id), std::move(*unread), cx.app());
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
  // windows showing each slice. The next slice waits for a shown window to draw the last one:
  // slices posted back to back would keep the main loop from drawing any frame, the first
  // included, until the whole tree is in. One slice is posted or waiting at a time.
  struct AdoptSlice {
    std::function<void(std::function<void(kit::App&)>)> post;
    std::shared_ptr<std::atomic<bool>> pending;
    void operator()(kit::App& app) const {
      pending->store(false);
      if (!backend::global_cell_manager(app).adopt_arrived_trees()) return;
      pending->store(true);
      kit::Window* shown = nullptr;
      for (const auto& handle : app.windows())
        if (auto* window = app.window(handle.id())) {
          window->refresh();
          if (!shown && window->is_visible()) shown = window;
        }
      if (!shown) return post(*this);
      shown->on_next_frame([next = *this](kit::Window&, kit::App&) { next.post(next); });
    }
  };
  auto slice = std::make_shared<AdoptSlice>(
      AdoptSlice{app.main_thread_poster(), std::make_shared<std::atomic<bool>>(false)});
  backend::global_cell_manager(app).prefetch_trees(std::move(*roots), [slice] {
    if (!slice->pending->exchange(true)) slice->post(*slice);
  });
}

}  // namespace ulvane::ui::main_window
