#include "src/main/sse_event_task.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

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

void refresh_windows(kit::App& app) {
  for (const auto& handle : app.windows()) {
    if (auto* window = app.window(handle.id())) window->refresh();
  }
}

void log_received(const api::ServerEvent& event) {
  if (auto* cell = std::get_if<api::CellEvent>(&event)) {
    ULV_INFO(kLog, "📨 Received cell event: {} for cell {} (parent: {}, affected: {})",
             api::change_type_name(cell->type), cell->cell_id.to_string(),
             debug_parent(cell->parent_id), id_list(cell->affected_ids));
  } else if (std::holds_alternative<api::StreamResumed>(event)) {
    ULV_INFO(kLog, "📨 Event stream resumed: reading the cached cells again");
  } else {
    ULV_INFO(kLog, "📨 Received app_data_change event for key '{}'",
             std::get<api::AppDataEvent>(event).key);
  }
}

// The focus window told of the change (of an update's cells, or of anything), the other windows
// redrawn when it did not take it, and the sidebar and the page's unread marks read again.
void refresh_shown(const api::CellEvent* updated, app::state::SharedState& state, kit::App& app) {
  bool taken = false;
  auto m = app::state::managers(state);
  if (m && m->focus) {
    if (updated) {
      taken = m->focus->notify_cell_changed(updated->cell_id, app);
      for (const auto& id : updated->affected_ids) {
        taken = m->focus->notify_cell_changed(id, app) && taken;
      }
    } else {
      taken = m->focus->notify_full_refresh(app);
    }
  }
  if (!taken) refresh_windows(app);

  // Looked up again: the notifications above may have changed the state.
  if (auto again = app::state::managers(state); again && again->main) {
    // The unread state is read from the database: the read marks of our own saves go first.
    if (auto* cells = app.try_global<backend::GlobalCellManager>())
      cells->manager->wait_for_read_marks();
    again->main->refresh_sidebar(app);
    again->main->reload_current_page_unread(app);
  }
}

// What a cell event does once its cells are in step.
void finish_cell_event(const api::CellEvent& event, app::state::SharedState& state, kit::App& app) {
  kit::App::UpdateScope update(app);
  if (event.type == api::CellChangeType::Created && !event.parent_id) {
    ULV_INFO(kLog, "📌 New root cell created via API: {}", event.cell_id.to_string());
    return;
  }

  refresh_shown(event.type == api::CellChangeType::Updated ? &event : nullptr, state, app);
}

void finish_app_data_event(const api::AppDataEvent& event, app::state::SharedState& state,
                           kit::App& app) {
  if (event.key != kFocusWindowConfigKey) return;
  kit::App::UpdateScope update(app);
  if (auto m = app::state::managers(state); m && m->focus) {
    m->focus->reload_root_paths_from_config(app);
  }
}

using backend::CellManager;

// Connections for the pool's reads: a read takes one and puts it back, so the pool's threads
// never share a connection and a connection outlives its read.
class ClientShelf {
 public:
  explicit ClientShelf(api::ApiClient prototype) : prototype_(std::move(prototype)) {}
  const std::string& base_url() const { return prototype_.base_url(); }
  api::ApiClient take() {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) return prototype_;
    api::ApiClient client = std::move(idle_.back());
    idle_.pop_back();
    return client;
  }
  void put_back(api::ApiClient client) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(client));
  }

 private:
  std::mutex mutex_;
  const api::ApiClient prototype_;
  std::vector<api::ApiClient> idle_;
};

struct ReadJob {
  std::shared_ptr<ClientShelf> shelf;
  CellManager::RefetchRequest request;
};

CellManager::FetchedCell read_cell(ReadJob job) {
  api::ApiClient client = job.shelf->take();
  auto fetched = CellManager::fetch_refetch(client, std::move(job.request));
  job.shelf->put_back(std::move(client));
  return fetched;
}

class SseTask;

// Between events nothing else holds a task that waits on its channel: the App does, until the
// task stops or the App goes.
struct RunningTasks {
  std::vector<std::shared_ptr<SseTask>> tasks;
};

class SseTask : public std::enable_shared_from_this<SseTask> {
 public:
  SseTask(app::state::SharedState& state, api::EventReceiver receiver, SseTaskOptions options)
      : state_(state), receiver_(std::move(receiver)), options_(options) {}

  std::shared_ptr<SseTaskStats> stats = std::make_shared<SseTaskStats>();

  // One slice: reads that came back, then queued events, then the effects of the events whose
  // cells are in step, until there is nothing to do or the budget is spent.
  void run_slice(kit::App& app) {
    slice_queued_ = false;
    // A wake-up posted before the stream's end was taken may still come.
    if (stats->stopped) return;
    woken_->store(false);
    const auto start = Clock::now();
    ++stats->slices;
    bool spent = false;
    auto step = [&](auto&& fn) {
      const auto step_start = Clock::now();
      fn();
      stats->longest_step = std::max(stats->longest_step, since(step_start));
      spent = Clock::now() - start >= options_.slice_budget;
    };
    while (!spent && !arrived_.empty()) {
      step([&] {
        Arrival arrival = std::move(arrived_.front());
        arrived_.pop_front();
        take_in(std::move(arrival), app);
      });
    }
    bool drained = false;
    while (!spent) {
      auto event = receiver_.try_recv();
      if (!event) {
        drained = true;
        break;
      }
      step([&] { receive(std::move(*event), app); });
    }
    while (!spent && !pending_.empty() && ready(pending_.front())) {
      step([&] {
        Pending done = std::move(pending_.front());
        pending_.pop_front();
        finish(done.event, app);
      });
    }
    stats->longest_slice = std::max(stats->longest_slice, since(start));

    if (pending_.empty()) forget_idle_cells();
    if (spent) {
      queue_slice(app);
    } else if (drained && pending_.empty() && in_flight_ == 0 && receiver_.is_closed()) {
      ULV_INFO(kLog, "SSE channel disconnected, stopping event handler");
      ULV_INFO(kLog, "SSE event handler stopped");
      stats->stopped = true;
      stop(app);
    }
    // Otherwise reads still out queue a slice when they come back, and the channel wakes the
    // task when an event arrives or the stream ends.
  }

  // The channel queues a slice when an event is sent or the sender goes away. One wake-up is
  // posted until a slice begins: the slice takes everything sent before it began, and whatever
  // is sent after that posts again.
  void watch(kit::App& app) {
    receiver_.set_wake([post = app.main_thread_poster(), weak = weak_from_this(), woken = woken_] {
      if (woken->exchange(true)) return;
      post([weak](kit::App& app) {
        if (auto self = weak.lock()) self->queue_slice(app);
      });
    });
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Refetches of one cell. Events ask for them in order (`requested` counts them); one read
  // is out at a time and stands for every request made before it started (`started`); the
  // cache holds the server's form as of the request `applied`.
  struct CellReads {
    std::uint64_t requested = 0;
    std::uint64_t started = 0;
    std::uint64_t applied = 0;
    bool in_flight = false;
  };
  struct Pending {
    api::ServerEvent event;
    std::vector<std::pair<api::Uuid, std::uint64_t>> needs;
  };
  struct Arrival {
    CellManager::FetchedCell fetched;
    std::uint64_t covers = 0;
  };

  static std::chrono::microseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  }

  void queue_slice(kit::App& app) {
    if (slice_queued_) return;
    slice_queued_ = true;
    auto self = shared_from_this();
    app.spawn([self](kit::App& app) { self->run_slice(app); }).detach();
  }

  void receive(api::ServerEvent event, kit::App& app) {
    log_received(event);
    Pending pending{std::move(event), {}};
    if (auto* cell = std::get_if<api::CellEvent>(&pending.event)) {
      request(cell->cell_id, pending, app);
      for (const auto& id : cell->affected_ids) request(id, pending, app);
    } else if (std::holds_alternative<api::StreamResumed>(pending.event)) {
      // The events of the time the stream was down are lost: every cell the windows may show
      // is read again, and the windows refresh once all are in.
      std::vector<api::Uuid> cached;
      backend::global_cell_manager(app).for_each_cached(
          [&](const api::Uuid& id, const backend::CellHandle&) { cached.push_back(id); });
      for (const auto& id : cached) request(id, pending, app);
    }
    pending_.push_back(std::move(pending));
  }

  void request(const api::Uuid& id, Pending& pending, kit::App& app) {
    CellReads& reads = cells_[id];
    pending.needs.emplace_back(id, ++reads.requested);
    if (!reads.in_flight) start_read(id, reads, app);
  }

  void start_read(const api::Uuid& id, CellReads& reads, kit::App& app) {
    auto& cells = backend::global_cell_manager(app);
    const api::ApiClient* client = cells.api_client();
    if (!client) {
      // Nothing to wait for: the manager reports the missing client itself.
      (void)cells.refetch_cell(id);
      reads.applied = reads.requested;
      return;
    }
    if (!shelf_ || shelf_->base_url() != client->base_url()) {
      shelf_ = std::make_shared<ClientShelf>(*client);
    }
    reads.in_flight = true;
    reads.started = reads.requested;
    ++in_flight_;
    ++stats->reads;
    auto self = shared_from_this();
    app.spawn_background(
           ReadJob{shelf_, cells.begin_refetch(id)},
           [](ReadJob job) { return read_cell(std::move(job)); },
           [self, covers = reads.started](CellManager::FetchedCell fetched, kit::App& app) {
             self->arrived_.push_back({std::move(fetched), covers});
             self->queue_slice(app);
           })
        .detach();
  }

  void take_in(Arrival arrival, kit::App& app) {
    const api::Uuid id = arrival.fetched.request.id;
    CellReads& reads = cells_[id];
    --in_flight_;
    reads.in_flight = false;
    auto& cells = backend::global_cell_manager(app);
    if (!cells.refetch_base_unchanged(arrival.fetched.request)) {
      // The cache took a change while the cell was read, perhaps a newer one than the read saw.
      ++stats->stale;
      start_read(id, reads, app);
      return;
    }
    if (arrival.covers > reads.applied) {
      (void)cells.apply_refetch(std::move(arrival.fetched));
      reads.applied = arrival.covers;
    }
    if (reads.requested > reads.applied) start_read(id, reads, app);
  }

  bool ready(const Pending& pending) const {
    return std::all_of(pending.needs.begin(), pending.needs.end(), [&](const auto& need) {
      auto it = cells_.find(need.first);
      return it != cells_.end() && it->second.applied >= need.second;
    });
  }

  void finish(const api::ServerEvent& event, kit::App& app) {
    if (auto* cell = std::get_if<api::CellEvent>(&event)) {
      finish_cell_event(*cell, state_, app);
    } else if (auto* data = std::get_if<api::AppDataEvent>(&event)) {
      finish_app_data_event(*data, state_, app);
    } else {
      kit::App::UpdateScope update(app);
      refresh_shown(nullptr, state_, app);
    }
    ++stats->events;
  }

  void stop(kit::App& app) {
    receiver_.set_wake(nullptr);
    if (auto* running = app.try_global<RunningTasks>()) {
      std::erase(running->tasks, shared_from_this());
    }
  }

  // With no event waiting, no request is outstanding either: counts may start again.
  void forget_idle_cells() {
    std::erase_if(cells_, [](const auto& entry) { return !entry.second.in_flight; });
  }

  app::state::SharedState& state_;
  api::EventReceiver receiver_;
  SseTaskOptions options_;
  std::shared_ptr<ClientShelf> shelf_;
  std::unordered_map<api::Uuid, CellReads> cells_;
  std::deque<Pending> pending_;
  std::deque<Arrival> arrived_;
  std::size_t in_flight_ = 0;
  bool slice_queued_ = false;
  // Set by the channel's wake-up from the subscriber's thread, cleared when a slice begins.
  std::shared_ptr<std::atomic<bool>> woken_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

std::shared_ptr<const SseTaskStats> start_sse_event_task(kit::App& app,
                                                         app::state::SharedState& state,
                                                         api::EventReceiver receiver,
                                                         SseTaskOptions options) {
  ULV_INFO(kLog, "📡 SSE event handler started");
  auto task = std::make_shared<SseTask>(state, std::move(receiver), options);
  if (!app.has_global<RunningTasks>()) app.set_global(RunningTasks{});
  app.global<RunningTasks>().tasks.push_back(task);
  task->watch(app);
  app.spawn([task](kit::App& app) { task->run_slice(app); }).detach();
  return task->stats;
}

}  // namespace ulvane::main
