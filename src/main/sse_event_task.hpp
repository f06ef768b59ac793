#pragma once
// The main-thread task that turns the server's change events into client updates: refetch the
// changed cells, tell the focus window, redraw, re-read the sidebar and the unread marks.
//
// It never waits on the channel, nor on the server: the changed cells are read on the
// background pool, and the main thread only takes in what was read. Each event's effects run,
// in arrival order, once the cells it names are in step. A cell named again while it is being
// read is read once more after that read, not once per event. Events already queued and reads
// that came back are handled in slices of a bounded length, each slice a turn of the main loop,
// so a burst never holds up frames and input. The channel wakes the task when an event arrives
// or the stream ends: nothing waits for a timer.

#include <chrono>
#include <cstdint>
#include <memory>

#include "kit/app.hpp"
#include "src/api/event_subscriber.hpp"
#include "src/app/state/global_state.hpp"

namespace ulvane::main {

struct SseTaskOptions {
  // Main-thread time one slice may take before it lets the loop turn.
  std::chrono::microseconds slice_budget{4000};
};

// What the task has done so far (main thread only).
struct SseTaskStats {
  std::uint64_t events = 0;   // events whose effects have run
  std::uint64_t reads = 0;    // cells read from the server
  std::uint64_t stale = 0;    // reads not applied: the cell changed in the cache meanwhile
  std::uint64_t slices = 0;
  std::chrono::microseconds longest_slice{0};
  std::chrono::microseconds longest_step{0};  // one read applied or one event's effects
  bool stopped = false;
};

// Starts the task on the main thread; it runs until the channel closes.
std::shared_ptr<const SseTaskStats> start_sse_event_task(kit::App& app,
                                                         app::state::SharedState& state,
                                                         api::EventReceiver receiver,
                                                         SseTaskOptions options = {});

}  // namespace ulvane::main
