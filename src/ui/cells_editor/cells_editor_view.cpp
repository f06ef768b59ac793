// The cells editor's render: rebuilds the rows when what they are built from changed, tells the
// row list the changed range, applies a pending scroll, reports the mode as key context and
// attaches the action listeners.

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

void CellsEditor::build_visible_rows(kit::App& app, std::vector<VisibleRow>& rows) const {
  ManagerNodes nodes(backend::global_cell_manager(app));
  build_visible_rows_into(rows, nodes, get_roots(app), selection_.collapsed(),
                          editing_.editing_path());
}

void CellsEditor::update_visible_rows(kit::App& app) {
  backend::CellManager& cells = backend::global_cell_manager(app);
  auto edited = editing_.editing_path();
  const std::vector<Uuid>& roots = app.read(model_).roots;
  // Rows depend on nothing else, so a frame that changed none of these (a cursor move, a
  // scroll, a cell's text) keeps them as they are.
  if (rows_built_from_ && rows_built_from_->cells == &cells &&
      rows_built_from_->cell_generation == cells.shape_generation() &&
      rows_built_from_->collapsed_stamp == selection_.collapsed().stamp() &&
      rows_built_from_->roots == roots) {
    if (rows_built_from_->editing_path == edited) return;
    // Entering or leaving edit mode only moves the mark of the edited row: no walk of the tree,
    // and the rows are searched from the top of the view, where the edited one is.
    const std::size_t top = list_state_->logical_scroll_top().item_ix;
    auto mark = [&](const std::optional<PathIdentifier>& path, bool editing) {
      if (!path) return;
      auto index = row_index_of_path_near(visible_rows_, *path, top);
      if (!index || visible_rows_[*index].is_editing == editing) return;
      visible_rows_[*index].is_editing = editing;
      list_state_->splice(*index, *index + 1, 1);
    };
    mark(rows_built_from_->editing_path, false);
    mark(edited, true);
    rows_built_from_->editing_path = std::move(edited);
    return;
  }
  RowInputs inputs{&cells, 0, selection_.collapsed().stamp(), roots, std::move(edited)};
  // A tree not loaded yet comes in whole, not a request per row.
  cells.load_trees(inputs.roots);
  // Two buffers take turns, so each rebuild writes over the rows of the one before last.
  ManagerNodes nodes(cells);
  build_visible_rows_into(spare_rows_, nodes, inputs.roots, selection_.collapsed(),
                          inputs.editing_path);
  // Read after the walk: cells it loaded are in these rows already.
  inputs.cell_generation = cells.shape_generation();
  rows_built_from_ = std::move(inputs);
  ++row_builds_;
  // Menus of rows that may be gone; an open one stays until it closes.
  std::erase_if(task_menus_, [](const auto& entry) { return !entry.second.is_deployed(); });
  auto splice = diff_rows(visible_rows_, spare_rows_);
  if (list_state_->item_count() != visible_rows_.size()) {
    list_state_->reset(spare_rows_.size());
  } else if (splice.old_end != splice.start || splice.new_end != splice.start) {
    list_state_->splice(splice.start, splice.old_end, splice.new_end - splice.start);
  }
  std::swap(visible_rows_, spare_rows_);
}

void CellsEditor::row_mouse_down(const PathIdentifier& path, const kit::MouseDownEvent& event,
                                 Window& window, Context<CellsEditor>& cx) {
  if (event.button == kit::MouseButton::Right) {
    open_row_context_menu(path, event.position, window, cx);
    return;
  }
  if (editing_.is_editing()) return;
  if (event.click_count == 2) {
    // The first click of the pair has selected the row already.
    if (!selection_.expand(path)) selection_.collapse(path);
    selection_.request_scroll(path);
    cx.notify();
    return;
  }
  selection_.select(path);
  if (!path.path.empty()) note_cell_read(path.path.back(), cx);
  focus_self(&window);
  cx.notify();
}

bool CellsEditor::has_hidden_unread(const VisibleRow& row, kit::App& app) const {
  if (unread_cell_ids_.empty() || !selection_.collapsed().contains(row.path)) return false;
  // Only what is cached is walked: a hidden subtree was loaded with its tree. A cell met twice
  // (an embed of an ancestor) is not walked again.
  backend::CellManager& cells = backend::global_cell_manager(app);
  std::vector<Uuid> stack{row.cell_id};
  IdSet seen{row.cell_id};
  while (!stack.empty()) {
    const Uuid id = stack.back();
    stack.pop_back();
    auto node = cells.cached(id);
    if (!node) continue;
    auto reading = (*node)->try_lock();
    if (!reading) continue;
    for (const Uuid& child : (*reading)->get_children()) {
      if (unread_cell_ids_.count(child)) return true;
      if (seen.insert(child).second) stack.push_back(child);
    }
  }
  return false;
}

std::optional<Element> CellsEditor::render_query_child_breadcrumb_if_needed(
    const VisibleRow& row, kit::WeakEntity<CellsEditor> weak, kit::App& app) const {
  if (row.path.path.size() < 2) return std::nullopt;
  auto parent = backend::global_cell_manager(app).get_cell(row.path.path[row.path.path.size() - 2]);
  if (!parent) return std::nullopt;
  if (auto reading = (*parent)->try_lock(); !reading || !(*reading)->is_query())
    return std::nullopt;
  // A result is shown where its query lists it; the crumbs say where it really lives.
  PathIdentifier location{resolve_to_root(app, row.cell_id)};
  if (location.path.size() < 2) return std::nullopt;
  auto items = breadcrumb::render_query_child_breadcrumb(
      breadcrumb::breadcrumb_data_for(location, app), 30, std::move(weak), location);
  return render_crumb_line(fmt::format("query-child-breadcrumb-{}", row.cell_id.to_string()),
                           std::move(items));
}

Element CellsEditor::render_row(std::size_t index, kit::WeakEntity<CellsEditor> weak,
                                kit::App& app) const {
  if (index >= visible_rows_.size()) return kit::div();
  const kit::ThemeColors& colors = kit::theme(app).colors;
  const VisibleRow& row = visible_rows_[index];
  if (!row.is_cell())
    return kit::div()
        .id(fmt::format("separator-{}", index))
        .w_full()
        .pb(kit::rems(1))
        .child(kit::div().w_full().h(kit::px(1)).bg(colors.divider));
  const RowCellLook look = look_of_cell(backend::global_cell_manager(app), row.cell_id);
  const bool selected = selection_.selected() == row.path;
  // Rows are named by their path, so a row's hover and press state stay with it when rows
  // come or go above it.
  const std::uint64_t row_id = row_element_number(row.path, row.cell_id);

  Element element = kit::div()
                        .id(fmt::format("flat-cell-{}", row_id))
                        .flex_row()
                        .w_full()
                        .relative()
                        .text_size(14);
  // One 24 px column per level with its guide line 12 px in: the line is the column's left
  // border, after a 12 px margin, so a deep row costs one element per level.
  for (std::size_t level = 0; level < row.depth; ++level)
    element.child(
        kit::div().ml(kit::px(12)).w(kit::px(12)).shrink_0().border_l(1, colors.divider));
  // One bar at the left edge, drawn in this order so an unread mark covers the mark of a cell.
  auto bar = [&](std::string name, kit::Hsla color) {
    element.child(kit::div()
                      .id(fmt::format("{}-{}", name, row_id))
                      .absolute()
                      .left(kit::px(0))
                      .top(kit::px(0))
                      .bottom(kit::px(0))
                      .w(kit::px(3))
                      .bg(color));
  };
  if (look.marked) bar("row-mark", colors.mark);
  if (unread_cell_ids_.count(row.cell_id)) bar("row-unread", colors.created);
  if (has_hidden_unread(row, app)) bar("row-hidden-unread", colors.info);

  // The border is always there, transparent unless selected, so selecting keeps the row's size.
  Element column = kit::div()
                       .id(fmt::format("row-content-{}", row_id))
                       .flex_col()
                       .flex_1()
                       .min_w(kit::px(0))
                       .p(kit::rems(0.25f))
                       .rounded(4);
  kit::Hsla frame{0, 0, 0, 0};
  if (selected && !editing_.is_editing()) {
    // The selection is the link colour at 48/255 over the page, in every theme.
    column.bg(colors.link_frame.with_alpha(48.0f / 255.0f));
    switch (look.kind) {
      case RowCellLook::Kind::Content:
        break;
      case RowCellLook::Kind::Reference:
        frame = colors.link_frame;
        column.border_dashed();
        break;
      case RowCellLook::Kind::Embed:
        frame = colors.link_frame;
        break;
      case RowCellLook::Kind::Query:
        frame = colors.query_frame;
        column.border_dashed();
        break;
    }
  }
  column.border(1, frame);

  if (row.depth == 0 && row.path.path.size() == 1) {
    if (auto root_path = app.read(model_).root_path_of(row.cell_id))
      if (auto breadcrumb = render_breadcrumb_if_needed(*root_path, weak, app))
        column.child(*breadcrumb);
  } else if (auto breadcrumb = render_query_child_breadcrumb_if_needed(row, weak, app)) {
    column.child(*breadcrumb);
  }
  if (row.is_editing) {
    // Full width across the column; its height is its content's (a basis of 0 down the
    // column would leave the editor no room).
    Element edited = kit::div().w_full().min_w(kit::px(0)).flex_col().gap(kit::rems(0.5f));
    if (look.shown == RowCellLook::Shown::Image)
      edited.child(render_image_cell(look.text, row_id, weak, app));
    if (editing_.query_editor()) edited.child(kit::view(*editing_.query_editor()));
    if (editing_.cell_editor()) edited.child(kit::view(*editing_.cell_editor()));
    if (!editing_.query_editor() && !editing_.cell_editor() &&
        look.shown != RowCellLook::Shown::Image)
      edited.child(kit::div().pl(kit::px(8)).child(kit::text("Loading editor...")));
    column.child(edited);
  } else {
    column.child(kit::div().w_full().min_w(kit::px(0)).overflow_hidden().child(
        render_cell_content(row_id, row.cell_id, look, weak, app)));
    if (auto status = render_status_bar_if_needed(row.cell_id, row.path, 0, app))
      column.child(*status);
  }
  element.child(column);
  auto on_press = [weak, path = row.path](const kit::MouseDownEvent& event, Window& window,
                                          kit::App& app) {
    app.update_weak(weak, [&](CellsEditor& self, Context<CellsEditor>& cx) {
      self.row_mouse_down(path, event, window, cx);
    });
  };
  element.on_mouse_move(
      [weak, path = row.path](const kit::MouseMoveEvent& event, Window&, kit::App& app) {
        app.update_weak(weak, [&](CellsEditor& self, Context<CellsEditor>& cx) {
          cell_info::hover_row(self, path, event.position, event.modifiers, cx);
        });
      });
  element.on_mouse_down(kit::MouseButton::Left, on_press);
  element.on_mouse_down(kit::MouseButton::Right, on_press);
  // The first row keeps its distance from the top of the page.
  if (index == 0 && row.depth == 0) return kit::div().w_full().pt(kit::rems(1)).child(element);
  return element;
}

void CellsEditor::open_row_context_menu(const PathIdentifier& path, kit::Point position,
                                        Window& window, Context<CellsEditor>& cx) {
  if (!editing_.leave_edit_before_moving(*this, path, &window, cx)) return;
  selection_.select_and_reveal(*this, path, cx);
  focus_self(&window);
  const Uuid id = path.path.back();
  std::vector<RowMenuEntry> entries;
  if (auto node = backend::global_cell_manager(cx.app()).get_cell(id)) {
    auto reading = (*node)->lock();
    entries = row_context_menu_entries(id, &*reading);
  } else {
    entries = row_context_menu_entries(id, nullptr);
  }
  auto menu = kit::ContextMenu::build(cx.app(), [&](kit::ContextMenu& m) {
    for (const auto& entry : entries) {
      if (entry.is_separator())
        m.separator();
      else
        m.entry(entry.label, entry.action->clone());
    }
  });
  window.focus(cx.app().read(menu).focus_handle());
  // Escape or a chosen entry: the menu goes and the keyboard comes back to the editor, where a
  // chosen entry's action then arrives.
  auto dismissed = cx.subscribe<kit::DismissEvent>(
      menu, [win = window.handle()](CellsEditor& self, const kit::Entity<kit::ContextMenu>& menu,
                                    const kit::DismissEvent&, Context<CellsEditor>& cx) {
        (void)win.update(cx.app(), [&](Window& w, kit::App& app) {
          if (app.read(menu).focus_handle().contains_focused(w)) self.focus_self(&w);
        });
        self.close_row_context_menu();
        cx.notify();
      });
  row_context_menu_ = RowMenu{std::move(menu), position, std::move(dismissed)};
  cx.notify();
}

void CellsEditor::keep_focus(Window& window, Context<CellsEditor>& cx) {
  const std::optional<kit::FocusHandle> current = window.focused();
  const bool contains = focus_handle_.contains_focused(window);
  if (contains) last_window_focus_ = current;
  if (suppress_auto_focus_) return;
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
  if (contains || confirm_dialog_open_) return;
  const bool popover_open =
      cell_info_state_.popover || dependency_picker_state_.picker || task_overview_open_;
  const bool bar_focused = search_input_focus_ && search_input_focus_->contains_focused(window);
  const bool focus_changed = last_window_focus_ && current && *last_window_focus_ != *current;
  if (popover_open || focus_changed || (search_active_ && bar_focused)) return;
  if (last_window_focus_ || !current) focus_self(&window);
}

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
    auto split = cx.app().update(cell_editor, [](CellEditor& e, Context<CellEditor>& ecx) {
      return e.split_cell_at_cursor(ecx);
    });
    s.editing_.store_split(s, split, cx);
  });
  cx.on_actions<MergeCellWithPrevious>(root, [](Self& s, const auto&, Window&, Cx& cx) {
    if (!s.editing_.cell_editor()) return;
    s.editing_.merge_with_previous(s, cx.app().read(*s.editing_.cell_editor()).content(cx.app()),
                                   cx);
  });
}

void CellsEditor::attach_listeners(Element& root, Window& window, Context<CellsEditor>& cx) {
  attach_copy_paste_delete_listeners(root, cx);
  completions::attach_completion_listeners(root, cx);
  search_bar::attach_search(root, *this, window, cx);
  cell_info::attach_cell_info(root, *this, cx);
  dependency_picker::attach_dependency_picker(root, *this, cx);
  if (editing_.is_editing()) return attach_editing_listeners(root, cx);
  using Self = CellsEditor;
  using Cx = Context<CellsEditor>;
  cx.on_actions<StartEditingMode>(root, [](Self& s, const auto&, Window& w, Cx& cx) {
    if (!s.selection_.selected()) return;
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
    if (s.selection_.selected())
      s.selection_.toggle_all_children_recursive(cx.app(), *s.selection_.selected());
    cx.notify();
  });
  cx.on_actions<CollapseAll>(root, [](Self& s, const auto&, Window&, Cx& cx) {
    s.selection_.collapse_all_cells(s, cx.app());
    cx.notify();
  });
  cx.on_actions<ReplaceRootWithFocusedCell>(root, [](Self& s, const auto&, Window&, Cx& cx) {
    s.replace_root_with_focused_cell_action(cx);
  });
  attach_structure_listeners(root, cx);
}

std::uint64_t CellsEditor::row_key(std::size_t index, kit::App& app) const {
  backend::CellManager& cells = backend::global_cell_manager(app);
  std::uint64_t key = row_looks_;
  auto mix = [&key](std::uint64_t v) {
    key ^= v + 0x9e3779b97f4a7c15ULL + (key << 6) + (key >> 2);
  };
  if (const std::uint64_t generation = cells.generation(); generation != looks_cell_generation_)
    mix(generation);
  mix(index);
  if (index >= visible_rows_.size() || !visible_rows_[index].is_cell()) return key;
  const VisibleRow& row = visible_rows_[index];
  mix(std::hash<Uuid>{}(row.cell_id));
  mix(row.depth);
  mix(row.is_editing);
  mix(editing_.cell_version(row.cell_id));
  // A reference or an embed shows its target's text.
  if (auto node = cells.cached(row.cell_id))
    if (auto reading = (*node)->try_lock())
      if (backend::CellHandle target = (*reading)->target())
        if (auto target_read = target->try_lock()) mix(editing_.cell_version((*target_read)->id));
  return key;
}

Element CellsEditor::render(Window& window, Context<CellsEditor>& cx) {
  // Only a cell saved on leaving edit mode changed since the last render when nothing was
  // notified and no cached cell changed after that save.
  const std::uint64_t cell_generation = backend::global_cell_manager(cx.app()).generation();
  const bool only_saved_cell = saved_on_exit_ &&
                               saved_on_exit_->cell_generation == cell_generation &&
                               saved_on_exit_->notify_calls == cx.app().notify_calls();
  saved_on_exit_.reset();
  if (!only_saved_cell) ++row_looks_;
  looks_cell_generation_ = cell_generation;
  if (auto path = editing_.take_pending_edit(); path && !editing_.is_editing()) {
    selection_.select_and_reveal(*this, *path, cx);
    if (!suppress_auto_focus_) focus_self(&window);
    if (auto started = editing_.start_editing_by_path(*this, *path, window, cx); !started)
      editor_log()->error("Start editing failed: {}", started.error());
  }
  // Whatever moved the selection away from the edited cell, its text is saved before the rows
  // show the new selection; when it cannot be, the selection goes back to it.
  if (editing_.is_editing() && editing_.opened_path() &&
      selection_.selected() != editing_.opened_path() &&
      !editing_.leave_edit_before_moving(*this, selection_.selected(), &window, cx))
    selection_.select(editing_.opened_path());
  if (editing_.take_refocus() && !editing_.is_editing() && !suppress_auto_focus_)
    focus_self(&window);
  update_visible_rows(cx.app());
  prune_markdown_entities();
  keep_focus(window, cx);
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
                       if (!self.focus_handle_.contains_focused(window)) self.focus_self(&window);
                     }));
  attach_listeners(root, window, cx);
  attach_query_task_listeners(root, editing_.is_editing(), cx);
  if (editing_.edit_error())
    root.child(kit::div().id("edit-error").child(kit::text(*editing_.edit_error())));

  auto weak = cx.weak_entity();
  Element rows = kit::list(
      list_state_,
      [weak](std::size_t index, Window&, kit::App& app) {
        auto editor = weak.upgrade();
        if (!editor) return kit::div();
        return app.read(*editor).render_row(index, weak, app);
      },
      [weak](std::size_t index, kit::App& app) -> std::optional<std::uint64_t> {
        auto editor = weak.upgrade();
        if (!editor) return std::nullopt;
        return app.read(*editor).row_key(index, app);
      });
  // The rows keep to a readable column in the middle of a wide window.
  root.child(kit::div()
                 .id("cells-editor-column")
                 .w_full()
                 .max_w(kit::px(1200))
                 .mx_auto()
                 .h_full()
                 .child(rows.size_full()));

  if (row_context_menu_) {
    Element menu = kit::view(kit::AnyView::from(row_context_menu_->menu));
    menu.on_mouse_down_out(cx.listener<kit::MouseDownEvent>(
        [](CellsEditor& self, const kit::MouseDownEvent&, Window&, Context<CellsEditor>& cx) {
          self.close_row_context_menu();
          cx.notify();
        }));
    root.child(kit::anchored(row_context_menu_->anchor, menu));
  }
  add_task_overview(root, cx);
  return root;
}

}  // namespace ulvane::ui::cells_editor
