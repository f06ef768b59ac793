// The process-wide client goes through one lifecycle per process, so its cases run in order
// inside one test.

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/api/global_client.hpp"
#include "src/api/log.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/api/stub_server.hpp"

namespace ulvane::api {
namespace {

using ::testing::Contains;
using testing::LogCapture;
using testing::StubConnection;
using testing::StubRequest;
using testing::StubServer;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(GlobalApiClient, LifecycleWaitAndReconnect) {
  LogCapture log(api_log());

  // Nothing held yet.
  EXPECT_FALSE(is_api_available());
  EXPECT_FALSE(wait_for_server(0, 50));
  EXPECT_THAT(log.lines(), Contains("warning ⚠️ Web server not ready after 0 attempts"));

  // An error status still means a running server: ready at the first attempt, no sleep.
  StubServer up([](const StubRequest&, StubConnection& c) { c.respond(500, "starting"); });
  ASSERT_TRUE(init_global_api_client(up.port()).ok());
  EXPECT_THAT(log.lines(),
              Contains(fmt::format("info Global API client initialized on port {}", up.port())));
  EXPECT_TRUE(wait_for_server(40, 50));
  EXPECT_THAT(log.lines(), Contains("info ✅ Web server is ready (attempt 1)"));

  // A server slower than the probe's 100 ms: every attempt probes once and sleeps once.
  StubServer slow([](const StubRequest&, StubConnection& c) {
    if (c.wait(std::chrono::milliseconds(500))) c.respond(200, "{}");
  });
  ASSERT_TRUE(init_global_api_client_with_url(slow.url() + "/").ok());
  EXPECT_THAT(log.lines(),
              Contains("info Global API client initialized with URL: " + slow.url() + "/"));
  auto start = Clock::now();
  EXPECT_FALSE(wait_for_server(4, 50));
  double elapsed = seconds_since(start);
  EXPECT_EQ(slow.connection_count(), 4);
  EXPECT_GE(elapsed, 0.6);
  EXPECT_LT(elapsed, 1.5);
  EXPECT_THAT(log.lines(), Contains("warning ⚠️ Web server not ready after 4 attempts"));

  // Nothing listening: the start-up's (40, 50) gives up after about 2 s.
  ASSERT_TRUE(
      init_global_api_client_with_url(fmt::format("http://127.0.0.1:{}", testing::unused_port()))
          .ok());
  start = Clock::now();
  EXPECT_FALSE(wait_for_server(40, 50));
  elapsed = seconds_since(start);
  EXPECT_GE(elapsed, 2.0);
  EXPECT_LT(elapsed, 3.5);

  // Reconnecting replaces the process-wide client and hands the cell manager its own.
  std::optional<ApiClient> cell_manager_client;
  auto sink = [&](ApiClient client) { cell_manager_client = std::move(client); };
  ASSERT_TRUE(reconnect_server(up.url() + "///", sink).ok());
  ASSERT_TRUE(cell_manager_client);
  EXPECT_EQ(cell_manager_client->base_url(), up.url());
  EXPECT_TRUE(is_api_available());
  EXPECT_THAT(log.lines(), Contains("info 🔄 Reconnecting to server: " + up.url() + "///"));
  EXPECT_THAT(log.lines(), Contains("info ✅ Reconnected to server: " + up.url() + "///"));

  // No connection is made: an unusable URL is accepted, and only the calls fail later.
  ASSERT_TRUE(reconnect_server("no such server", sink).ok());
  EXPECT_EQ(cell_manager_client->base_url(), "no such server");
  EXPECT_FALSE(is_api_available());
}

}  // namespace
}  // namespace ulvane::api
