// The in-page search of the cells editor: "cmd-f" opens, focuses or closes the search bar, and
// "n" / "p" step through its matches while the rows have the focus.

#include "src/backend/global_cell_manager.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"

namespace ulvane::ui::cells_editor {

using kit::Context;
using kit::Window;

void CellsEditor::on_toggle_search(Window& window, Context<CellsEditor>& cx) {
  if (search_bar_) {
    auto bar = *search_bar_;
    if (search_active_ && cx.app().read(bar).is_focused(window, cx.app())) {
      close_search(window, cx);
      return;
    }
  } else {
    // The bar answers from the views that exist now; later rows get no highlights from it.
    auto views = markdown_entities_;
    auto weak = cx.weak_entity();
    auto bar = cx.app().new_entity<CellsSearchBar>([&](Context<CellsSearchBar>& bcx) {
      return CellsSearchBar::create(
          [views](const Uuid& id) -> std::shared_ptr<kit::markdown::MarkdownView> {
            auto it = views.find(id);
            return it == views.end() ? nullptr : it->second;
          },
          [](const Uuid& id, kit::App& app) {
            return backend::global_cell_manager(app).get_cell_content(id);
          },
          [weak](const Uuid& id, kit::App& app) {
            app.update_weak(weak, [&](CellsEditor& self, Context<CellsEditor>& cx) {
              self.reveal_search_match(id, cx);
            });
          },
          [weak](kit::App& app) {
            auto editor = weak.upgrade();
            return editor ? app.read(*editor).visible_cell_ids() : std::vector<Uuid>{};
          },
          bcx);
    });
    search_bar_subscription_ = cx.subscribe<CellsSearchBarEvent>(
        bar, [](CellsEditor& self, const kit::Entity<CellsSearchBar>&, const CellsSearchBarEvent&,
                Context<CellsEditor>& cx) {
          self.search_active_ = false;
          cx.notify();
        });
    search_input_focus_ = cx.app().read(cx.app().read(bar).query_editor()).focus_handle();
    search_bar_ = std::move(bar);
  }
  search_active_ = true;
  // After this dispatch, so the render that follows already sees the new key context.
  auto bar = search_bar_->downgrade();
  window.defer([bar](Window& window, kit::App& app) {
    app.update_weak(bar, [&](CellsSearchBar& b, Context<CellsSearchBar>& bcx) {
      b.focus_and_refresh(window, bcx);
    });
  });
  cx.notify();
}

void CellsEditor::close_search(Window& window, Context<CellsEditor>& cx) {
  search_active_ = false;
  cx.app().update(*search_bar_, [](CellsSearchBar& bar, Context<CellsSearchBar>& bcx) {
    bar.clear_search(bcx);
    bar.set_active(false);
    bcx.notify();
  });
  focus_self(&window);
  cx.notify();
}

void CellsEditor::on_select_next_match(Window& window, Context<CellsEditor>& cx) {
  if (!search_bar_) return;
  cx.app().update(*search_bar_, [&](CellsSearchBar& bar, Context<CellsSearchBar>& bcx) {
    bar.step(true, window, bcx);
  });
}

void CellsEditor::on_select_previous_match(Window& window, Context<CellsEditor>& cx) {
  if (!search_bar_) return;
  cx.app().update(*search_bar_, [&](CellsSearchBar& bar, Context<CellsSearchBar>& bcx) {
    bar.step(false, window, bcx);
  });
}

}  // namespace ulvane::ui::cells_editor
