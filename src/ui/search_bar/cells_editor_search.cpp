/*
 * Connects the cells editor to its search bar through callbacks and a subscription. The first
 * toggle makes the bar and hands it to the editor's overlays, which keep it for later toggles;
 * opening and closing then switch search mode and move the focus. attach_search adds the listeners
 * and the bar to the editor's root element. The callbacks hold the editor weakly, so the bar does
 * not keep its owner alive.
 */
#include "src/ui/search_bar/cells_editor_search.hpp"

#include "src/backend/global_cell_manager.hpp"
#include "src/ui/cells_editor/actions.hpp"

namespace ulvane::ui::search_bar {

using cells_editor::CellsEditor;
using kit::Context;
using kit::Window;

namespace {

kit::Entity<CellsSearchBar> make_bar(CellsEditor& editor, Context<CellsEditor>& cx) {
  auto weak = cx.weak_entity();
  // The bar highlights in the Markdown views the rows have when it is made; rows drawn later
  // are searched but get no highlights from it.
  auto bar = cx.app().new_entity<CellsSearchBar>([&](Context<CellsSearchBar>& bcx) {
    return CellsSearchBar::create(
        [views = editor.rows().markdown_entities()](
            const Uuid& id) -> std::shared_ptr<kit::markdown::MarkdownView> {
          auto it = views.find(id);
          return it == views.end() ? nullptr : it->second;
        },
        [](const Uuid& id, kit::App& app) {
          return backend::global_cell_manager(app).get_cell_content(id);
        },
        [weak](const Uuid& id, Window&, kit::App& app) {
          app.update_weak(weak, [&](CellsEditor& e, Context<CellsEditor>& ecx) {
            e.selection().reveal_search_match(e, id, ecx);
          });
        },
        [weak](kit::App& app) {
          // An editor that has gone yields no cells, which the bar treats like an empty search.
          auto editor = weak.upgrade();
          return editor ? app.read(*editor).visible_cell_ids() : std::vector<Uuid>{};
        },
        bcx);
  });
  auto dismissed = cx.template subscribe<CellsSearchBarDismissed>(
      bar, [](CellsEditor& self, const kit::Entity<CellsSearchBar>&, const CellsSearchBarDismissed&,
              Context<CellsEditor>& cx) {
        self.overlays().end_search();
        // The bar leaves the screen with the focus in it; the editor takes the keys again.
        if (auto window = cx.app().active_window())
          (void)window->update(cx.app(),
                               [&](Window& w, kit::App&) { self.focus_handle().focus(w); });
        cx.notify();
      });
  // The subscription goes to the overlays together with the bar, because it would end with this
  // function if it stayed a local.
  editor.overlays().keep_search_bar(
      bar, std::move(dismissed), cx.app().read(cx.app().read(bar).query_editor()).focus_handle());
  return bar;
}

void open_and_focus(CellsEditor& editor, const kit::Entity<CellsSearchBar>& bar,
                    Context<CellsEditor>& cx) {
  // Search mode goes on now, but the focus moves only after the current update, when the window
  // and the bar can be updated in turn. The closure takes its own copy of the bar's handle, as it
  // runs after this function has returned.
  editor.overlays().start_search();
  auto handle = bar;
  cx.app().defer([handle](kit::App& app) {
    auto window = app.active_window();
    if (!window) return;
    (void)window->update(app, [&](Window& w, kit::App& a) {
      a.update(handle, [&](CellsSearchBar& b, Context<CellsSearchBar>& bcx) {
        b.focus_and_refresh(w, bcx);
      });
    });
  });
  cx.notify();
}

}  // namespace

void toggle_search(CellsEditor& editor, Window& window, Context<CellsEditor>& cx) {
  if (!editor.overlays().search_bar()) return open_and_focus(editor, make_bar(editor, cx), cx);
  const kit::Entity<CellsSearchBar> bar = *editor.overlays().search_bar();
  // Both conditions are needed to close. If the bar is open but the focus is in a cell, the toggle
  // goes back to the query instead; if search mode is off, it reopens the kept bar.
  if (editor.overlays().search_active() && cx.app().read(bar).is_focused(window, cx.app())) {
    editor.overlays().end_search();
    // This drops matches and highlights but not the query text, which is still there, selected,
    // when the bar is next opened.
    cx.app().update(bar, [](CellsSearchBar& b, Context<CellsSearchBar>& bcx) {
      b.clear_search();
      bcx.notify();
    });
    editor.focus_handle().focus(window);
    cx.notify();
    return;
  }
  open_and_focus(editor, bar, cx);
}

void attach_search(kit::Element& root, CellsEditor& editor, Window& window,
                   Context<CellsEditor>& cx) {
  // The listeners are added before the early returns below, since the toggle must work while no
  // bar exists yet.
  cx.on_actions<cells_editor::ToggleSearch>(
      root, [](CellsEditor& self, const cells_editor::ToggleSearch&, Window& w,
               Context<CellsEditor>& cx) { toggle_search(self, w, cx); });
  // Builds the handler for either direction; both do nothing unless a bar exists and search mode
  // is on.
  auto step = [](bool next) {
    return [next](CellsEditor& self, Window& w, Context<CellsEditor>& cx) {
      const auto& bar = self.overlays().search_bar();
      if (!bar || !self.overlays().search_active()) return;
      cx.app().update(*bar, [&](CellsSearchBar& b, Context<CellsSearchBar>& bcx) {
        next ? b.select_next_match(w, bcx) : b.select_previous_match(w, bcx);
      });
    };
  };
  cx.on_actions<cells_editor::SelectNextMatch>(
      root, [f = step(true)](CellsEditor& self, const cells_editor::SelectNextMatch&, Window& w,
                             Context<CellsEditor>& cx) { f(self, w, cx); });
  cx.on_actions<cells_editor::SelectPreviousMatch>(
      root, [f = step(false)](CellsEditor& self, const cells_editor::SelectPreviousMatch&,
                              Window& w, Context<CellsEditor>& cx) { f(self, w, cx); });
  const auto& bar = editor.overlays().search_bar();
  if (!bar) return;
  if (editor.overlays().search_active()) {
    root.child(kit::view(*bar));
    return;
  }
  if (cx.app().read(*bar).is_focused(window, cx.app())) editor.focus_handle().focus(window);
}

}  // namespace ulvane::ui::search_bar
