#include "src/main/sse_event_task.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "kit/window.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/logging/logging.hpp"

namespace ulvane::main {

namespace {

constexpr const char* kLog = "ulvane";
constexpr std::string_view kFocusWindowConfigKey = "focus_window_config";

std::string debug_parent(const std::optional<api::Uuid>& parent) {
  return parent ? "Some(" + parent->to_string() + ")" : "None";
}

std::string id_list(const std::vector<api::Uuid>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += ids[i].to_string();
  }
  return out + "]";
}

void refetch_all(const api::CellEvent& event, backend::CellManager& cells) {
  (void)cells.refetch_cell(event.cell_id);
  for (const auto& id : event.affected_ids) (void)cells.refetch_cell(id);
}

void refresh_windows(kit::App& app) {
  for (const auto& handle : app.windows()) {
    if (auto* window = app.window(handle.id())) window->refresh();
  }
}

void handle_cell_event(const api::CellEvent& event, app::state::SharedState& state, kit::App& app) {
  ULV_INFO(kLog, "📨 Received cell event: {} for cell {} (parent: {}, affected: {})",
           api::change_type_name(event.type), event.cell_id.to_string(),
           debug_parent(event.parent_id), id_list(event.affected_ids));
  kit::App::UpdateScope update(app);
  auto& cells = backend::global_cell_manager(app);
  refetch_all(event, cells);
  if (event.type == api::CellChangeType::Created && !event.parent_id) {
    ULV_INFO(kLog, "📌 New root cell created via API: {}", event.cell_id.to_string());
    return;
  }

  bool taken = false;
  auto m = app::state::managers(state);
  if (m && m->focus) {
    if (event.type == api::CellChangeType::Updated) {
      taken = m->focus->notify_cell_changed(event.cell_id, app);
      for (const auto& id : event.affected_ids) {
        taken = m->focus->notify_cell_changed(id, app) && taken;
      }
    } else {
      taken = m->focus->notify_full_refresh(app);
    }
  }
  if (!taken) refresh_windows(app);

  // Looked up again: the notifications above may have changed the state.
  if (auto again = app::state::managers(state); again && again->main) {
    again->main->refresh_sidebar(app);
    again->main->reload_current_page_unread(app);
  }
}

void handle_app_data_event(const api::AppDataEvent& event, app::state::SharedState& state,
                           kit::App& app) {
  ULV_INFO(kLog, "📨 Received app_data_change event for key '{}'", event.key);
  if (event.key != kFocusWindowConfigKey) return;
  kit::App::UpdateScope update(app);
  if (auto m = app::state::managers(state); m && m->focus) {
    m->focus->reload_root_paths_from_config(app);
  }
}

class SseTask : public std::enable_shared_from_this<SseTask> {
 public:
  SseTask(app::state::SharedState& state, api::EventReceiver receiver, SseTaskOptions options)
      : state_(state), receiver_(std::move(receiver)), options_(options) {}

  std::shared_ptr<SseTaskStats> stats = std::make_shared<SseTaskStats>();

  // One slice: events until the channel is empty or the budget is spent.
  void run_slice(kit::App& app) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    ++stats->slices;
    for (;;) {
      auto event = receiver_.try_recv();
      if (!event) break;
      const auto event_start = Clock::now();
      handle_server_event(*event, state_, app);
      stats->longest_event = std::max(stats->longest_event, since(event_start));
      ++stats->events;
      if (Clock::now() - start >= options_.slice_budget) {
        note_slice(start);
        auto self = shared_from_this();
        app.spawn([self](kit::App& app) { self->run_slice(app); }).detach();
        return;
      }
    }
    note_slice(start);
    if (receiver_.is_closed()) {
      ULV_INFO(kLog, "SSE channel disconnected, stopping event handler");
      ULV_INFO(kLog, "SSE event handler stopped");
      stats->stopped = true;
      return;
    }
    auto self = shared_from_this();
    app.timer(options_.poll_period, [self](kit::App& app) { self->run_slice(app); }).detach();
  }

 private:
  static std::chrono::microseconds since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }
  void note_slice(std::chrono::steady_clock::time_point start) {
    stats->longest_slice = std::max(stats->longest_slice, since(start));
  }

  app::state::SharedState& state_;
  api::EventReceiver receiver_;
  SseTaskOptions options_;
};

}  // namespace

void handle_server_event(const api::ServerEvent& event, app::state::SharedState& state,
                         kit::App& app) {
  if (auto* cell = std::get_if<api::CellEvent>(&event)) {
    handle_cell_event(*cell, state, app);
  } else {
    handle_app_data_event(std::get<api::AppDataEvent>(event), state, app);
  }
}

std::shared_ptr<const SseTaskStats> start_sse_event_task(kit::App& app,
                                                         app::state::SharedState& state,
                                                         api::EventReceiver receiver,
                                                         SseTaskOptions options) {
  ULV_INFO(kLog, "📡 SSE event handler started");
  auto task = std::make_shared<SseTask>(state, std::move(receiver), options);
  app.spawn([task](kit::App& app) { task->run_slice(app); }).detach();
  return task->stats;
}

}  // namespace ulvane::main
