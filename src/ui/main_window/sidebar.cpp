/*
 * Shows the tree of folders and pages and turns clicks, keys, drops and menu choices into
 * SidebarEvents. Creating, renaming, moving and deleting are only announced by event: items_
 * changes when refresh loads the tree again and apply puts it in place. Selection and expanded
 * folders are changed here directly, and the expanded set is written to the database. render
 * flattens items_ and the expanded set into rows_, from which the list builds its rows by index.
 * Unread counts arrive later than the tree, so each frame draws the newest counts already read.
 */
#include "src/ui/main_window/sidebar.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "kit/element.hpp"
#include "kit/keymap.hpp"
#include "kit/list.hpp"
#include "kit/menu.hpp"
#include "kit/theme.hpp"
#include "src/ui/main_window/log.hpp"
#include "src/ui/main_window/rename_field.hpp"
#include "src/ui/main_window/start_reads.hpp"
#include "src/ui/toasts/toasts.hpp"
#include "src/ui/completions/text_chars.hpp"

namespace ulvane::ui::main_window::sidebar {

using kit::Context;
using kit::Window;
using kit::editor::EditorView;

void focus_once_drawn(Window& window, kit::FocusHandle handle) {
  // An editor hears of focus only once it has been drawn; focusing it before would leave it
  // deaf to the focus leaving it again.
  window.on_next_frame([handle](Window& window, kit::App&) { handle.focus(window); });
  // The callback above waits for a frame, so one is asked for here rather than left to some other
  // change.
  window.refresh();
}

namespace {
// Leaving out Editor and menu lets letters such as j, k and y reach the rename field as text
// instead of moving the selection.
constexpr std::string_view kTreeContext = "FileSidebar && !Editor && !menu";
}  // namespace

// Enter is bound twice, to confirm a rename and to open the selection. The two contexts cannot
// both match, as the tree's excludes the Editor that the rename field's requires.
void init(kit::App& app) {
  constexpr std::string_view kRenameField = "FileSidebar > Editor && mode == single_line";
  app.bind_keys({{"enter", ConfirmRename{}, kRenameField}});
  // Escape cancels the rename whatever modifiers are held.
  std::vector<kit::KeyBinding> cancel;
  for (const auto& keys : kit::with_any_modifiers("escape"))
    cancel.emplace_back(keys, CancelRename{}, kRenameField);
  app.bind_keys(std::move(cancel));
  app.bind_keys({
      {"j", SelectNext{}, kTreeContext},
      {"k", SelectPrevious{}, kTreeContext},
      {"space", ToggleSelectedFolder{}, kTreeContext},
      {"enter", OpenSelected{}, kTreeContext},
      {"y", CopyPageId{}, kTreeContext},
      {"shift-r", RenameSelected{}, kTreeContext},
  });
}

// Covers the actions bound in init, and also NewPage and NewFolder, which init gives no key.
void register_sidebar_actions(kit::ActionRegistry& registry) {
  registry.add<NewPage>();
  registry.add<NewFolder>();
  registry.add<ConfirmRename>();
  registry.add<CancelRename>();
  registry.add<SelectNext>();
  registry.add<SelectPrevious>();
  registry.add<ToggleSelectedFolder>();
  registry.add<OpenSelected>();
  registry.add<CopyPageId>();
  registry.add<RenameSelected>();
}

FileSidebar::FileSidebar(std::filesystem::path database, Context<FileSidebar>& cx)
    : database_(std::move(database)) {
  // At start-up the first window's sidebar was read before the window was made.
  auto started = take_start_sidebar(cx.app(), database_);
  // Uses database_ and not the parameter, which was moved from above. A tree read ahead is copied
  // out, since get() returns a const reference.
  auto data = started ? started->get().data
                      : load_sidebar_data(database_, cx.app().background_pool(),
                                          CountsRead::at_once);
  items_ = std::move(data.items);
  unread_counts_ = std::move(data.unread_counts);
  // Ids of folders deleted since stay until the first refresh prunes them.
  expanded_folders_ = started ? started->get().expanded : read_expanded_folders(database_);
}

void FileSidebar::persist_expanded_folders() const {
  // The qualified name is needed: inside the class the plain name finds this member, which takes
  // no arguments.
  sidebar::persist_expanded_folders(database_, expanded_folders_);
}

// The tree is loaded before this returns, while its unread counts may still be on their way when
// apply puts both in place.
void FileSidebar::refresh(Context<FileSidebar>& cx) {
  apply(load_sidebar_data(database_, cx.app().background_pool(), CountsRead::queued), cx);
}

void FileSidebar::apply(SidebarData data, Context<FileSidebar>& cx) {
  items_ = std::move(data.items);
  // Counts being read are kept until they are (dropping them would wait for them here); those
  // not begun are dropped, and never read.
  std::erase_if(superseded_counts_, [](const auto& counts) { return counts.ready(); });
  // Finished counts become the ones drawn until the new counts arrive, so the dots do not vanish
  // on a refresh. Say A is finished and two refreshes follow quickly, bringing B and then C: the
  // first moves A to earlier_counts_, the second finds B still being read and sets it aside, and A
  // stays on screen until C is ready.
  if (unread_counts_.ready())
    earlier_counts_ = std::move(unread_counts_);
  else if (unread_counts_.begun())
    superseded_counts_.push_back(std::move(unread_counts_));
  unread_counts_ = std::move(data.unread_counts);
  // The redraw asked for earlier belongs to the replaced counts; clearing the flag lets the next
  // render ask again for these.
  redraw_on_counts_ = false;
  // A failed read shows an empty tree, which says nothing about which folders exist: pruning
  // then would forget every expanded folder for good.
  if (data.complete && !expanded_folders_.empty()) {
    auto live = collect_folder_ids(items_);
    auto removed =
        std::erase_if(expanded_folders_, [&](const Uuid& id) { return !live.count(id); });
    // Written only when something was pruned, so an ordinary refresh costs no database write.
    if (removed > 0) persist_expanded_folders();
  }
  cx.notify();
}

// A refresh leaves selected_ alone, so it may name an item that is gone. The lookup in the current
// tree turns that into nullopt.
std::optional<SelectedItem> FileSidebar::selected_item() const {
  if (!selected_) return std::nullopt;
  auto item = find_item(items_, *selected_);
  if (!item) return std::nullopt;
  return SelectedItem{item->kind, item->id, item->name};
}

// Moves by delta among the rows on screen, stopping at both ends. With 5 rows and the last one
// selected, +1 gives index 5, clamped to 4: the same row, so nothing is emitted and the page is
// not opened again.
void FileSidebar::move_sidebar_selection(std::int32_t delta, Context<FileSidebar>& cx) {
  auto rows = visible_rows(items_, expanded_folders_);
  if (rows.empty()) return;
  std::size_t target;
  if (selected_) {
    auto found = std::find_if(rows.begin(), rows.end(),
                              [&](const VisibleRow& row) { return row.item->id == *selected_; });
    // The selected item can be hidden in a collapsed folder. The selection then stays where it is,
    // as it has no position to move from.
    if (found == rows.end()) return;
    // Signed arithmetic, because index 0 with a delta of -1 would wrap around in size_t.
    auto index = static_cast<std::int64_t>(found - rows.begin()) + delta;
    target = static_cast<std::size_t>(
        std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(rows.size()) - 1));
    if (rows[target].item->id == *selected_) return;
  } else {
    // With nothing selected, moving down starts at the first row and moving up at the last.
    target = delta <= 0 ? rows.size() - 1 : 0;
  }
  const auto& item = rows[target].item;
  selected_ = item->id;
  // Walking onto a page opens it at once; a folder is only selected and keeps its state.
  if (item->kind == SidebarItemKind::Page) cx.emit(SidebarEvent{event::OpenPage{item->id}});
  cx.notify();
}

void FileSidebar::toggle_selected_folder(Context<FileSidebar>& cx) {
  if (!selected_) return;
  auto item = find_item(items_, *selected_);
  if (!item || item->kind != SidebarItemKind::Folder) return;
  // erase tells whether the folder was expanded: a removed id means it is now collapsed, otherwise
  // it is added.
  bool collapsed = expanded_folders_.erase(item->id) > 0;
  if (!collapsed) expanded_folders_.insert(item->id);
  persist_expanded_folders();
  main_window_log()->debug("[sidebar] space: folder {} {} (expanded_folders count: {})",
                           item->id.to_string(), collapsed ? "collapsed" : "expanded",
                           expanded_folders_.size());
  cx.emit(SidebarEvent{event::ToggleFolder{item->id}});
  cx.notify();
}

void FileSidebar::expand_folder(const Uuid& id, Context<FileSidebar>& cx) {
  // A folder already expanded causes neither a write nor a redraw.
  if (!expanded_folders_.insert(id).second) return;
  persist_expanded_folders();
  cx.notify();
}

// Only marks the id, with no lookup and no event, so the item need not be in the tree yet.
void FileSidebar::select(const Uuid& id, Context<FileSidebar>& cx) {
  selected_ = id;
  cx.notify();
}

void FileSidebar::copy_selected_page_id(Context<FileSidebar>& cx) {
  auto item = selected_item();
  if (!item || item->kind != SidebarItemKind::Page) return;
  std::string text = "page id: " + item->id.to_string();
  cx.app().write_clipboard_text(text);
  main_window_log()->info("Displayed page id: {}", item->id.to_string());
  toasts::show_info_toast(text, cx.app());
}

// Puts an editor holding `text` in the item's row. The rename ends in confirm_sidebar_rename, by
// Enter or by the focus leaving, or in cancel_rename; neither changes the tree's own copy of the
// name.
void FileSidebar::start_rename(const Uuid& id, SidebarItemKind kind, std::string_view text,
                               Window& window, Context<FileSidebar>& cx) {
  auto editor = new_rename_field(cx.app(), text);
  // Focus leaving the editor confirms the rename; the subscription goes with the state.
  auto focus_out = cx.subscribe<kit::editor::FocusChangedEvent>(
      editor, [](FileSidebar& self, const kit::Entity<EditorView>& sender,
                 const kit::editor::FocusChangedEvent& event, Context<FileSidebar>& cx) {
        // The sender is compared so that an event from an earlier rename's editor cannot confirm
        // the current one.
        if (event.focused || !self.rename_ || !(self.rename_->editor == sender)) return;
        self.confirm_sidebar_rename(cx);
      });
  focus_once_drawn(window, cx.app().read(editor).focus_handle());
  // The editor must be drawn to take the focus: the next render brings its row into view.
  reveal_ = id;
  selected_ = id;
  // Replacing an earlier state also drops its subscription, so the former editor confirms nothing
  // from here on.
  rename_ = RenameState{editor, id, kind, std::move(focus_out)};
  cx.notify();
}

// Takes the state out before anything else, so that a second call finds rename_ empty. Enter
// confirms and then moves the focus, and the focus leaving the editor would otherwise emit the
// rename twice.
void FileSidebar::confirm_sidebar_rename(Context<FileSidebar>& cx) {
  if (!rename_) return;
  RenameState state = std::move(*rename_);
  rename_.reset();
  std::string name(completions::trim_whitespace(cx.app().read(state.editor).editor().text()));
  // The name is trimmed first, so "  Notes " is sent as "Notes". A blank name ends the rename
  // without an event, and the item keeps its name.
  if (!name.empty()) cx.emit(SidebarEvent{event::RenameItem{state.kind, state.id, name}});
  cx.notify();
}

void FileSidebar::cancel_rename(Context<FileSidebar>& cx) {
  if (!rename_) return;
  rename_.reset();
  cx.notify();
}

// Works out the move that a drop on `row` stands for, or nullopt when nothing is to move. A page
// in folder F dropped on another page of F has F as its target, which is already its parent, so
// there is no move. Dropped on a page at the top level, it gets an empty target and moves there.
std::optional<event::MoveItem> resolve_row_drop(const std::vector<SidebarItem>& items,
                                                const DraggedSidebarItem& dragged,
                                                const SidebarNode& row) {
  // A page's row stands for the page's folder (or the top level).
  const std::optional<Uuid> target =
      row.kind == SidebarItemKind::Folder ? std::optional<Uuid>(row.id) : row.parent;
  // The outer optional tells whether a parent entry was found, the inner one holds the parent and
  // is empty at the top level. An item not found is handled here like one at the top level.
  const auto current = find_item_parent(items, dragged.id);
  const std::optional<Uuid> current_parent = current ? *current : std::nullopt;
  if (target == current_parent) return std::nullopt;
  if (!target) return event::MoveItem{dragged.kind, dragged.id, std::nullopt};
  // This is a folder dropped on its own row.
  if (*target == dragged.id) return std::nullopt;
  if (dragged.kind == SidebarItemKind::Folder) {
    // Refuse a folder dropped anywhere inside itself.
    std::optional<Uuid> walk = target;
    // Climbs from the target to the top level looking for the dragged folder. With A holding B and
    // B holding C, dropping A on C visits C, B and then A, and is refused; the move would cut the
    // three off from the tree.
    while (walk) {
      if (*walk == dragged.id) return std::nullopt;
      auto up = find_item_parent(items, *walk);
      walk = up ? *up : std::nullopt;
    }
  }
  return event::MoveItem{dragged.kind, dragged.id, target};
}

// A drop on the free area means the top level, so an item already there, or not in the tree at
// all, yields no move.
std::optional<event::MoveItem> resolve_area_drop(const std::vector<SidebarItem>& items,
                                                 const DraggedSidebarItem& dragged) {
  auto current = find_item_parent(items, dragged.id);
  if (!current || !*current) return std::nullopt;
  return event::MoveItem{dragged.kind, dragged.id, std::nullopt};
}

kit::Element DragPreview::render(Window&, Context<DragPreview>& cx) {
  const kit::Theme& theme = kit::theme(cx.app());
  return kit::div()
      .px(kit::rems(0.5f))
      .py(kit::rems(0.25f))
      .rounded(6)
      .bg(theme.colors.elevated_surface_background)
      .border(1, theme.colors.border)
      .child(kit::text(name_).text_size(theme.label_small).text_color(theme.colors.text));
}

// Opening from the keyboard asks for the focus to go to the page, while clicking or moving the
// selection sends a plain OpenPage. Without a selection the call falls through to
// toggle_selected_folder, which then does nothing.
void FileSidebar::open_selected(Context<FileSidebar>& cx) {
  auto item = selected_item();
  if (item && item->kind == SidebarItemKind::Page) {
    cx.emit(SidebarEvent{event::OpenPageAndFocus{item->id}});
  } else {
    toggle_selected_folder(cx);
  }
}

// False means nothing was selected, and the key's listener then passes the key on.
bool FileSidebar::rename_selected(Window& window, Context<FileSidebar>& cx) {
  auto item = selected_item();
  if (!item) return false;
  start_rename(item->id, item->kind, item->name, window, cx);
  return true;
}

void FileSidebar::click_row(const Uuid& id, Window& window, Context<FileSidebar>& cx) {
  selected_ = id;
  // Taking the focus also ends a rename under way, since the focus leaving its editor confirms it.
  focus_handle_.focus(window);
  // The click handler carries only the id, so the item is looked up in the current tree. If it is
  // gone, neither branch runs.
  auto item = find_item(items_, id);
  if (item && item->kind == SidebarItemKind::Page) {
    cx.emit(SidebarEvent{event::OpenPage{id}});
  } else if (item) {
    if (!expanded_folders_.erase(id)) expanded_folders_.insert(id);
    persist_expanded_folders();
    cx.emit(SidebarEvent{event::ToggleFolder{id}});
  }
  cx.notify();
}

// An empty `id` stands for the free area of the tree and gives the menu for creating items at the
// top level. An id no longer in the tree gets that same menu.
void FileSidebar::open_context_menu(const std::optional<Uuid>& id, kit::Point at, Window& window,
                                    Context<FileSidebar>& cx) {
  auto weak = cx.weak_entity();
  // Runs a menu command on the sidebar, with its window.
  auto command = [weak](std::function<void(FileSidebar&, Window&, Context<FileSidebar>&)> fn) {
    // The menu keeps these callbacks, so they hold the sidebar weakly and do nothing once it is
    // gone.
    return [weak, fn = std::move(fn)](Window& window, kit::App& app) {
      app.update_weak(weak,
                      [&](FileSidebar& self, Context<FileSidebar>& cx) { fn(self, window, cx); });
    };
  };
  SidebarItem item = id ? find_item(items_, *id) : nullptr;
  if (id) selected_ = *id;
  auto menu = kit::ContextMenu::build(cx.app(), [&](kit::ContextMenu& m) {
    if (!item) {
      m.entry_fn("New Page", command([](FileSidebar&, Window&, Context<FileSidebar>& cx) {
                   cx.emit(SidebarEvent{event::CreatePage{}});
                 }));
      m.entry_fn("New Folder", command([](FileSidebar&, Window&, Context<FileSidebar>& cx) {
                   cx.emit(SidebarEvent{event::CreateFolder{}});
                 }));
      return;
    }
    // The entries capture copies of these, so a refresh that replaces items_ while the menu is
    // open does not affect them.
    const Uuid item_id = item->id;
    const SidebarItemKind kind = item->kind;
    const std::string name = item->name;
    if (kind == SidebarItemKind::Folder) {
      // The folder opens first, so the new row shows with its name in the editor.
      m.entry_fn("New Page",
                 command([item_id](FileSidebar& self, Window&, Context<FileSidebar>& cx) {
                   self.expand_folder(item_id, cx);
                   cx.emit(SidebarEvent{event::CreatePage{item_id}});
                 }));
      m.entry_fn("New Folder",
                 command([item_id](FileSidebar& self, Window&, Context<FileSidebar>& cx) {
                   self.expand_folder(item_id, cx);
                   cx.emit(SidebarEvent{event::CreateFolder{item_id}});
                 }));
      m.separator();
    }
    m.entry_fn("Rename", command([=](FileSidebar& self, Window& window, Context<FileSidebar>& cx) {
                 self.start_rename(item_id, kind, name, window, cx);
               }));
    m.separator();
    m.entry_fn("Delete", command([=](FileSidebar& self, Window& window, Context<FileSidebar>& cx) {
                 self.confirm_delete(kind, item_id, name, window, cx);
               }));
  });
  // The keyboard comes back to the sidebar; a chosen entry that moves it (rename) runs after.
  auto dismissed = cx.subscribe<kit::DismissEvent>(
      menu, [win = window.handle()](FileSidebar& self, const kit::Entity<kit::ContextMenu>&,
                                    const kit::DismissEvent&, Context<FileSidebar>& cx) {
        self.context_menu_.reset();
        (void)win.update(cx.app(), [&](Window& w, kit::App&) { self.focus_handle_.focus(w); });
        cx.notify();
      });
  // The focus handle is read before the menu is moved into the state below.
  window.focus(cx.app().read(menu).focus_handle());
  // The subscription is kept with the menu; dropping it early would leave the dismissal unheard
  // and context_menu_ set, which blocks the tree's keys.
  context_menu_ = ContextMenuState{std::move(menu), at, std::move(dismissed)};
  cx.notify();
}

void FileSidebar::confirm_delete(SidebarItemKind kind, const Uuid& id, const std::string& name,
                                 Window& window, Context<FileSidebar>& cx) {
  const bool folder = kind == SidebarItemKind::Folder;
  std::string message = folder ? fmt::format("Delete folder \"{}\"?", name)
                               : fmt::format("Delete page \"{}\"?", name);
  std::string detail =
      folder ? fmt::format(
                   "Delete \"{}\" and all pages inside it? The underlying cells are NOT deleted.",
                   name)
             : fmt::format("Delete \"{}\"? The underlying cells are NOT deleted.", name);
  // The answer is the index of the chosen button, so "Delete" is 0 and "Cancel" is 1.
  auto answer = window.prompt(kit::PromptLevel::Warning, std::move(message), std::move(detail),
                              {"Delete", "Cancel"});
  auto weak = cx.weak_entity();
  // The answer comes after this method has returned. The task is detached because nothing here
  // keeps it, and the sidebar is held weakly in case it goes first.
  answer
      .then([weak, kind, id, &app = cx.app()](std::optional<std::size_t> chosen) {
        // An empty answer also differs from 0, so a prompt closed without a choice deletes
        // nothing.
        if (chosen != std::size_t{0}) return;
        app.update_weak(weak, [&](FileSidebar&, Context<FileSidebar>& cx) {
          cx.emit(SidebarEvent{event::DeleteItem{kind, id}});
        });
      })
      .detach();
}

// Builds one row for the list. Its handlers run after this call, so they capture the weak handle
// and copies of what they need rather than `this` or `row`.
kit::Element FileSidebar::render_row(const VisibleRow& row, kit::WeakEntity<FileSidebar> weak,
                                     kit::App& app) const {
  const kit::Theme& theme = kit::theme(app);
  const auto& item = *row.item;
  const bool is_selected = selected_ == item.id;
  const kit::Hsla ink = is_selected ? theme.colors.text : theme.colors.text_muted;
  // The left padding grows by 16 px a level from a base of 8, so a row at depth 2 starts at 40 px.
  kit::Element line = kit::div()
                          .id("sidebar-row-" + item.id.to_string())
                          .h(kit::px(24))
                          .w_full()
                          .flex_row()
                          .items_center()
                          .gap(kit::rems(0.25f))
                          .pl(kit::px(8.f + 16.f * static_cast<float>(row.depth)))
                          .pr(kit::px(4))
                          .cursor(kit::CursorStyle::PointingHand);
  if (is_selected) line.bg(theme.colors.element_active);
  line.hover(kit::StyleRefinement::bg(theme.colors.element_hover));
  Uuid id = item.id;
  line.on_click([weak, id](const kit::ClickEvent&, Window& window, kit::App& app) {
    app.update_weak(
        weak, [&](FileSidebar& self, Context<FileSidebar>& cx) { self.click_row(id, window, cx); });
  });
  line.on_mouse_down(kit::MouseButton::Right,
                     [weak, id](const kit::MouseDownEvent& e, Window& window, kit::App& app) {
                       app.update_weak(weak, [&](FileSidebar& self, Context<FileSidebar>& cx) {
                         self.open_context_menu(id, e.position, window, cx);
                       });
                       // Without this the tree's own right-button listener would also run and
                       // replace this menu with the one for the free area.
                       window.stop_propagation();
                     });
  line.on_drag<DraggedSidebarItem>(
      DraggedSidebarItem{item.name, item.id, item.kind},
      [](const DraggedSidebarItem& dragged, kit::Point, Window&, kit::App& app) {
        return kit::AnyView::from(app.new_entity<DragPreview>(
            [&](Context<DragPreview>&) { return DragPreview(dragged.name); }));
      });
  line.drag_over<DraggedSidebarItem>(kit::StyleRefinement::bg(theme.colors.drop_target_background));
  line.on_drop<DraggedSidebarItem>(
      [weak, row = row.item](const DraggedSidebarItem& dragged, Window& window, kit::App& app) {
        // Stops the drop from reaching the tree as well, where it would count as a move to the top
        // level.
        window.stop_propagation();
        // The drop is resolved against the tree as it is now, which may have been refreshed since
        // the row was built.
        app.update_weak(weak, [&](FileSidebar& self, Context<FileSidebar>& cx) {
          if (auto move = resolve_row_drop(self.items_, dragged, *row))
            cx.emit(SidebarEvent{*move});
        });
      });
  // Pages get the same 16 px box with nothing in it, so that their icons line up with those of
  // folders.
  kit::Element chevron = kit::div()
                             .id("sidebar-chevron-" + item.id.to_string())
                             .w(kit::px(16))
                             .flex_row()
                             .items_center()
                             .justify_center();
  if (item.kind == SidebarItemKind::Folder) {
    chevron.child(kit::svg(expanded_folders_.count(item.id) ? "icons/chevron_down.svg"
                                                            : "icons/chevron_right.svg")
                      .size(kit::rems(0.75f))
                      .text_color(item.children.empty() ? theme.colors.text_disabled
                                                        : theme.colors.text_muted));
  }
  line.child(std::move(chevron));
  line.child(kit::svg(item.kind == SidebarItemKind::Folder ? "icons/folder.svg" : "icons/file.svg")
                 .id("sidebar-icon-" + item.id.to_string())
                 .size(kit::rems(0.875f))
                 .text_color(ink));
  kit::Element name = kit::div().flex_1().overflow_x_hidden();
  // While this item is being renamed its editor takes the place of the name; the rest of the row
  // stays.
  if (rename_ && rename_->id == item.id) {
    // The interface font at 13 px on the plain element background, not the editor's look.
    name.child(kit::div()
                   .id("sidebar-rename")
                   .w_full()
                   .text_size(13)
                   .line_height(1.2f)
                   .text_color(theme.colors.text)
                   .bg(theme.colors.ghost_element_background)
                   .child(kit::view(rename_->editor).w_full()));
  } else {
    name.child(kit::text(item.name).text_size(theme.label_small).text_color(ink));
  }
  line.child(std::move(name));
  const UnreadCounts* counts = drawn_unread_counts();
  // Counts can be missing altogether until the first read finishes, and the page is then drawn
  // without a dot.
  if (item.kind == SidebarItemKind::Page && counts) {
    auto unread = counts->find(item.id);
    if (unread != counts->end() && unread->second > 0) {
      line.child(kit::div()
                     .id("unread-dot-" + item.id.to_string())
                     .w(kit::px(7))
                     .h(kit::px(7))
                     .rounded(3.5f)
                     .bg(theme.colors.created));
    }
  }
  return line;
}

// Never waits for a read: get() is called only on counts that are ready, and apply puts only ready
// ones in earlier_counts_. Returns null when there are neither.
const UnreadCounts* FileSidebar::drawn_unread_counts() const {
  if (unread_counts_.ready()) return &unread_counts_.get();
  return earlier_counts_ ? &earlier_counts_->get() : nullptr;
}

void FileSidebar::redraw_when_counts_read(Context<FileSidebar>& cx) {
  // render may run many times before the counts arrive; the flag keeps it to one callback for each
  // set of counts.
  if (std::exchange(redraw_on_counts_, true)) return;
  // The callback can run on the pool thread that finishes the read, so it touches no view and only
  // posts to the main thread. Counts that became ready just after the caller's check run it right
  // here, so no redraw is missed.
  unread_counts_.when_ready([post = cx.app().main_thread_poster(), weak = cx.weak_entity()] {
    post([weak](kit::App& app) {
      app.update_weak(weak, [](FileSidebar&, Context<FileSidebar>& cx) { cx.notify(); });
    });
  });
}

kit::Element FileSidebar::render(Window&, Context<FileSidebar>& cx) {
  const kit::Theme& theme = kit::theme(cx.app());
  kit::Element root = kit::div()
                          .id("file-sidebar")
                          .track_focus(focus_handle_)
                          .key_context("FileSidebar")
                          .size_full()
                          .flex_col()
                          .bg(theme.colors.surface_background);
  root.on_action(
      cx.listener<NewPage>([](FileSidebar&, const NewPage&, Window&, Context<FileSidebar>& cx) {
        cx.emit(SidebarEvent{event::CreatePage{}});
      }));
  root.on_action(
      cx.listener<NewFolder>([](FileSidebar&, const NewFolder&, Window&, Context<FileSidebar>& cx) {
        cx.emit(SidebarEvent{event::CreateFolder{}});
      }));
  root.on_action(cx.listener<ConfirmRename>(
      [](FileSidebar& self, const ConfirmRename&, Window& window, Context<FileSidebar>& cx) {
        // Confirming comes first, so the focus change that follows finds no rename left to
        // confirm.
        self.confirm_sidebar_rename(cx);
        self.focus_handle_.focus(window);
      }));
  // The rename is dropped before the focus moves, so the move confirms nothing.
  root.on_action(cx.listener<CancelRename>(
      [](FileSidebar& self, const CancelRename&, Window& window, Context<FileSidebar>& cx) {
        // With no rename to cancel, Escape is left for other listeners.
        if (!self.rename_) return window.propagate();
        self.cancel_rename(cx);
        self.focus_handle_.focus(window);
      }));
  // The tree's keys act while no rename and no context menu is open; one that does not act
  // goes on to the window's other listeners.
  cx.on_actions<SelectNext, SelectPrevious, ToggleSelectedFolder, OpenSelected, CopyPageId,
                RenameSelected>(
      root, [](FileSidebar& self, const auto& action, Window& window, Context<FileSidebar>& cx) {
        using A = std::decay_t<decltype(action)>;
        if (self.rename_ || self.context_menu_) return window.propagate();
        // The listener is instantiated once for each action type, and `if constexpr` keeps just
        // the matching branch in each.
        if constexpr (std::is_same_v<A, SelectNext>) self.move_sidebar_selection(+1, cx);
        if constexpr (std::is_same_v<A, SelectPrevious>) self.move_sidebar_selection(-1, cx);
        if constexpr (std::is_same_v<A, ToggleSelectedFolder>) self.toggle_selected_folder(cx);
        if constexpr (std::is_same_v<A, OpenSelected>) self.open_selected(cx);
        if constexpr (std::is_same_v<A, CopyPageId>) self.copy_selected_page_id(cx);
        if constexpr (std::is_same_v<A, RenameSelected>)
          if (!self.rename_selected(window, cx)) window.propagate();
      });
  kit::Element tree =
      kit::div().id("sidebar-tree").flex_1().flex_col().py(kit::rems(0.5f)).px(kit::rems(0.25f));
  // Reached by right clicks beside or below the rows, since a row stops its own from coming this
  // far.
  tree.on_mouse_down(
      kit::MouseButton::Right,
      cx.listener<kit::MouseDownEvent>([](FileSidebar& self, const kit::MouseDownEvent& e,
                                          Window& window, Context<FileSidebar>& cx) {
        self.open_context_menu(std::nullopt, e.position, window, cx);
        window.stop_propagation();
      }));
  tree.on_drop<DraggedSidebarItem>(cx.listener<DraggedSidebarItem>(
      [](FileSidebar& self, const DraggedSidebarItem& dragged, Window&, Context<FileSidebar>& cx) {
        if (auto move = resolve_area_drop(self.items_, dragged)) cx.emit(SidebarEvent{*move});
      }));
  // The rows do not wait for the unread counts (they walk every page's cells): the dots come
  // with the frame after the counts are read.
  if (!unread_counts_.ready()) redraw_when_counts_read(cx);
  // Only the rows in view are built, so a tree of thousands of pages draws as fast as a short
  // one; the list keeps its scroll position while the rows stay the same.
  auto rows = visible_rows(items_, expanded_folders_);
  // The sizes are compared first because std::equal reads as many entries from rows_ as `rows`
  // has.
  bool same = rows.size() == rows_.size() &&
              std::equal(rows.begin(), rows.end(), rows_.begin(),
                         [](const VisibleRow& a, const VisibleRow& b) { return a.item == b.item; });
  rows_ = std::move(rows);
  if (!same) list_state_->reset(rows_.size());
  // The request is taken out as it is read, so it scrolls once and later frames leave the user's
  // scrolling alone. If the row is not visible, for instance in a collapsed folder, the request is
  // simply dropped.
  if (auto reveal = std::exchange(reveal_, std::nullopt)) {
    auto at = std::find_if(rows_.begin(), rows_.end(),
                           [&](const VisibleRow& r) { return r.item->id == *reveal; });
    if (at != rows_.end())
      list_state_->scroll_to_reveal_item(static_cast<std::size_t>(at - rows_.begin()));
  }
  auto weak = cx.weak_entity();
  // The list calls this when it needs a row, so it reads rows_ through the weak handle at that
  // moment. A sidebar that is gone or an index past the end gives an empty element.
  tree.child(kit::list(list_state_, [weak](std::size_t index, Window&, kit::App& app) {
               auto self = weak.upgrade();
               if (!self) return kit::div();
               const FileSidebar& sidebar = app.read(*self);
               if (index >= sidebar.rows_.size()) return kit::div();
               return sidebar.render_row(sidebar.rows_[index], weak, app);
             }).size_full());
  root.child(std::move(tree));
  // Added after the tree and placed at the point of the right click, whatever row lies there.
  if (context_menu_) {
    root.child(
        kit::anchored(context_menu_->position, kit::view(kit::AnyView::from(context_menu_->menu))));
  }
  // The right border: a hairline beside the content.
  return kit::div()
      .size_full()
      .flex_row()
      .child(root.flex_1())
      .child(kit::div().w(kit::px(1)).h_full().bg(theme.colors.border_variant));
}

}  // namespace ulvane::ui::main_window::sidebar
