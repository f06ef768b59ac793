#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/api/event_subscriber.hpp"
#include "src/api/http_client.hpp"
#include "src/main/sse_event_task.hpp"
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
  // The task looks at an empty channel again after its poll period.
  void deliver(api::ServerEvent event) {
    to_task->send(std::move(event));
    t.advance(std::chrono::milliseconds(100));
  }

  std::optional<api::EventSender> to_task;
  std::shared_ptr<const SseTaskStats> stats;
  api::testing::LogCapture task_log{logging::logger("ulvane")};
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

TEST_F(SseTaskTest, WaitsOnTheVirtualClockAndStopsWhenTheChannelCloses) {
  to_task->send(app_data_event("one"));
  t.advance(std::chrono::milliseconds(99));
  EXPECT_EQ(stats->events, 0u);
  t.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(stats->events, 1u);

  to_task->send(app_data_event("two"));
  to_task->send(app_data_event("three"));
  to_task.reset();
  t.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(stats->events, 3u);
  EXPECT_TRUE(stats->stopped);
  EXPECT_EQ(task_log.lines_starting("info SSE"),
            (Calls{"info SSE channel disconnected, stopping event handler",
                   "info SSE event handler stopped"}));
}

// A burst is handled over many turns of the main loop, so frames and input run in between.
TEST_F(SseTaskTest, ABurstIsHandledInSlicesBetweenOtherWork) {
  auto [sender, receiver] = api::make_channel<api::ServerEvent>();
  auto burst = start_sse_event_task(app(), shell.state, std::move(receiver),
                                    {std::chrono::milliseconds(100), std::chrono::microseconds(0)});
  t.run_until_parked();
  constexpr int kEvents = 1000;
  for (int i = 0; i < kEvents; ++i) sender.send(app_data_event("other"));
  t.platform().virtual_clock().advance(std::chrono::milliseconds(100));

  int turns_with_events = 0;
  while (burst->events < kEvents) {
    auto before = burst->events;
    ASSERT_TRUE(app().tick());
    if (burst->events > before) ++turns_with_events;
  }
  EXPECT_GT(turns_with_events, 1);
  EXPECT_EQ(burst->events, static_cast<std::uint64_t>(kEvents));
}

}  // namespace
}  // namespace ulvane::main
