// The rows of a cells editor: building them, drawing each (its bars, frame, breadcrumbs, text,
// task bar), the mouse over them with the row context menu, and the page's unread marks.

#include "src/ui/cells_editor/cell_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "kit/theme.hpp"
#include "src/app/state/global_state.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/backend/local_db.hpp"
#include "src/backend/query_content.hpp"
#include "src/ui/breadcrumb/cell_breadcrumb.hpp"
#include "src/ui/cell_info/cell_info_popover.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/log.hpp"
#include "src/ui/cells_editor/row_parts.hpp"

namespace ulvane::ui::cells_editor {

using kit::Context;
using kit::Element;
using kit::Window;

// --- Building ------------------------------------------------------------------------------

void CellRows::build_visible_rows(const CellsEditor& editor, kit::App& app,
                                  std::vector<VisibleRow>& rows) const {
  ManagerNodes nodes(backend::global_cell_manager(app));
  build_visible_rows_into(rows, nodes, editor.get_roots(app), editor.selection().collapsed(),
                          editor.editing().editing_path());
}

void CellRows::update_visible_rows(const CellsEditor& editor, kit::App& app) {
  backend::CellManager& cells = backend::global_cell_manager(app);
  auto edited = editor.editing().editing_path();
  const std::vector<Uuid>& roots = app.read(editor.model()).roots;
  const CollapsedPaths& collapsed = editor.selection().collapsed();
  kit::ListState& list = *editor.list_state();
  // Rows depend on nothing else, so a frame that changed none of these (a cursor move, a
  // scroll, a cell's text) keeps them as they are.
  if (rows_built_from_ && rows_built_from_->cells == &cells &&
      rows_built_from_->cell_generation == cells.shape_generation() &&
      rows_built_from_->collapsed_stamp == collapsed.stamp() &&
      rows_built_from_->roots == roots) {
    if (rows_built_from_->editing_path == edited) return;
    // Entering or leaving edit mode only moves the mark of the edited row: no walk of the tree,
    // and the rows are searched from the top of the view, where the edited one is.
    const std::size_t top = list.logical_scroll_top().item_ix;
    auto mark = [&](const std::optional<PathIdentifier>& path, bool editing) {
      if (!path) return;
      auto index = row_index_of_path_near(visible_rows_, *path, top);
      if (!index || visible_rows_[*index].is_editing == editing) return;
      visible_rows_[*index].is_editing = editing;
      list.splice(*index, *index + 1, 1);
    };
    mark(rows_built_from_->editing_path, false);
    mark(edited, true);
    rows_built_from_->editing_path = std::move(edited);
    return;
  }
  RowInputs inputs{&cells, 0, collapsed.stamp(), roots, std::move(edited)};
  // A tree not loaded yet comes in whole, not a request per row.
  cells.load_trees(inputs.roots);
  // Two buffers take turns, so each rebuild writes over the rows of the one before last.
  ManagerNodes nodes(cells);
  build_visible_rows_into(spare_rows_, nodes, inputs.roots, collapsed, inputs.editing_path);
  // Read after the walk: cells it loaded are in these rows already.
  inputs.cell_generation = cells.shape_generation();
  rows_built_from_ = std::move(inputs);
  ++row_builds_;
  // Menus of rows that may be gone; an open one stays until it closes.
  std::erase_if(task_menus_, [](const auto& entry) { return !entry.second.is_deployed(); });
  auto splice = diff_rows(visible_rows_, spare_rows_);
  if (list.item_count() != visible_rows_.size()) {
    list.reset(spare_rows_.size());
  } else if (splice.old_end != splice.start || splice.new_end != splice.start) {
    list.splice(splice.start, splice.old_end, splice.new_end - splice.start);
  }
  std::swap(visible_rows_, spare_rows_);
}

// --- Drawing -------------------------------------------------------------------------------

void CellRows::start_frame(kit::App& app) {
  // Only what the keys hold changed since the last render when nothing was notified and no
  // cached cell changed after that change.
  const std::uint64_t cell_generation = backend::global_cell_manager(app).generation();
  const bool only_keyed = keyed_change_ && keyed_change_->cell_generation == cell_generation &&
                          keyed_change_->notify_calls == app.notify_calls();
  keyed_change_.reset();
  if (!only_keyed) ++row_looks_;
  looks_cell_generation_ = cell_generation;
  looks_notify_calls_ = app.notify_calls();
}

void CellRows::note_keyed_change(kit::App& app) {
  keyed_change_ = KeyedChange{backend::global_cell_manager(app).generation(), app.notify_calls()};
}

bool CellRows::unchanged_since_frame(kit::App& app) const {
  return backend::global_cell_manager(app).generation() == looks_cell_generation_ &&
         app.notify_calls() == looks_notify_calls_;
}

Element CellRows::render_list(const std::shared_ptr<kit::ListState>& list_state,
                              kit::WeakEntity<CellsEditor> weak) {
  return kit::list(
      list_state,
      [weak](std::size_t index, Window&, kit::App& app) {
        auto editor = weak.upgrade();
        if (!editor) return kit::div();
        const CellsEditor& self = app.read(*editor);
        return self.rows().render_row(self, index, weak, app);
      },
      [weak](std::size_t index, kit::App& app) -> std::optional<std::uint64_t> {
        auto editor = weak.upgrade();
        if (!editor) return std::nullopt;
        const CellsEditor& self = app.read(*editor);
        return self.rows().row_key(self, index, app);
      });
}

std::uint64_t CellRows::row_key(const CellsEditor& editor, std::size_t index,
                                kit::App& app) const {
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
  mix(editor.selection().selected() == row.path && !editor.editing().is_editing());
  mix(unread_version_);
  mix(editor.selection().collapsed().stamp());
  mix(editor.editing().cell_version(row.cell_id));
  // A reference or an embed shows its target's text.
  if (auto node = cells.cached(row.cell_id))
    if (auto reading = (*node)->try_lock())
      if (backend::CellHandle target = (*reading)->target())
        if (auto target_read = target->try_lock())
          mix(editor.editing().cell_version((*target_read)->id));
  return key;
}

bool CellRows::has_hidden_unread(const CellsEditor& editor, const VisibleRow& row,
                                 kit::App& app) const {
  if (unread_cell_ids_.empty() || !editor.selection().collapsed().contains(row.path)) return false;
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

std::optional<Element> CellRows::render_query_child_breadcrumb_if_needed(
    const VisibleRow& row, kit::WeakEntity<CellsEditor> weak, kit::App& app) {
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

Element CellRows::render_row(const CellsEditor& editor, std::size_t index,
                             kit::WeakEntity<CellsEditor> weak, kit::App& app) const {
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
  const bool selected = editor.selection().selected() == row.path;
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
  if (has_hidden_unread(editor, row, app)) bar("row-hidden-unread", colors.info);

  // The border is always there, transparent unless selected, so selecting keeps the row's size.
  Element column = kit::div()
                       .id(fmt::format("row-content-{}", row_id))
                       .flex_col()
                       .flex_1()
                       .min_w(kit::px(0))
                       .p(kit::rems(0.25f))
                       .rounded(4);
  kit::Hsla frame{0, 0, 0, 0};
  if (selected && !editor.editing().is_editing()) {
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
    if (auto root_path = app.read(editor.model()).root_path_of(row.cell_id))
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
    const auto& query_editor = editor.editing().query_editor();
    const auto& cell_editor = editor.editing().cell_editor();
    if (query_editor) edited.child(kit::view(*query_editor));
    if (cell_editor) edited.child(kit::view(*cell_editor));
    if (!query_editor && !cell_editor && look.shown != RowCellLook::Shown::Image)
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
      self.rows().row_mouse_down(self, path, event, window, cx);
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

Element CellRows::render_cell_content(std::uint64_t row, const Uuid& id,
                                      const RowCellLook& look, kit::WeakEntity<CellsEditor> weak,
                                      kit::App& app) const {
  using Shown = RowCellLook::Shown;
  const std::string& text = look.text;
  OpenCellLink open_cell = [weak](const Uuid& target, Window& window, kit::App& app) {
    app.update_weak(weak, [&](CellsEditor& self, Context<CellsEditor>& cx) {
      self.navigation().push_jump_history(self);
      self.navigation().jump_to_cell(self, target, &window, cx);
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

void CellRows::prune_markdown_entities() {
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

// --- The mouse -----------------------------------------------------------------------------

void CellRows::row_mouse_down(CellsEditor& editor, const PathIdentifier& path,
                              const kit::MouseDownEvent& event, Window& window,
                              Context<CellsEditor>& cx) {
  if (event.button == kit::MouseButton::Right) {
    open_row_context_menu(editor, path, event.position, window, cx);
    return;
  }
  if (editor.editing().is_editing()) return;
  Selection& selection = editor.selection();
  if (event.click_count == 2) {
    // The first click of the pair has selected the row already.
    if (!selection.expand(path)) selection.collapse(path);
    selection.request_scroll(path);
    cx.notify();
    return;
  }
  selection.select(path);
  if (!path.path.empty()) note_cell_read(editor, path.path.back(), cx);
  editor.focus_self(&window);
  cx.notify();
}

void CellRows::open_row_context_menu(CellsEditor& editor, const PathIdentifier& path,
                                     kit::Point position, Window& window,
                                     Context<CellsEditor>& cx) {
  if (!editor.editing().leave_edit_before_moving(editor, path, &window, cx)) return;
  editor.selection().select_and_reveal(editor, path, cx);
  editor.focus_self(&window);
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
        self.rows().close_row_context_menu();
        cx.notify();
      });
  row_context_menu_ = RowMenu{std::move(menu), position, std::move(dismissed)};
  cx.notify();
}

void CellRows::add_row_context_menu(Element& root, Context<CellsEditor>& cx) const {
  if (!row_context_menu_) return;
  Element menu = kit::view(kit::AnyView::from(row_context_menu_->menu));
  menu.on_mouse_down_out(cx.listener<kit::MouseDownEvent>(
      [](CellsEditor& self, const kit::MouseDownEvent&, Window&, Context<CellsEditor>& cx) {
        self.rows().close_row_context_menu();
        cx.notify();
      }));
  root.child(kit::anchored(row_context_menu_->anchor, menu));
}

// --- Unread marks --------------------------------------------------------------------------

void CellRows::reload_unread_cell_ids(const CellsEditor& editor, Context<CellsEditor>& cx) {
  auto page_id = cx.app().read(editor.model()).page_id;
  if (!page_id) {
    if (!unread_cell_ids_.empty()) ++unread_version_;
    unread_cell_ids_.clear();
    return;
  }
  auto path = editor.database_path();
  if (!path) {
    editor_log()->warn("Failed to open DB for unread cells: {}", "no database configured");
    return;
  }
  apply_unread_cell_ids(read_unread_cell_ids(*path, *page_id, cx.app().background_pool()), cx);
}

std::optional<IdSet> CellRows::read_unread_cell_ids(const std::filesystem::path& database,
                                                    const Uuid& page_id,
                                                    kit::BackgroundExecutor& pool) {
  auto ids = backend::local_db::page_unread_cells(database, page_id, pool);
  if (!ids) {
    editor_log()->warn("Failed to load unread cells for page {}: {}", page_id.to_string(),
                       ids.error());
    return std::nullopt;
  }
  return IdSet(ids->begin(), ids->end());
}

void CellRows::apply_unread_cell_ids(std::optional<IdSet> ids, Context<CellsEditor>& cx) {
  if (!ids) return;
  ++unread_applies_;
  if (*ids == unread_cell_ids_) return;
  unread_cell_ids_ = std::move(*ids);
  ++unread_version_;
  cx.notify();
}

namespace {

struct MarkRead {
  bool operator()(std::pair<api::ApiClient, Uuid> request) const {
    return request.first.mark_cell_read(request.second).ok();
  }
};

}  // namespace

void CellRows::note_cell_read(const CellsEditor& editor, const Uuid& id,
                              Context<CellsEditor>& cx) {
  if (!cx.app().read(editor.model()).page_id || !unread_cell_ids_.count(id)) return;
  unread_cell_ids_.erase(id);
  ++unread_version_;
  cx.notify();
  const api::ApiClient* client = backend::global_cell_manager(cx.app()).api_client();
  if (!client) return;
  // A copy of the client has a connection of its own, so the request can leave the UI thread.
  cx.spawn_background(std::make_pair(*client, id), MarkRead{},
                      [](CellsEditor& self, bool ok, Context<CellsEditor>& cx) {
                        if (!ok) return;
                        self.rows().reload_unread_cell_ids(self, cx);
                        // The sidebar's unread dots count this cell too.
                        if (auto managers = app::state::managers(app::state::global_state());
                            managers && managers->main)
                          managers->main->refresh_sidebar(cx.app());
                      })
      .detach();
}


}  // namespace ulvane::ui::cells_editor
