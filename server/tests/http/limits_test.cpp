// Slow, silent, departed and numerous clients: deadlines close what they hold, caps refuse
// what exceeds them, and event streams end when their client leaves or stops reading.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Sockets that connect and then send nothing, from the given local addresses in turn.
class SilentSockets {
 public:
  SilentSockets(std::uint16_t port, int count, const std::vector<std::string>& from) {
    for (int i = 0; i < count; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      EXPECT_GE(fd, 0);
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from[i % from.size()].c_str(), &local.sin_addr);
      EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
      sockaddr_in server{};
      server.sin_family = AF_INET;
      server.sin_port = htons(port);
      ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
      EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0) << i;
      fds_.push_back(fd);
    }
  }
  ~SilentSockets() {
    for (int fd : fds_) ::close(fd);
  }
  SilentSockets(const SilentSockets&) = delete;
  SilentSockets& operator=(const SilentSockets&) = delete;

 private:
  std::vector<int> fds_;
};

// Silent sockets fill a cap; the next client that asks something is answered at once, in the
// place of the oldest of them.
TEST(Limits, SilentSocketsDoNotLockOutAClientThatAsks) {
  struct Case {
    std::string name;
    std::size_t max_connections, max_per_client;
    int silent;
    std::vector<std::string> from;
  };
  const Case cases[] = {
      {"one address at its cap", 10'000, 2'000, 2'000, {"127.0.0.1"}},
      {"the server at its cap", 400, 2'000, 400,
       {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}},
  };
  for (const auto& c : cases) {
    ServerLimits limits;
    limits.max_connections = c.max_connections;
    limits.max_connections_per_client = c.max_per_client;
    TestServer server(std::nullopt, limits);
    SilentSockets silent(server.port, c.silent, c.from);
    // Accepted after every silent socket: the listener takes connections in order.
    for (int i = 0; i < 3; ++i) {
      auto started = std::chrono::steady_clock::now();
      auto r = get(server.port, "/api/health");
      EXPECT_EQ(r.status, 200u) << c.name << " #" << i;
      EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << c.name << " #" << i;
    }
  }
}

TEST(Limits, UnderPressureASilentConnectionIsClosedSooner) {
  ServerLimits limits;
  limits.max_connections_per_client = 10;
  limits.header_timeout = 60s;
  limits.pressed_header_timeout = 300ms;
  TestServer server(std::nullopt, limits);
  {
    // Alone, a connection keeps the usual time to ask.
    RawConnection alone(server.port);
    EXPECT_FALSE(alone.read_until_closed(1500ms));
  }
  std::vector<std::unique_ptr<RawConnection>> crowd;
  for (int i = 0; i < 8; ++i) crowd.push_back(std::make_unique<RawConnection>(server.port));
  // The last came when the address held more than half its places.
  EXPECT_TRUE(crowd.back()->read_until_closed(10s));
  EXPECT_EQ(crowd.back()->status(), 0u);
}

TEST(Limits, EventStreamsOfAnAddressHaveACapOfTheirOwn) {
  ServerLimits limits;
  limits.max_event_streams_per_client = 2;
  TestServer server(std::nullopt, limits);
  auto first = std::make_unique<EventStreamClient>(server.port);
  EventStreamClient second(server.port);
  EXPECT_EQ(first->status(), 200u);
  EXPECT_EQ(second.status(), 200u);
  {
    HttpRequest events;
    events.target = "/api/v1/events";
    auto refused = http(server.port, events);
    EXPECT_EQ(refused.status, 503u);
    EXPECT_EQ(refused.header("retry-after"), "5");
  }
  // Other requests of the address are served as before.
  EXPECT_EQ(get(server.port, "/api/health").status, 200u);
  // A stream that ends gives its place back.
  first->close();
  EXPECT_TRUE(eventually([&] { return server.broadcaster->stream_count() == 1; }));
  EventStreamClient third(server.port);
  EXPECT_EQ(third.status(), 200u);
  ASSERT_TRUE(third.next());
}

}  // namespace
