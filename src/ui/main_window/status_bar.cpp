#include "src/ui/main_window/status_bar.hpp"

#include <fmt/format.h>

#include "kit/element.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/main_window/log.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/main_window/time_utils.hpp"

namespace ulvane::ui::main_window {

using Colour = StatusBarEntry::Colour;
using kit::Context;
using kit::Window;

namespace {

std::string worded(base::Timestamp t, base::Timestamp now) {
  return fmt::format("{} ({})", time_utils::format_absolute_time(t, now),
                     time_utils::format_relative_time_short(t, now));
}

}  // namespace

StatusBarInfo status_bar_info_from(const api::CellStatsResponse& stats, const base::Uuid& id,
                                   base::Timestamp now) {
  StatusBarInfo info;
  if (stats.created_at) info.created_text = worded(*stats.created_at, now);
  if (stats.updated_at) info.updated_text = worded(*stats.updated_at, now);
  // The subtree's time says something new only when it is over a minute past the cell's own.
  if (stats.subtree_updated_at &&
      (!stats.updated_at || stats.subtree_updated_at->seconds - stats.updated_at->seconds >= 61)) {
    info.subtree_updated_text = worded(*stats.subtree_updated_at, now);
  }
  info.creator = stats.creator;
  info.tree_text_chars = stats.tree_text_chars;
  info.children_count = stats.children_count;
  info.todo_count = stats.todo_count;
  info.in_progress_count = stats.in_progress_count;
  info.delay_count = stats.delay_count;
  info.done_count = stats.done_count;
  info.cancelled_count = stats.cancelled_count;
  info.hidden_count = stats.hidden_count;
  info.cell_id = id;
  info.self_has_task = stats.self_has_task;
  return info;
}

StatusBarInfo fetch_status_bar_info(const base::Uuid& id, kit::App& app) {
  const api::ApiClient* client = backend::global_cell_manager(app).api_client();
  auto stats = client
                   ? client->get_cell_stats(id)
                   : base::Result<api::CellStatsResponse>(base::fail("API client not available"));
  if (!stats) {
    main_window_log()->warn("Failed to fetch status bar info for cell {}: {}", id.to_string(),
                            stats.error());
    return {};
  }
  return status_bar_info_from(*stats, id, base::Timestamp::now());
}

std::vector<StatusBarItem> status_bar_items(const StatusBarInfo& info) {
  std::vector<StatusBarItem> items;
  auto single = [&](std::string text) { items.push_back({{std::move(text), Colour::Muted}}); };
  if (info.children_count > 0) single(fmt::format("{} children", info.children_count));
  const std::uint64_t tasks = info.todo_count + info.in_progress_count + info.delay_count +
                              info.done_count + info.cancelled_count;
  // A cell whose only task is its own has nothing to add about its subtree.
  if (tasks > 0 && !(tasks == 1 && info.self_has_task)) {
    StatusBarItem group;
    auto entry = [&](const char* mark, std::uint64_t count, Colour colour) {
      if (count > 0) group.push_back({fmt::format("{} {}", mark, count), colour});
    };
    entry("✓", info.done_count, Colour::Success);
    entry("▶", info.in_progress_count, Colour::Warning);
    entry("⏸", info.delay_count, Colour::Modified);
    entry("○", info.todo_count, Colour::Default);
    entry("✗", info.cancelled_count, Colour::Error);
    items.push_back(std::move(group));
  }
  if (info.tree_text_chars > 0) single(fmt::format("{} 字", info.tree_text_chars));
  if (info.created_text) single("创建 " + *info.created_text);
  if (info.updated_text) single("更新 " + *info.updated_text);
  if (info.subtree_updated_text) single("子树更新 " + *info.subtree_updated_text);
  if (info.creator) single("by " + *info.creator);
  if (items.empty()) items.push_back({{"—", Colour::Disabled}});
  return items;
}

std::string status_bar_text(const StatusBarInfo& info) {
  std::string out;
  for (const auto& item : status_bar_items(info)) {
    if (!out.empty()) out += " · ";
    for (std::size_t i = 0; i < item.size(); ++i) out += (i ? " " : "") + item[i].text;
  }
  return out;
}

bool StatusBarSelection::on_render(const std::optional<base::Uuid>& selected) {
  if (!selected) {
    // The last cell stays on show, unless a fetch is still out: then the bar is blank until it
    // lands.
    if (pending_ && loaded_) {
      loaded_.reset();
      info_ = {};
    }
    return false;
  }
  if (selected == loaded_ || selected == pending_) return false;
  pending_ = selected;
  return true;
}

void StatusBarSelection::loaded(const base::Uuid& id, StatusBarInfo info) {
  info_ = std::move(info);
  loaded_ = id;
  pending_.reset();
}

// ---- The bar as a view ------------------------------------------------------------------------

EditorStatusBar::EditorStatusBar(kit::WeakEntity<MainWindow> main_window, Context<EditorStatusBar>&)
    : main_window_(std::move(main_window)) {}

void EditorStatusBar::watch(Watched& slot,
                            const std::optional<kit::Entity<cells_editor::CellsEditor>>& editor,
                            Context<EditorStatusBar>& cx) {
  if (editor && slot.id != editor->id()) {
    slot.id = editor->id();
    slot.observation =
        cx.observe(*editor, [](EditorStatusBar&, Context<EditorStatusBar>& cx) { cx.notify(); });
  } else if (!editor && slot.id) {
    slot.id.reset();
    slot.observation = {};
  }
}

kit::Element EditorStatusBar::render(Window& window, Context<EditorStatusBar>& cx) {
  std::optional<base::Uuid> selected;
  if (auto main = main_window_.upgrade()) {
    // The bar is made while the window's view is still being built, so it starts observing the
    // view at its first render.
    if (!observing_main_window_) {
      main_window_observation_ =
          cx.observe(*main, [](EditorStatusBar&, Context<EditorStatusBar>& cx) { cx.notify(); });
      observing_main_window_ = true;
    }
    const MainWindow& view = cx.app().read(*main);
    std::optional<kit::Entity<cells_editor::CellsEditor>> editors[3] = {
        view.current_page_editor(), view.focus_panel_editor(), view.reference_editor()};
    for (int i = 0; i < 3; ++i) watch(watched_[i], editors[i], cx);
    // The editor holding the keyboard focus, else the page's.
    std::optional<kit::Entity<cells_editor::CellsEditor>> active;
    for (const auto& editor : editors) {
      if (editor && cx.app().read(*editor).focus_handle().contains_focused(window)) {
        active = editor;
        break;
      }
    }
    if (!active) active = editors[0];
    if (active) {
      const auto& path = cx.app().read(*active).path_state().selected;
      if (path && !path->path.empty()) selected = path->path.back();
    }
  }
  if (selection_.on_render(selected)) {
    base::Uuid id = *selected;
    cx.defer([id](EditorStatusBar& self, Context<EditorStatusBar>& cx) {
      if (!self.selection_.wants(id)) return;
      self.selection_.loaded(id, fetch_status_bar_info(id, cx.app()));
      cx.notify();
    });
  }

  const kit::Theme& theme = kit::theme(cx.app());
  auto colour_of = [&](Colour colour) {
    switch (colour) {
      case Colour::Muted:
        return theme.colors.text_muted;
      case Colour::Success:
        return theme.colors.success;
      case Colour::Warning:
        return theme.colors.warning;
      case Colour::Modified:
        return theme.colors.modified;
      case Colour::Default:
        return theme.colors.text;
      case Colour::Error:
        return theme.colors.error;
      case Colour::Disabled:
        return theme.colors.text_disabled;
    }
    return theme.colors.text;
  };
  kit::Element row = kit::div()
                         .id("status-bar-row")
                         .flex_row()
                         .items_center()
                         .py(kit::rems(0.25f))
                         .px(kit::rems(0.75f))
                         .gap(kit::rems(0.75f))
                         .text_size(theme.label_small);
  bool first = true;
  for (const auto& item : status_bar_items(selection_.info())) {
    if (!first) row.child(kit::text("·").text_color(theme.colors.text_disabled));
    first = false;
    kit::Element group = kit::div().flex_row().gap(kit::rems(0.5f));
    for (const auto& entry : item)
      group.child(kit::text(entry.text).text_color(colour_of(entry.colour)));
    row.child(std::move(group));
  }
  return kit::div()
      .id("editor-status-bar")
      .w_full()
      .flex_col()
      .bg(theme.colors.panel_background)
      .child(kit::div().w_full().h(kit::px(1)).bg(theme.colors.border))
      .child(std::move(row));
}

}  // namespace ulvane::ui::main_window
