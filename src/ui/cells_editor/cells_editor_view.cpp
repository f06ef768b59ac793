// The cells editor's render: has its rows brought up to date, applies a pending scroll, keeps
// the keyboard focus, reports the mode as key context and attaches the action listeners.

#include <algorithm>

#include <fmt/format.h>

#include "kit/element.hpp"
#include "kit/theme.hpp"
#include "src/app/actions/actions.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/breadcrumb/cell_breadcrumb.hpp"
#include "src/ui/cell_info/cell_info_popover.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/log.hpp"
#include "src/ui/cells_editor/row_parts.hpp"
#include "src/ui/completions/completion_actions.hpp"
#include "src/ui/dependency_picker/cells_editor_dependencies.hpp"
#include "src/ui/search_bar/cells_editor_search.hpp"

namespace ulvane::ui::cells_editor {

using kit::Context;
using kit::Element;
using kit::Window;


void CellsEditor::keep_focus(Window& window, Context<CellsEditor>& cx) {
  const std::optional<kit::FocusHandle> current = window.focused();
  const bool contains = focus_handle_.contains_focused(window);
  // Recorded before the early returns, so that frames spent editing or with auto focus suppressed
  // also leave an up-to-date handle for the comparison further down.
  if (contains) last_window_focus_ = current;
  if (overlays_.suppress_auto_focus()) return;
  // While editing, the keyboard belongs to the open field. This branch returns in every case, so
  // the editor's root cannot take the focus away from the field below.
  if (editing_.is_editing()) {
    if (editing_.cell_editor()) {
      const auto& editor = cx.app().read(*editing_.cell_editor());
      if (!cx.app().read(editor.editor()).focus_handle().contains_focused(window)) {
        editor_log()->info("🔄 [Render] Edit mode but cell_editor not focused, re-focusing");
        editor.focus(window, cx.app());
      }
    } else if (editing_.query_editor() &&
               !cx.app().read(*editing_.query_editor()).contains_focus(window, cx.app())) {
      editor_log()->info("🔄 [Render] Edit mode but query_editor not focused, re-focusing");
      cx.app().read(*editing_.query_editor()).focus_title(window, cx.app());
    }
    return;
  }
  if (contains || clipboard_.confirm_dialog_open()) return;
  const bool popover_open =
      overlays_.cell_info() || overlays_.dependency_picker() || task_commands_.task_overview();
  const bool bar_focused = overlays_.search_input_focused(window);
  // True only when both handles are known and differ, which means the focus moved on to something
  // outside this editor and stays there. If the last handle was A and A is still focused but no
  // longer lies inside the editor, this is false and the focus is taken back.
  const bool focus_changed = last_window_focus_ && current && *last_window_focus_ != *current;
  if (popover_open || focus_changed || (overlays_.search_active() && bar_focused)) return;
  // An editor that has never held the focus takes it only when nothing else has it, so it does not
  // pull the keyboard away from another view.
  if (last_window_focus_ || !current) focus_self(&window);
}

// Attached only while an edit is open. The edit may be of a query cell, which has no cell editor,
// so splitting and merging check for one first and otherwise do nothing.
void CellsEditor::attach_editing_listeners(Element& root, Context<CellsEditor>& cx) {
  using Self = CellsEditor;
  using Cx = Context<CellsEditor>;
  cx.on_actions<ulvane::actions::SaveAndExitEdit>(
      root, [](Self& s, const auto&, Window& w, Cx& cx) {
        if (auto saved = s.editing_.save_and_exit_edit(s, w, cx); !saved)
          editor_log()->error("Save and exit edit failed: {}", saved.error());
      });
  cx.on_actions<SplitCellAtCursor>(root, [](Self& s, const auto&, Window&, Cx& cx) {
    if (!s.editing_.cell_editor()) return;
    auto cell_editor = *s.editing_.cell_editor();
    // Runs in two steps: the cell editor splits its own text, and once that update has ended the
    // result goes to store_split, which is given the whole editor.
    auto split = cx.app().update(cell_editor, [](CellEditor& e, Context<CellEditor>& ecx) {
      return e.split_cell_at_cursor(ecx);
    });
    s.editing_.store_split(s, split, cx);
  });
  cx.on_actions<MergeCellWithPrevious>(root, [](Self& s, const auto&, Window&, Cx& cx) {
    if (!s.editing_.cell_editor()) return;
    // The text comes from the open cell editor and not from the cell manager.
    s.editing_.merge_with_previous(s, cx.app().read(*s.editing_.cell_editor()).content(cx.app()),
                                   cx);
  });
}

void CellsEditor::attach_listeners(Element& root, Window& window, Context<CellsEditor>& cx) {
  // The listeners up to the editing check are attached in both modes; the clipboard's are told
  // which mode it is.
  EditorClipboard::attach_listeners(root, editing_.is_editing(), cx);
  completions::attach_completion_listeners(root, cx);
  search_bar::attach_search(root, *this, window, cx);
  cell_info::attach_cell_info(root, *this, cx);
  dependency_picker::attach_dependency_picker(root, *this, cx);
  // The movement, navigation and expansion actions below get no listener during an edit, so their
  // keys cannot move the selection away from the open field.
  if (editing_.is_editing()) return attach_editing_listeners(root, cx);
  using Self = CellsEditor;
  using Cx = Context<CellsEditor>;
  cx.on_actions<StartEditingMode>(root, [](Self& s, const auto&, Window& w, Cx& cx) {
    if (!s.selection_.selected()) return;
    // A failed start is only logged; the redraw is requested either way.
    if (auto started = s.editing_.start_editing_by_path(s, *s.selection_.selected(), w, cx);
        !started)
      editor_log()->error("Start editing failed: {}", started.error());
    cx.notify();
  });
  cx.on_actions<MoveSelectionDown>(
      root, [](Self& s, const auto&, Window&, Cx& cx) { s.selection_.move_down(s, cx); });
  cx.on_actions<MoveSelectionUp>(
      root, [](Self& s, const auto&, Window&, Cx& cx) { s.selection_.move_up(s, cx); });
  cx.on_actions<JumpToFirst>(root, [](Self& s, const auto&, Window& w, Cx& cx) {
    s.navigation_.jump_to_first(s, &w, cx);
  });
  cx.on_actions<JumpToLast>(
      root, [](Self& s, const auto&, Window& w, Cx& cx) { s.navigation_.jump_to_last(s, &w, cx); });
  cx.on_actions<GoToNextSibling>(
      root, [](Self& s, const auto&, Window&, Cx& cx) { s.selection_.go_to_sibling(s, true, cx); });
  cx.on_actions<GoToPreviousSibling>(root, [](Self& s, const auto&, Window&, Cx& cx) {
    s.selection_.go_to_sibling(s, false, cx);
  });
  cx.on_actions<GoToParent>(
      root, [](Self& s, const auto&, Window& w, Cx& cx) { s.navigation_.go_to_parent(s, &w, cx); });
  cx.on_actions<GoToRoot>(
      root, [](Self& s, const auto&, Window&, Cx& cx) { s.navigation_.go_to_root(s, cx); });
  cx.on_actions<FocusOnCell>(root, [](Self& s, const auto&, Window& w, Cx& cx) {
    s.navigation_.focus_on_cell(s, &w, cx);
  });
  cx.on_actions<JumpToTarget>(root, [](Self& s, const auto&, Window& w, Cx& cx) {
    s.navigation_.jump_to_target(s, &w, cx);
  });
  cx.on_actions<JumpBackward>(root, [](Self& s, const auto&, Window& w, Cx& cx) {
    s.navigation_.jump_backward(s, &w, cx);
  });
  cx.on_actions<JumpForward>(
      root, [](Self& s, const auto&, Window& w, Cx& cx) { s.navigation_.jump_forward(s, &w, cx); });
  cx.on_actions<ToggleExpand>(root, [](Self& s, const auto&, Window&, Cx& cx) {
    s.selection_.toggle_expand_selected(s, cx);
  });
  cx.on_actions<ToggleExpandRecursive>(root, [](Self& s, const auto&, Window&, Cx& cx) {
    // The recursive toggle gets the app and not this editor's context, so the redraw is requested
    // here. CollapseAll below does the same.
    if (s.selection_.selected())
      s.selection_.toggle_all_children_recursive(cx.app(), *s.selection_.selected());
    cx.notify();
  });
  cx.on_actions<CollapseAll>(root, [](Self& s, const auto&, Window&, Cx& cx) {
    s.selection_.collapse_all_cells(s, cx.app());
    cx.notify();
  });
  cx.on_actions<ReplaceRootWithFocusedCell>(root, [](Self& s, const auto&, Window&, Cx& cx) {
    s.structure().replace_root_with_focused_cell_action(s, cx);
  });
  Structure::attach_listeners(root, cx);
}

// The order of the steps matters. Whatever can change the selection or the edit mode comes first,
// then the rows are updated once from the settled state, and only then are focus and scrolling
// handled and the elements built.
Element CellsEditor::render(Window& window, Context<CellsEditor>& cx) {
  rows_.start_frame(cx.app());
  // The pending path is taken before the mode is checked, so a request that arrives during an edit
  // is used up without being opened.
  if (auto path = editing_.take_pending_edit(); path && !editing_.is_editing()) {
    selection_.select_and_reveal(*this, *path, cx);
    // The root takes the focus before the edit starts, so if the start fails the keyboard is still
    // with the editor.
    if (!overlays_.suppress_auto_focus()) focus_self(&window);
    if (auto started = editing_.start_editing_by_path(*this, *path, window, cx); !started)
      editor_log()->error("Start editing failed: {}", started.error());
  }
  // Whatever moved the selection away from the edited cell, its text is saved before the rows
  // show the new selection; when it cannot be, the selection goes back to it.
  if (editing_.is_editing() && editing_.opened_path() &&
      selection_.selected() != editing_.opened_path() &&
      !editing_.leave_edit_before_moving(*this, selection_.selected(), &window, cx))
    selection_.select(editing_.opened_path());
  // take_refocus stands first in the condition, so the request is used up even when an open edit
  // or suppressed auto focus keeps it from being carried out.
  if (editing_.take_refocus() && !editing_.is_editing() && !overlays_.suppress_auto_focus())
    focus_self(&window);
  rows_.update_visible_rows(*this, cx.app());
  rows_.prune_markdown_entities();
  // Needs the edit mode settled above, since it decides whether a field or the root should hold
  // the keyboard.
  keep_focus(window, cx);
  // Comes after the row update, so that it works on this frame's rows, including those a reveal
  // has just opened.
  selection_.scroll_to_pending(*this, window);

  Element root = kit::div()
                     .id("cells-editor")
                     .track_focus(focus_handle_)
                     .key_context(key_context(window))
                     .size_full()
                     .flex_col();
  // A press anywhere in the editor gives it the keyboard, also on a page without rows; what
  // lies under the press (a row, a field) acts on it after this.
  root.on_mouse_down(kit::MouseButton::Left,
                     cx.listener<kit::MouseDownEvent>([](CellsEditor& self, const kit::MouseDownEvent&,
                                                         Window& window, Context<CellsEditor>&) {
                       // A focus already inside the editor is left alone, so a press does not take
                       // the keyboard from an open field.
                       if (!self.focus_handle_.contains_focused(window)) self.focus_self(&window);
                     }));
  // The root element is new in each render, so its listeners are attached again each time, and the
  // mode at this point decides which set it gets.
  attach_listeners(root, window, cx);
  TaskCommands::attach_listeners(root, editing_.is_editing(), cx);
  // Added before the column, so the message stands above the rows in the vertical layout.
  if (editing_.edit_error())
    root.child(kit::div().id("edit-error").child(kit::text(*editing_.edit_error())));

  // The rows keep to a readable column in the middle of a wide window.
  root.child(kit::div()
                 .id("cells-editor-column")
                 .w_full()
                 .max_w(kit::px(1200))
                 .mx_auto()
                 .h_full()
                 .child(CellRows::render_list(list_state_, cx.weak_entity()).size_full()));

  rows_.add_row_context_menu(root, cx);
  task_commands_.add_task_overview(root);
  return root;
}

}  // namespace ulvane::ui::cells_editor
