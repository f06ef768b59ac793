/*
 * Turns a cell's server statistics into the items a status bar draws. A fetch asks the client for
 * the figures, status_bar_info_from copies the counts and words the times against one moment, and
 * status_bar_items lays out labels with tones that tone_colour maps to the theme. A failed fetch
 * ends in a warning and an empty record, which comes out as a lone dash, so callers need no error
 * path of their own.
 */
#include "src/ui/status_bar/status_bar_info.hpp"

#include <fmt/format.h>

#include "src/api/log.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/status_bar/time_utils.hpp"

namespace ulvane::ui::status_bar {

namespace {

// status_bar_fit.cpp cuts this text at its last " (" and the closing parenthesis to keep the
// relative part, so the two must change together.
std::string worded(base::Timestamp t, base::Timestamp now) {
  return fmt::format("{} ({})", time_utils::format_absolute_time(t, now),
                     time_utils::format_relative_time_short(t, now));
}

}  // namespace

std::uint64_t StatusBarInfo::task_total() const {
  return todo_count + in_progress_count + delay_count + done_count + cancelled_count;
}

bool StatusBarInfo::shows_tasks() const {
  const auto total = task_total();
  // With total 1, self_has_task decides: true hides the counts, false shows them. Total 0 shows
  // none.
  return total >= 2 || (total == 1 && !self_has_task);
}

bool shows_subtree_update(const std::optional<base::Timestamp>& updated,
                          const std::optional<base::Timestamp>& subtree_updated) {
  if (!subtree_updated) return false;
  if (!updated) return true;
  // Compares the seconds fields and ignores nanos: a gap of 60 gives false, 61 true, and a subtree
  // time before the cell's own gives a negative gap, hence false.
  return subtree_updated->seconds - updated->seconds > 60;
}

StatusBarInfo status_bar_info_from(const api::CellStatsResponse& stats, const base::Uuid& cell_id,
                                   base::Timestamp now) {
  StatusBarInfo info;
  // Assigns through the base class, so the counts are copied in one go and the fields of
  // StatusBarInfo itself keep their defaults.
  static_cast<api::CellStatsCounts&>(info) = stats;
  if (stats.created_at) info.created_text = worded(*stats.created_at, now);
  if (stats.updated_at) info.updated_text = worded(*stats.updated_at, now);
  // True implies that subtree_updated_at is set, which makes the dereference below valid.
  if (shows_subtree_update(stats.updated_at, stats.subtree_updated_at))
    info.subtree_updated_text = worded(*stats.subtree_updated_at, now);
  info.creator = stats.creator;
  info.cell_id = cell_id;
  return info;
}

const api::ApiClient* cell_manager_client(kit::App& app) {
  return backend::global_cell_manager(app).api_client();
}

StatusBarInfo fetch_status_bar_info(const base::Uuid& cell_id, kit::App& app) {
  return fetch_status_bar_info(cell_id, cell_manager_client(app));
}

// warn logs and yields the empty record, whose cell_id is unset, unlike that of a successful
// fetch.
StatusBarInfo fetch_status_bar_info(const base::Uuid& cell_id, const api::ApiClient* client) {
  auto warn = [&](const std::string& error) {
    api::named_logger("ulvane::ui::status_bar")
        ->warn("Failed to fetch status bar info for cell {}: {}", cell_id.to_string(), error);
    return StatusBarInfo{};
  };
  if (!client) return warn(api::no_api_client().message);
  auto stats = client->get_cell_stats(cell_id);
  if (!stats) return warn(stats.error());
  return status_bar_info_from(*stats, cell_id, base::Timestamp::now());
}

kit::Hsla tone_colour(const kit::Theme& theme, StatusTone tone) {
  switch (tone) {
    case StatusTone::Muted:
      return theme.colors.text_muted;
    case StatusTone::Disabled:
      return theme.colors.text_disabled;
    case StatusTone::Success:
      return theme.colors.success;
    case StatusTone::Warning:
      return theme.colors.warning;
    case StatusTone::Error:
      return theme.colors.error;
    case StatusTone::Modified:
      return theme.colors.modified;
    case StatusTone::Default:
      break;
  }
  return theme.colors.text;
}

std::vector<StatusItem> status_bar_items(const StatusBarInfo& info) {
  std::vector<StatusItem> items;
  auto muted = [&](std::string text) { items.push_back({{{std::move(text), StatusTone::Muted}}}); };
  if (info.children_count > 0) muted(fmt::format("{} children", info.children_count));
  if (info.shows_tasks()) {
    // Marked as tasks so that fitting keeps or drops the counts whole. shows_tasks needs a total
    // of at least 1 over the same five counts, so at least one label is added.
    StatusItem tasks{{}, true};
    auto count = [&](const char* mark, std::uint64_t n, StatusTone tone) {
      if (n > 0) tasks.labels.push_back({fmt::format("{} {}", mark, n), tone});
    };
    count("✓", info.done_count, StatusTone::Success);
    count("▶", info.in_progress_count, StatusTone::Warning);
    count("⏸", info.delay_count, StatusTone::Modified);
    count("○", info.todo_count, StatusTone::Default);
    count("✗", info.cancelled_count, StatusTone::Error);
    items.push_back(std::move(tasks));
  }
  if (info.tree_text_chars > 0) muted(fmt::format("{} 字", info.tree_text_chars));
  if (info.created_text) muted("创建 " + *info.created_text);
  if (info.updated_text) muted("更新 " + *info.updated_text);
  if (info.subtree_updated_text) muted("子树更新 " + *info.subtree_updated_text);
  if (info.creator) muted("by " + *info.creator);
  // Runs last, so that the dash appears alone and the result holds at least one item.
  if (items.empty()) items.push_back({{{"—", StatusTone::Disabled}}});
  return items;
}

std::string status_bar_text(const StatusBarInfo& info) {
  std::string out;
  for (const auto& item : status_bar_items(info)) {
    if (!out.empty()) out += " · ";
    for (std::size_t i = 0; i < item.labels.size(); ++i)
      out += (i ? " " : "") + item.labels[i].text;
  }
  return out;
}

}  // namespace ulvane::ui::status_bar
