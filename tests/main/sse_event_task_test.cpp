#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/headless/headless_platform.hpp"
#include "src/api/event_subscriber.hpp"
#include "src/api/http_client.hpp"
#include "src/main/sse_event_task.hpp"
#include "tests/api/stub_server.hpp"
#include "tests/app/shell/shell_fixture.hpp"

namespace ulvane::main {
namespace {

using app::state::testing::shell_server;
using app::state::testing::ShellTest;
using base::Uuid;
using Calls = std::vector<std::string>;

struct View {
  kit::Element render(kit::Window&, kit::Context<View>&) { return kit::div().size_full(); }
};

// The task on a channel the test fills.
class SseTaskTest : public ShellTest {
 protected:
  SseTaskTest() {
    auto [sender, receiver] = api::make_channel<api::ServerEvent>();
    to_task.emplace(std::move(sender));
    stats = start_sse_event_task(app(), shell.state, std::move(receiver));
    t.run_until_parked();
  }
  static api::ServerEvent cell_event(api::CellChangeType type, const Uuid& id,
                                     std::optional<Uuid> parent = std::nullopt,
                                     std::vector<Uuid> affected = {}) {
    return api::CellEvent{type, id, parent, std::move(affected), {}};
  }
  static api::ServerEvent app_data_event(std::string key) { return api::AppDataEvent{key, {}}; }
  // The channel wakes the task: the event is handled with no time passing on the clock.
  void deliver(api::ServerEvent event) {
    to_task->send(std::move(event));
    t.run_until_parked();
  }

  std::optional<api::EventSender> to_task;
  std::shared_ptr<const SseTaskStats> stats;
  api::testing::LogCapture task_log{logging::logger("ulvane")};
};

// A proxy in front of the test server that holds back its answer to the first read of one
// cell until released. The answer is taken from the server before the hold, so the read is as
// old as the moment it was made.
class HeldRead {
 public:
  explicit HeldRead(const Uuid& cell) : path_("/api/v1/cells/" + cell.to_string()) {}
  ~HeldRead() { release(); }

  std::string url() const { return proxy_.url(); }
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void forward(const api::testing::StubRequest& request, api::testing::StubConnection& c) {
    api::HttpRequest out;
    out.method = request.method;
    out.url = shell_server().url + request.target;
    if (!request.body.empty()) out.json_body = request.body;
    auto http = api::HttpClient::create({});
    auto reply =
        http ? (*http)->send(out) : base::Result<api::HttpResponse>(base::fail("no client"));
    if (request.method == "GET" && request.target == path_) {
      std::unique_lock lock(mutex_);
      if (!held_) {
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
      }
    }
    if (reply) {
      c.respond(static_cast<int>(reply->status), reply->body);
    } else {
      c.respond(502, "{}");
    }
  }

  const std::string path_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  api::testing::StubServer proxy_{
      [this](const auto& request, auto& connection) { forward(request, connection); }};
};

// Events made by real writes through the HTTP API, read from the server's stream.
class SseFromServerTest : public SseTaskTest {
 protected:
  SseFromServerTest() { wait_until_subscribed(); }

  // Writes application data until the stream delivers the latest write (earlier ones may have
  // been written before the subscriber connected).
  void wait_until_subscribed() {
    for (int i = 0; i < 200; ++i) {
      const std::string key = "sse_probe_" + std::to_string(i);
      ASSERT_TRUE(client.save_app_data(key, i).ok());
      while (auto event = stream.recv_for(std::chrono::milliseconds(100))) {
        auto* data = std::get_if<api::AppDataEvent>(&*event);
        if (data && data->key == key) return;
      }
    }
    FAIL() << "the event stream never delivered";
  }
  // Hands the stream's next event to the task and lets it run; returns the event.
  api::ServerEvent relay() {
    auto event = stream.recv_for(std::chrono::seconds(10));
    if (!event) throw std::runtime_error("no event from the stream");
    deliver(*event);
    return *event;
  }
  Uuid create_cell(const std::string& content, std::optional<Uuid> parent) {
    nlohmann::json body{{"content", content}};
    if (parent) body["parent_id"] = parent->to_string();
    auto http = *api::HttpClient::create({});
    api::HttpRequest request;
    request.method = "POST";
    request.url = shell_server().url + "/api/v1/cells";
    request.json_body = body.dump();
    auto reply = http->send(request);
    if (!reply || reply->status != 201) throw std::runtime_error("create failed");
    auto id = nlohmann::json::parse(reply->body)["data"]["id"].template get<std::string>();
    return *Uuid::parse(id);
  }

  api::EventReceiver stream = api::start_event_subscriber_with_url(shell_server().url);
};

TEST_F(SseFromServerTest, EachEventCausesItsRefetchNotificationAndRefresh) {
  const Calls sidebar = {"main.refresh_sidebar", "main.reload_current_page_unread"};
  ASSERT_TRUE(open_focus_window(shell.state, app()).ok());
  Uuid parent = put("parent");
  relay();
  Uuid cell = put("before", parent);
  relay();
  ASSERT_TRUE(cells().get_cell(cell).has_value());
  shell.log.take();
  shell.focus->notified.clear();

  // Updated: the cell is refetched into the cache and the focus window told about it alone.
  auto changed = record(cell);
  changed.content = "after";
  ASSERT_TRUE(client.save_cell_records({changed}).ok());
  auto updated = relay();
  ASSERT_EQ(std::get<api::CellEvent>(updated).type, api::CellChangeType::Updated);
  EXPECT_EQ((*cells().cached(cell))->lock()->content(), "after");
  EXPECT_EQ(shell.log.take(), (Calls{"focus.notify_cell_changed", sidebar[0], sidebar[1]}));
  EXPECT_EQ(shell.focus->notified, std::vector<Uuid>{cell});

  // Moved, deleted and created under a parent: a full refresh of the focus window.
  ASSERT_TRUE(client.move_cell(cell, std::nullopt, std::nullopt).ok());
  EXPECT_EQ(std::get<api::CellEvent>(relay()).type, api::CellChangeType::Moved);
  EXPECT_EQ((*cells().cached(cell))->lock()->parent_id, std::nullopt);
  EXPECT_EQ(shell.log.take(), (Calls{"focus.notify_full_refresh", sidebar[0], sidebar[1]}));

  Uuid child = create_cell("child", parent);
  auto created = std::get<api::CellEvent>(relay());
  EXPECT_EQ(created.type, api::CellChangeType::Created);
  EXPECT_EQ(created.cell_id, child);
  EXPECT_TRUE(cells().cached(child).has_value());
  EXPECT_EQ(shell.log.take(), (Calls{"focus.notify_full_refresh", sidebar[0], sidebar[1]}));

  ASSERT_TRUE(client.delete_cell_recursive(parent).ok());
  EXPECT_EQ(std::get<api::CellEvent>(relay()).type, api::CellChangeType::Deleted);
  EXPECT_EQ(shell.log.take(), (Calls{"focus.notify_full_refresh", sidebar[0], sidebar[1]}));

  // A new root cell: refetched and logged, nothing else.
  Uuid root = create_cell("root", std::nullopt);
  relay();
  EXPECT_TRUE(cells().cached(root).has_value());
  EXPECT_TRUE(shell.log.take().empty());
  EXPECT_EQ(task_log.lines_starting("info 📌"),
            Calls{"info 📌 New root cell created via API: " + root.to_string()});

  // Application data: only the focus window's roots are reloaded.
  ASSERT_TRUE(client.save_app_data("main_window_current_page", "x").ok());
  relay();
  EXPECT_TRUE(shell.log.take().empty());
  save_roots({{root}});
  relay();
  EXPECT_EQ(shell.log.take(), Calls{"focus.reload_root_paths_from_config"});
}

TEST_F(SseTaskTest, AChangeTheFocusWindowDoesNotTakeRedrawsEveryWindow) {
  auto window = t.open_window<View>([](kit::Window&, kit::App& app) {
    return app.new_entity<View>([](kit::Context<View>&) { return View{}; });
  });
  ASSERT_FALSE(t.window(window).dirty());
  Uuid cell = put("cell");
  Uuid a = put("a");

  // No focus window: each of the three notifications is made and answers false.
  deliver(cell_event(api::CellChangeType::Updated, cell, std::nullopt, {a, cell}));
  EXPECT_EQ(shell.log.take(), (Calls{"focus.notify_cell_changed", "focus.notify_cell_changed",
                                     "focus.notify_cell_changed", "main.refresh_sidebar",
                                     "main.reload_current_page_unread"}));
  EXPECT_EQ(shell.focus->notified, (std::vector<Uuid>{cell, a, cell}));
  EXPECT_TRUE(t.window(window).dirty());

  // One of them taken is not enough.
  t.draw(window);
  ASSERT_TRUE(open_focus_window(shell.state, app()).ok());
  shell.log.take();
  deliver(cell_event(api::CellChangeType::Updated, cell));
  EXPECT_FALSE(t.window(window).dirty());
  shell.log.take();

  // A poisoned state: no notification, every window redrawn, no sidebar.
  shell.poison();
  deliver(cell_event(api::CellChangeType::Moved, cell));
  EXPECT_TRUE(shell.log.take().empty());
  EXPECT_TRUE(t.window(window).dirty());
}

// An event sent by the subscriber's thread wakes a main loop that sleeps with nothing to do,
// and the end of the stream does too: neither waits for a timer.
TEST_F(SseTaskTest, AnEventOrTheStreamsEndWakesTheSleepingLoop) {
  auto sleep_until_woken = [&](std::function<void()> from_subscriber) {
    std::thread subscriber(std::move(from_subscriber));
    const auto start = std::chrono::steady_clock::now();
    app().foreground().wait(app().now() + std::chrono::seconds(20));
    const auto slept = std::chrono::steady_clock::now() - start;
    subscriber.join();
    t.run_until_parked();
    return slept;
  };
  EXPECT_LT(sleep_until_woken([&] { to_task->send(app_data_event("one")); }),
            std::chrono::seconds(10));
  EXPECT_EQ(stats->events, 1u);

  EXPECT_LT(sleep_until_woken([&] {
              to_task->send(app_data_event("two"));
              to_task->send(app_data_event("three"));
              to_task.reset();
            }),
            std::chrono::seconds(10));
  EXPECT_EQ(stats->events, 3u);
  EXPECT_TRUE(stats->stopped);
  EXPECT_EQ(task_log.lines_starting("info SSE"),
            (Calls{"info SSE channel disconnected, stopping event handler",
                   "info SSE event handler stopped"}));
}

// The App holds a task that waits on its channel, and lets it go with the channel when it goes.
TEST_F(SseTaskTest, ATaskEndsWithItsApp) {
  auto [sender, receiver] = api::make_channel<api::ServerEvent>();
  {
    kit::HeadlessPlatform platform;
    kit::App other(platform);
    auto other_stats = start_sse_event_task(other, shell.state, std::move(receiver));
    while (other.tick()) {
    }
    ASSERT_TRUE(sender.send(app_data_event("while the App is there")));
    while (other.tick()) {
    }
    EXPECT_EQ(other_stats->events, 1u);
  }
  EXPECT_FALSE(sender.send(app_data_event("after the App")));
}

// A burst is handled over many turns of the main loop, so frames and input run in between.
TEST_F(SseTaskTest, ABurstIsHandledInSlicesBetweenOtherWork) {
  auto [sender, receiver] = api::make_channel<api::ServerEvent>();
  auto burst =
      start_sse_event_task(app(), shell.state, std::move(receiver), {std::chrono::microseconds(0)});
  t.run_until_parked();
  constexpr int kEvents = 1000;
  for (int i = 0; i < kEvents; ++i) sender.send(app_data_event("other"));

  int turns_with_events = 0;
  while (burst->events < kEvents) {
    auto before = burst->events;
    ASSERT_TRUE(app().tick());
    if (burst->events > before) ++turns_with_events;
  }
  EXPECT_GT(turns_with_events, 1);
  EXPECT_EQ(burst->events, static_cast<std::uint64_t>(kEvents));
}

// The cell is read on the pool: until its answer is in, the main loop turns and the event
// waits. A read made before a change the cache took meanwhile is older than the cache and is
// read again instead of being applied.
TEST_F(SseTaskTest, ReadsOffTheMainThreadAndNeverAppliesAnOlderRead) {
  Uuid cell = put("before");
  ASSERT_TRUE(cells().get_cell(cell).has_value());
  HeldRead held(cell);
  cells().set_api_client(*api::ApiClient::create(held.url()));
  auto remote = record(cell);
  remote.content = "remote";
  ASSERT_TRUE(client.save_cell_records({remote}).ok());
  shell.log.take();

  to_task->send(cell_event(api::CellChangeType::Updated, cell));
  while (stats->reads == 0) ASSERT_TRUE(app().tick());
  ASSERT_TRUE(held.wait_until_held());
  bool turned = false;
  app().spawn([&](kit::App&) { turned = true; }).detach();
  app().tick();
  EXPECT_TRUE(turned);
  EXPECT_EQ(stats->events, 0u);
  EXPECT_TRUE(shell.log.take().empty());
  EXPECT_EQ((*cells().cached(cell))->lock()->content(), "before");

  // An edit while the read is out: the held answer ("remote") is older than the cache.
  ASSERT_TRUE(cells().update_cell_content(cell, "local").ok());
  held.release();
  t.run_until_parked();
  EXPECT_EQ(stats->events, 1u);
  EXPECT_EQ(stats->stale, 1u);
  EXPECT_EQ(stats->reads, 2u);
  EXPECT_EQ((*cells().cached(cell))->lock()->content(), "local");
  EXPECT_EQ(shell.focus->notified, std::vector<Uuid>{cell});
}

// Events queued together that name the same cells: each cell is read when first named and once
// more for the requests made while it was read; every event still has its effects, in order,
// and the cache ends with the last write.
TEST_F(SseTaskTest, ACellNamedByManyQueuedEventsIsReadOnceMore) {
  auto [sender, receiver] = api::make_channel<api::ServerEvent>();
  auto burst =
      start_sse_event_task(app(), shell.state, std::move(receiver), {std::chrono::seconds(60)});
  t.run_until_parked();
  Uuid a = put("a0");
  Uuid b = put("b");
  ASSERT_TRUE(cells().get_cell(a) && cells().get_cell(b));
  std::vector<Uuid> expected;
  for (int i = 1; i <= 30; ++i) {
    auto changed = record(a);
    changed.content = "a" + std::to_string(i);
    ASSERT_TRUE(client.save_cell_records({changed}).ok());
    std::vector<Uuid> affected;
    if (i % 3 == 0) affected.push_back(b);
    sender.send(cell_event(api::CellChangeType::Updated, a, std::nullopt, affected));
    expected.push_back(a);
    expected.insert(expected.end(), affected.begin(), affected.end());
  }
  t.run_until_parked();
  EXPECT_EQ(burst->events, 30u);
  EXPECT_EQ(burst->reads, 4u);
  EXPECT_EQ((*cells().cached(a))->lock()->content(), "a30");
  EXPECT_EQ(shell.focus->notified, expected);
}

// Events of the time a stream was down are lost: once it is back, the cached cells are read
// again and the windows refresh as after a change.
TEST_F(SseTaskTest, AfterTheStreamResumesCachedCellsAreReadAgain) {
  ASSERT_TRUE(open_focus_window(shell.state, app()).ok());
  Uuid cell = put("before");
  ASSERT_TRUE(cells().get_cell(cell).has_value());
  // Changed on the server while no stream tells the client.
  auto changed = record(cell);
  changed.content = "after";
  ASSERT_TRUE(client.save_cell_records({changed}).ok());
  ASSERT_EQ((*cells().cached(cell))->lock()->content(), "before");
  shell.log.take();

  // A server whose stream ends as soon as it opened; the subscriber gives up after its second.
  api::testing::StubServer events([](const api::testing::StubRequest&,
                                     api::testing::StubConnection& c) {
    c.respond(200, "event: connected\ndata: SSE connection established\n\n", "text/event-stream");
  });
  api::SubscriberOptions options;
  auto retries = std::make_shared<std::atomic<int>>(0);
  options.sleep = [retries](std::chrono::seconds) { return retries->fetch_add(1) == 0; };
  auto stream = api::start_event_subscriber_with_url(events.url(), options);
  auto resumed = stream.recv_for(std::chrono::seconds(10));
  ASSERT_TRUE(resumed);
  ASSERT_TRUE(std::holds_alternative<api::StreamResumed>(*resumed));

  deliver(*resumed);
  EXPECT_EQ((*cells().cached(cell))->lock()->content(), "after");
  EXPECT_EQ(shell.log.take(), (Calls{"focus.notify_full_refresh", "main.refresh_sidebar",
                                     "main.reload_current_page_unread"}));
  EXPECT_EQ(stats->events, 1u);
}

}  // namespace
}  // namespace ulvane::main
