#pragma once
// The figures both status bars show about the selected cell: children, tasks, text size, times
// and creator, from the server's cell statistics, and the visible items made of them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "base/uuid.hpp"
#include "kit/app.hpp"
#include "kit/theme.hpp"
#include "src/api/client.hpp"
#include "src/api/records.hpp"

namespace ulvane::ui::status_bar {

// The client cell manager's API client, if it has one.
const api::ApiClient* cell_manager_client(kit::App& app);

// The statistics' figures as they came, with the times worded for the bar.
struct StatusBarInfo : api::CellStatsCounts {
  std::optional<std::string> created_text;
  std::optional<std::string> updated_text;
  std::optional<std::string> subtree_updated_text;
  std::optional<std::string> creator;
  std::optional<base::Uuid> cell_id;
  bool operator==(const StatusBarInfo&) const = default;

  // Hidden tasks are not counted.
  std::uint64_t task_total() const;
  // A cell whose only task is its own shows no task counts.
  bool shows_tasks() const;
};

// The subtree's update is worth a mention only when it is more than 60 whole seconds after
// the cell's own update, or when the cell has no update time.
bool shows_subtree_update(const std::optional<base::Timestamp>& updated,
                          const std::optional<base::Timestamp>& subtree_updated);

// The statistics worded for the bar, times as "absolute (relative)" against `now`.
StatusBarInfo status_bar_info_from(const api::CellStatsResponse& stats, const base::Uuid& cell_id,
                                   base::Timestamp now);

// The figures of a cell from the server; the empty record (with a warning) when they cannot
// be had. Blocks for one request.
StatusBarInfo fetch_status_bar_info(const base::Uuid& cell_id, const api::ApiClient* client);
StatusBarInfo fetch_status_bar_info(const base::Uuid& cell_id, kit::App& app);

// The same on the background pool (a copy of the cell manager's client has a connection of
// its own): `done(figures)` runs on the main thread while `view` exists. The bars use it so
// that moving the selection never waits on the server.
template <typename T, typename Done>
kit::Task fetch_status_bar_info_later(const base::Uuid& cell_id, kit::Context<T>& cx, Done done) {
  struct Fetch {
    StatusBarInfo operator()(std::pair<std::optional<api::ApiClient>, base::Uuid> in) const {
      return fetch_status_bar_info(in.second, in.first ? &*in.first : nullptr);
    }
  };
  const api::ApiClient* client = cell_manager_client(cx.app());
  return cx.spawn_background(
      std::make_pair(client ? std::optional<api::ApiClient>(*client) : std::nullopt, cell_id),
      Fetch{}, std::move(done));
}

enum class StatusTone : std::uint8_t {
  Default,
  Muted,
  Disabled,
  Success,
  Warning,
  Error,
  Modified
};

struct StatusLabel {
  std::string text;
  StatusTone tone = StatusTone::Default;
  bool operator==(const StatusLabel&) const = default;
};

// One visible item of the bar: a single label, or the task counts (several labels).
struct StatusItem {
  std::vector<StatusLabel> labels;
  bool tasks = false;
  bool operator==(const StatusItem&) const = default;
};

// The theme's colour for labels of the tone.
kit::Hsla tone_colour(const kit::Theme& theme, StatusTone tone);

// The visible items left to right; "—" alone when there is nothing to tell.
std::vector<StatusItem> status_bar_items(const StatusBarInfo& info);
// The row as plain text: items joined by " · ", the task counts by spaces.
std::string status_bar_text(const StatusBarInfo& info);

}  // namespace ulvane::ui::status_bar
