#include "src/ui/main_window/sidebar.hpp"

#include <algorithm>

#include "kit/element.hpp"
#include "kit/keymap.hpp"
#include "src/ui/main_window/log.hpp"
#include "src/ui/main_window/trim.hpp"

namespace ulvane::ui::main_window::sidebar {

using kit::Context;
using kit::Window;
using kit::editor::EditorView;

void init(kit::App& app) {
  app.bind_keys({{"enter", ConfirmRename{}, "FileSidebar > Editor && mode == single_line"}});
}

void register_sidebar_actions(kit::ActionRegistry& registry) {
  registry.add<NewPage>();
  registry.add<NewFolder>();
  registry.add<ConfirmRename>();
}

FileSidebar::FileSidebar(std::filesystem::path database, Context<FileSidebar>&)
    : database_(std::move(database)) {
  auto data = load_sidebar_data(database_);
  items_ = std::move(data.items);
  unread_counts_ = std::move(data.unread_counts);
  // Ids of folders deleted since stay until the first refresh prunes them.
  expanded_folders_ = read_expanded_folders(database_);
}

void FileSidebar::persist_expanded_folders() const {
  sidebar::persist_expanded_folders(database_, expanded_folders_);
}

void FileSidebar::refresh(Context<FileSidebar>& cx) {
  auto data = load_sidebar_data(database_);
  items_ = std::move(data.items);
  unread_counts_ = std::move(data.unread_counts);
  // A failed read shows an empty tree, which says nothing about which folders exist: pruning
  // then would forget every expanded folder for good.
  if (data.complete && !expanded_folders_.empty()) {
    auto live = collect_folder_ids(items_);
    auto removed = std::erase_if(expanded_folders_, [&](const Uuid& id) { return !live.count(id); });
    if (removed > 0) persist_expanded_folders();
  }
  cx.notify();
}

std::optional<SelectedItem> FileSidebar::selected_item() const {
  if (!selected_) return std::nullopt;
  auto item = find_item(items_, *selected_);
  if (!item) return std::nullopt;
  return SelectedItem{item->kind, item->id, item->name};
}

void FileSidebar::move_sidebar_selection(std::int32_t delta, Context<FileSidebar>& cx) {
  auto rows = visible_rows(items_, expanded_folders_);
  if (rows.empty()) return;
  std::size_t target;
  if (selected_) {
    auto found = std::find_if(rows.begin(), rows.end(),
                              [&](const VisibleRow& row) { return row.item->id == *selected_; });
    if (found == rows.end()) return;
    auto index = static_cast<std::int64_t>(found - rows.begin()) + delta;
    target = static_cast<std::size_t>(
        std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(rows.size()) - 1));
    if (rows[target].item->id == *selected_) return;
  } else {
    target = delta <= 0 ? rows.size() - 1 : 0;
  }
  const auto& item = rows[target].item;
  selected_ = item->id;
  if (item->kind == SidebarItemKind::Page) cx.emit(SidebarEvent{event::OpenPage{item->id}});
  cx.notify();
}

void FileSidebar::toggle_selected_folder(Context<FileSidebar>& cx) {
  if (!selected_) return;
  auto item = find_item(items_, *selected_);
  if (!item || item->kind != SidebarItemKind::Folder) return;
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
  if (!expanded_folders_.insert(id).second) return;
  persist_expanded_folders();
  cx.notify();
}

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
  if (show_toast_) show_toast_(text, cx.app());
}

void FileSidebar::start_rename(const Uuid& id, SidebarItemKind kind, std::string_view text,
                               Window& window, Context<FileSidebar>& cx) {
  auto editor = cx.app().new_entity<EditorView>([&](Context<EditorView>& ecx) {
    return EditorView(ecx, kit::editor::EditorMode::SingleLine, text);
  });
  cx.app().update(editor, [](EditorView& view, Context<EditorView>& ecx) {
    view.editor().select_all();
    view.changed(ecx);
  });
  // Focus leaving the editor confirms the rename; the subscription goes with the state.
  auto focus_out = cx.subscribe<kit::editor::FocusChangedEvent>(
      editor, [](FileSidebar& self, const kit::Entity<EditorView>& sender,
                 const kit::editor::FocusChangedEvent& event, Context<FileSidebar>& cx) {
        if (event.focused || !self.rename_ || !(self.rename_->editor == sender)) return;
        self.confirm_sidebar_rename(cx);
      });
  cx.app().read(editor).focus_handle().focus(window);
  selected_ = id;
  rename_ = RenameState{editor, id, kind, std::move(focus_out)};
  cx.notify();
}

void FileSidebar::confirm_sidebar_rename(Context<FileSidebar>& cx) {
  if (!rename_) return;
  RenameState state = std::move(*rename_);
  rename_.reset();
  std::string name = trim_white_space(cx.app().read(state.editor).editor().text());
  if (!name.empty()) cx.emit(SidebarEvent{event::RenameItem{state.kind, state.id, name}});
  cx.notify();
}

void FileSidebar::cancel_rename(Context<FileSidebar>& cx) {
  if (!rename_) return;
  rename_.reset();
  cx.notify();
}

kit::Element FileSidebar::render(Window&, Context<FileSidebar>& cx) {
  kit::Element root =
      kit::div().id("file-sidebar").track_focus(focus_handle_).key_context("FileSidebar").flex_col();
  root.on_action(cx.listener<NewPage>(
      [](FileSidebar&, const NewPage&, Window&, Context<FileSidebar>& cx) {
        cx.emit(SidebarEvent{event::CreatePage{}});
      }));
  root.on_action(cx.listener<NewFolder>(
      [](FileSidebar&, const NewFolder&, Window&, Context<FileSidebar>& cx) {
        cx.emit(SidebarEvent{event::CreateFolder{}});
      }));
  root.on_action(cx.listener<ConfirmRename>(
      [](FileSidebar& self, const ConfirmRename&, Window&, Context<FileSidebar>& cx) {
        self.confirm_sidebar_rename(cx);
      }));
  for (const auto& row : visible_rows(items_, expanded_folders_)) {
    kit::Element line = kit::div().flex_row();
    line.child(kit::div().w(kit::px(16.f * static_cast<float>(row.depth))));
    if (rename_ && rename_->id == row.item->id) {
      line.child(kit::view(rename_->editor).flex_1());
    } else {
      line.child(kit::text(row.item->name));
    }
    root.child(std::move(line));
  }
  return root;
}

}  // namespace ulvane::ui::main_window::sidebar
