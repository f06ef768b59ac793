// The search over all cells in the main window: opened and closed by "OpenSearchWindow", it
// holds the keyboard focus while open and hands it back to the page when it closes. A chosen
// hit goes to the focus roots; the search text can become a new root cell of the page.

#include <fmt/format.h>

#include "src/app/state/global_state.hpp"
#include "src/ui/main_window/log.hpp"
#include "src/ui/main_window/main_window.hpp"

namespace ulvane::ui::main_window {

using kit::Context;
using kit::Window;
using search_panel::SearchPanel;
using search_panel::SearchPanelEvent;

namespace {

std::string debug_text(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({:?})", *text) : "None";
}

void set_suppressed(const kit::Entity<CellsEditor>& editor, bool suppressed, kit::App& app) {
  app.update(editor, [suppressed](CellsEditor& e, Context<CellsEditor>& ecx) {
    e.overlays().set_suppress_auto_focus(suppressed);
    ecx.notify();
  });
}

}  // namespace

void MainWindow::open_search_panel_with_text(std::optional<std::string> text, Window& window,
                                             Context<MainWindow>& cx) {
  main_window_log()->debug("Opening main-window search panel with text: {}", debug_text(text));
  auto panel = SearchPanel::create(cx.app());
  if (text) {
    cx.app().update(
        panel, [&](SearchPanel& p, Context<SearchPanel>& pcx) { p.set_search_text(*text, pcx); });
  }
  auto handle = window.handle();
  auto weak = cx.weak_entity();
  auto subscription = cx.app().subscribe<SearchPanelEvent>(
      panel, [handle, weak](const SearchPanelEvent& event, kit::App& app) {
        (void)handle.update(app, [&](Window& window, kit::App& app) {
          app.update_weak(weak, [&](MainWindow& self, Context<MainWindow>& cx) {
            self.handle_search_panel_event(event, window, cx);
          });
        });
      });
  window.focus(cx.app().read(panel).focus_handle(cx.app()));
  // A panel replaced without a close leaves its editor flagged: release it first.
  if (search_suppressed_editor_) {
    if (auto flagged = search_suppressed_editor_->upgrade())
      set_suppressed(*flagged, false, cx.app());
    search_suppressed_editor_.reset();
  }
  if (auto editor = current_page_editor()) {
    set_suppressed(*editor, true, cx.app());
    search_suppressed_editor_ = editor->downgrade();
  }
  search_panel_ = std::move(panel);
  search_panel_subscription_ = std::move(subscription);
  cx.notify();
}

void MainWindow::close_search_panel(Window& window, Context<MainWindow>& cx) {
  search_panel_.reset();
  search_panel_subscription_ = {};
  // The flag goes off the editor that got it, even when another page is showing now.
  if (search_suppressed_editor_) {
    if (auto flagged = search_suppressed_editor_->upgrade())
      set_suppressed(*flagged, false, cx.app());
    search_suppressed_editor_.reset();
  }
  if (auto editor = current_page_editor()) {
    cx.app().update(*editor, [](CellsEditor&, Context<CellsEditor>& ecx) { ecx.notify(); });
    window.focus(cx.app().read(*editor).focus_handle());
  } else {
    window.focus(focus_handle_);
  }
  cx.notify();
}

void MainWindow::handle_search_panel_event(const SearchPanelEvent& event, Window& window,
                                           Context<MainWindow>& cx) {
  if (std::holds_alternative<search_panel::Close>(event)) {
    close_search_panel(window, cx);
  } else if (const auto* open = std::get_if<search_panel::OpenCell>(&event)) {
    const Uuid id = open->id;
    close_search_panel(window, cx);
    main_window_log()->debug("Opening cell {} from main-window search panel (→ In-Focus)",
                             id.to_string());
    // After this handler: adding the root updates this window's focus panel.
    cx.app()
        .spawn([id](kit::App& app) {
          auto added = app::state::add_cell_to_unified_window(
              app::state::global_state(), app::state::PathIdentifier::root(id), app);
          if (!added) {
            main_window_log()->error("Failed to open cell {} from search in In-Focus: {}",
                                     id.to_string(), added.error());
          }
        })
        .detach();
    cx.notify();
  } else if (const auto* create = std::get_if<search_panel::CreateCell>(&event)) {
    std::string text = create->text;
    close_search_panel(window, cx);
    auto editor = current_page_editor();
    if (!editor) {
      main_window_log()->warn("Cannot create root cell from search: no page editor is active");
      return;
    }
    cx.app().update(*editor, [&](CellsEditor& e, Context<CellsEditor>& ecx) {
      e.structure().create_new_root_cell_with_content(e, std::move(text), window, ecx);
    });
  }
}

}  // namespace ulvane::ui::main_window
