// Slow, silent, departed and numerous clients: deadlines close what they hold, caps refuse
// what exceeds them, and event streams end when their client leaves or stops reading.

#include <cstdio>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/tests/http/http_client.hpp"
#include "server/tests/http/test_server.hpp"

namespace {

using namespace ulv_test;
using namespace std::chrono_literals;
using ulv_server::http::ServerLimits;

std::string host_line(std::uint16_t port) {
  return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

// Waits up to ten seconds for a condition (the deadlines under test are far shorter).
template <typename F>
bool eventually(F&& condition) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

ServerLimits short_deadlines() {
  ServerLimits limits;
  limits.header_timeout = limits.idle_timeout = limits.body_timeout = limits.write_timeout = 300ms;
  return limits;
}

TEST(Limits, ConnectionsThatStallAreClosed) {
  TestServer server(std::nullopt, short_deadlines());
  const std::string host = host_line(server.port);
  struct Case {
    std::string name, sent;
  };
  const Case cases[] = {
      {"nothing sent", ""},
      {"half a head", "GET /api/health HTTP/1.1\r\nHo"},
      {"half a body",
       "POST /api/v1/cells HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"content\""},
      {"idle after an answer", "GET /api/health HTTP/1.1\r\n" + host + "\r\n"},
  };
  for (const auto& c : cases) {
    RawConnection conn(server.port);
    conn.send(c.sent);
    EXPECT_TRUE(conn.read_until_closed()) << c.name;
  }
  EXPECT_EQ(get(server.port, "/api/health").status, 200u);
}

TEST(Limits, ConnectionsAboveTheClientCapAreRefused) {
  ServerLimits limits;
  limits.max_connections_per_client = 3;
  TestServer server(std::nullopt, limits);
  const std::string request = "GET /api/health HTTP/1.1\r\n" + host_line(server.port) + "\r\n";
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawConnection>(server.port));
    held.back()->send(request);
    ASSERT_TRUE(held.back()->read_until("\"latest\":1}"));
  }
  RawConnection extra(server.port);
  extra.send(request);
  EXPECT_TRUE(extra.read_until_closed());
  EXPECT_EQ(extra.status(), 0u);
  // A place freed is a place taken.
  held.front()->close();
  EXPECT_TRUE(eventually([&] {
    RawConnection again(server.port);
    again.send(request);
    return again.read_until("\"latest\":1}", 1s);
  }));
}

TEST(Limits, AFullReaderQueueAnswers503) {
  ServerLimits limits;
  limits.read_queue = 0;
  TestServer server(std::nullopt, limits);
  auto created = nlohmann::json::parse(
      send_json(server.port, "POST", "/api/v1/cells", R"({"content":"root"})").body);
  std::string root = created["data"]["id"];
  // A light read runs without queueing; a heavy one needs a reader thread and finds no place.
  EXPECT_EQ(get(server.port, "/api/v1/cells/" + root + "/tree").status, 200u);
  add_children(server, root, 20000);
  auto busy = get(server.port, "/api/v1/cells/" + root + "/tree");
  EXPECT_EQ(busy.status, 503u);
  EXPECT_EQ(busy.header("retry-after"), "1");
  EXPECT_EQ(get(server.port, "/api/health").status, 200u);
  // Writes do not queue behind reads.
  EXPECT_EQ(send_json(server.port, "POST", "/api/v1/cells", R"({"content":"a"})").status, 201u);
}

TEST(Limits, AnEventStreamEndsSoonAfterItsClientCloses) {
  TestServer server;
  for (int i = 0; i < 3; ++i) {
    EventStreamClient stream(server.port);
    ASSERT_TRUE(stream.next());
    EXPECT_TRUE(eventually([&] { return server.broadcaster->stream_count() == 1; }));
    stream.close();
    // Long before the first keep-alive comment would have shown the loss.
    EXPECT_TRUE(eventually([&] { return server.broadcaster->stream_count() == 0; }));
  }
}

TEST(Limits, AnEventStreamWhoseClientStopsReadingIsDropped) {
  TestServer server(std::nullopt, short_deadlines());
  EventStreamClient stream(server.port);
  ASSERT_TRUE(stream.next());
  // Large events fill the socket buffers while the client reads nothing.
  std::string key(16000, 'k');
  EXPECT_TRUE(eventually([&] {
    server.broadcaster->app_data_changed(key);
    return server.broadcaster->stream_count() == 0;
  }));
}

}  // namespace
