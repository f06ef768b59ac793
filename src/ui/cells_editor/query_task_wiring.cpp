// Where the query-cell and task commands meet the editor's render: their action listeners,
// the task overview overlay, and the text of each row.

#include <fmt/format.h>

#include <unordered_set>

#include "src/app/actions/actions.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/row_parts.hpp"
#include "src/ui/cells_editor/log.hpp"
#include "src/ui/cells_editor/task_actions.hpp"

namespace ulvane::ui::cells_editor {

using kit::Context;
using kit::Element;
using kit::Window;

namespace {

// The task menus change the cell they carry; a failure leaves the cache as it was, and is
// logged so it is never taken for a saved change.
template <typename A, typename Operation>
void listen_task_menu(Element& element, Context<CellsEditor>& cx, Operation operation) {
  cx.on_actions<A>(element,
                   [operation](CellsEditor&, const A& action, Window&, Context<CellsEditor>& cx) {
                     auto& cells = backend::global_cell_manager(cx.app());
                     if (auto done = operation(cells, action); !done)
                       editor_log()->error("❌ Failed to apply {} to {}: {}", A::action_name,
                                           action.cell_id.to_string(), done.error());
                     cx.notify();
                   });
}

}  // namespace

void CellsEditor::attach_query_task_listeners(Element& root, bool editing,
                                              Context<CellsEditor>& cx) {
  using Cells = backend::CellManager;
  listen_task_menu<SetTaskStatus>(root, cx, [](Cells& cells, const SetTaskStatus& a) {
    return cells.set_task_status(a.cell_id, a.status);
  });
  listen_task_menu<ClearTaskStatus>(root, cx, [](Cells& cells, const ClearTaskStatus& a) {
    return cells.clear_task_status(a.cell_id);
  });
  listen_task_menu<SetTaskPriority>(root, cx, [](Cells& cells, const SetTaskPriority& a) {
    return cells.set_task_priority(a.cell_id, a.priority);
  });
  listen_task_menu<ClearTaskPriority>(root, cx, [](Cells& cells, const ClearTaskPriority& a) {
    return cells.clear_task_priority(a.cell_id);
  });
  if (editing) return;
  cx.on_actions<CycleTaskStatus>(
      root, [](CellsEditor& self, const CycleTaskStatus&, Window&, Context<CellsEditor>& cx) {
        self.on_cycle_task_status(cx);
      });
  cx.on_actions<ToggleMark>(root, [](CellsEditor& self, const ToggleMark&, Window&,
                                     Context<CellsEditor>& cx) { self.on_toggle_mark(cx); });
  cx.on_actions<ulvane::actions::ShowTaskOverview>(
      root, [](CellsEditor& self, const auto&, Window& window, Context<CellsEditor>& cx) {
        self.on_show_task_overview(0, window, cx);
      });
  cx.on_actions<ulvane::actions::ShowRootTaskOverview>(
      root, [](CellsEditor& self, const auto&, Window& window, Context<CellsEditor>& cx) {
        self.on_show_task_overview(1, window, cx);
      });
  cx.on_actions<ulvane::actions::ShowPageTaskOverview>(
      root, [](CellsEditor& self, const auto&, Window& window, Context<CellsEditor>& cx) {
        self.on_show_task_overview(2, window, cx);
      });
}

void CellsEditor::add_task_overview(Element& root, Context<CellsEditor>&) {
  if (!task_overview_) return;
  // Over the rows, 8 px in from the edges: at the top when a key opened it, over the bottom
  // edge when the status bar below did.
  Element place = kit::div()
                      .absolute()
                      .left(kit::px(8))
                      .right(kit::px(8))
                      .child(kit::view(*task_overview_));
  if (task_overview_at_bottom_)
    place.bottom(kit::px(4));
  else
    place.top(kit::px(8));
  root.child(std::move(place));
}

Element CellsEditor::render_cell_content(std::uint64_t row, const Uuid& id,
                                         const RowCellLook& look,
                                         kit::WeakEntity<CellsEditor> weak, kit::App& app) const {
  using Shown = RowCellLook::Shown;
  const std::string& text = look.text;
  OpenCellLink open_cell = [weak](const Uuid& target, Window& window, kit::App& app) {
    app.update_weak(weak, [&](CellsEditor& self, Context<CellsEditor>& cx) {
      self.navigation_.push_jump_history(self);
      self.navigation_.jump_to_cell(self, target, &window, cx);
    });
  };
  kit::markdown::SelectionChanged redraw = [weak](Window&, kit::App& app) {
    app.update_weak(weak, [](CellsEditor&, Context<CellsEditor>& cx) { cx.notify(); });
  };
  switch (look.shown) {
    case Shown::Markdown:
      return render_markdown_cell(markdown_entities_, text, id, std::move(open_cell),
                                  fmt::format("cell-text-{}", row), std::move(redraw), app);
    case Shown::Query: {
      auto query = backend::QueryCellContent::from_json(text);
      if (query)
        return render_markdown_cell(markdown_entities_, query->title, id, std::move(open_cell),
                                    fmt::format("cell-text-{}", row), std::move(redraw), app);
      editor_log()->warn("Failed to parse Query cell JSON: {}", query.error());
      return kit::div()
          .flex_col()
          .gap(kit::rems(0.25f))
          .child(
              kit::text("⚠️ Invalid Query Cell JSON").text_color(kit::hsla_deg(0, 100, 50, 1)))
          .child(kit::text(text).text_size(11).text_color(kit::hsla_deg(0, 0, 60, 1)));
    }
    case Shown::Image:
      return render_image_cell(text, row, std::move(weak), app);
    case Shown::Plain:
      break;
  }
  return kit::text(text);
}

void CellsEditor::prune_markdown_entities() {
  // The views belong to rows that were drawn, and every drawn row is a visible row: only a new
  // list of rows can leave a view without its row. The few views are looked up in the rows, so
  // a page of many rows costs one pass without building a set of them.
  if (markdown_entities_.empty() || markdown_pruned_at_build_ == row_builds_) return;
  markdown_pruned_at_build_ = row_builds_;
  std::unordered_set<Uuid> unseen;
  for (const auto& entry : markdown_entities_) unseen.insert(entry.first);
  for (const auto& row : visible_rows_) {
    if (row.is_cell()) unseen.erase(row.cell_id);
    if (unseen.empty()) return;
  }
  for (const auto& id : unseen) markdown_entities_.erase(id);
}

}  // namespace ulvane::ui::cells_editor
