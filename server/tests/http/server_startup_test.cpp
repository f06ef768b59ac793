// Start-up: the port probe, database errors, the health answer and the Tailscale listener.

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <latch>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/src/cell_manager/web_cell_manager.hpp"
#include "server/src/http/server.hpp"
#include "server/tests/http/http_client.hpp"
#include "server/tests/http/test_server.hpp"

namespace {

using namespace ulv_test;
namespace asio = boost::asio;

TEST(ServerStartup, TakenPortIsRefusedBeforeTheDatabaseIsOpened) {
  asio::io_context io;
  // The constructor binds and listens at once, and port 0 has the system pick a free one, which
  // stays taken until the test ends.
  asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto port = taken.local_endpoint().port();
  TempDir dir;
  auto db = dir.path() / "cells.sqlite";

  auto result = ulv_server::http::start_web_server(db.string(), port, std::nullopt);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            fmt::format("Port {} is already in use (Address already in use). Another ulv-server "
                        "or application may be running on this port.",
                        port));
  // SQLite creates a missing file when it opens one, so no file here means the refusal came first.
  EXPECT_FALSE(std::filesystem::exists(db));
}

TEST(ServerStartup, UnopenableDatabaseIsReportedAndNothingListens) {
  TempDir dir;
  // SQLite makes the database file but not its folders, so a path below a folder that does not
  // exist cannot be opened.
  auto result = ulv_server::http::start_web_server_and_wait(
      (dir.path() / "missing" / "cells.sqlite").string(), 0, std::nullopt);
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().empty());
}

TEST(ServerStartup, HealthAnswersTheFixedObject) {
  TestServer server;
  auto reply = get(server.port, "/api/health");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("content-type"), "application/json");
  EXPECT_EQ(reply.body, R"({"status":"ok","api_versions":[1],"latest":1})");
}

// A refused connection arrives as an exception and counts as no answer, like any status but 200,
// so callers can poll.
bool answers_on(const std::string& host, std::uint16_t port) {
  try {
    return http(port, {"GET", "/api/health", "", {}}, host).status == 200;
  } catch (const std::exception&) {
    return false;
  }
}

struct FakeTailscale {
  std::string script;    // body of the fake `tailscale` program
  bool second_listener;  // whether 127.0.0.2 ends up serving
  std::string log_text;  // a log line that must appear ("" for none about Tailscale)
  std::string name;      // of the case, in the test's name
};

void PrintTo(const FakeTailscale& fake, std::ostream* out) {
  *out << fake.name;
}

class TailscaleListener : public ::testing::TestWithParam<FakeTailscale> {};

TEST_P(TailscaleListener, FollowsWhatTheCommandPrints) {
  const auto& param = GetParam();
  TempDir bin;
  auto program = bin.path() / "tailscale";
  {
    // The inner scope closes the stream before the script is run: Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream out(program);
    out << "#!/bin/sh\n" << param.script << "\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // The folder goes in front, so the fake shadows an installed tailscale. The environment is the
  // whole process's, so this must precede the server's start.
  std::string path = bin.path().string() + ":" + (getenv("PATH") ? getenv("PATH") : "");
  setenv("PATH", path.c_str(), 1);

  LogCapture logs;
  auto started = std::chrono::steady_clock::now();
  TestServer server;
  // The loopback listener serves while the command still runs.
  EXPECT_EQ(get(server.port, "/api/health").status, 200u);
  // Three seconds lie below the five a hanging command is given, so the Hangs case fails if
  // start-up waits for the command.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));

  if (param.second_listener) {
    bool up = false;
    // The second listener may come up after the constructor returns: 100 tries with 50 ms pauses
    // give it about five seconds.
    for (int i = 0; i < 100 && !up; ++i) {
      up = answers_on("127.0.0.2", server.port);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(up);
    EXPECT_TRUE(logs.wait_for(fmt::format("🌐 Tailscale: http://127.0.0.2:{}", server.port), 1000));
    EXPECT_TRUE(
        logs.wait_for(fmt::format("🌐 Listening on http://127.0.0.2:{}", server.port), 1000));
  } else {
    // With no line to wait for, a fixed 1.5 s lets an unwanted listener or log line show;
    // otherwise the sleep is zero and wait_for returns once the line appears.
    std::this_thread::sleep_for(std::chrono::milliseconds(param.log_text.empty() ? 1500 : 0));
    if (!param.log_text.empty())
      EXPECT_TRUE(logs.wait_for(param.log_text, 8000));
    else
      EXPECT_EQ(logs.count("info", "Tailscale"), 0u);
    EXPECT_FALSE(answers_on("127.0.0.2", server.port));
  }
  EXPECT_EQ(get(server.port, "/api/health").status, 200u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TailscaleListener,
    ::testing::Values(
        FakeTailscale{"printf '  127.0.0.2\\n'", true, "", "PrintsItsAddress"},
        FakeTailscale{"echo not-an-address", false, "", "PrintsGarbage"},
        FakeTailscale{"printf '127.0.0.2\\n127.0.0.3\\n'", false, "", "PrintsTwoAddresses"},
        FakeTailscale{"echo 127.0.0.2; exit 1", false, "", "FailsAfterPrinting"},
        FakeTailscale{"echo 0.0.0.0", false, "", "PrintsUnspecified"},
        FakeTailscale{"echo 224.0.0.1", false, "", "PrintsMulticast"},
        FakeTailscale{"echo 255.255.255.255", false, "", "PrintsBroadcast"},
        // An address this machine does not have: the bind fails and is only a warning.
        FakeTailscale{"echo 192.0.2.77", false,
                      "🌐 Skipping optional bind on http://192.0.2.77:", "PrintsAnAddressNotHere"},
        // A command that hangs is killed after 5 s; nothing else happens.
        FakeTailscale{"/bin/sleep 30", false, "", "Hangs"}),
    [](const ::testing::TestParamInfo<FakeTailscale>& info) { return info.param.name; });

TEST(TailscaleDetection, HangingCommandIsCutOffAfterFiveSeconds) {
  TempDir bin;
  auto program = bin.path() / "tailscale";
  {
    std::ofstream out(program);
    out << "#!/bin/sh\n/bin/sleep 30\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // PATH is replaced here, not extended, so the script has to call sleep by its full path.
  setenv("PATH", bin.path().c_str(), 1);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ulv_server::http::detect_tailscale_ip(), std::nullopt);
  auto took = std::chrono::steady_clock::now() - started;
  // The lower bound leaves 100 ms of slack under the five seconds; the upper one is far below the
  // 30 s sleep, so waiting for the command to end by itself would fail.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(8));
}

TEST(TailscaleDetection, MissingCommandGivesNothing) {
  TempDir empty;
  // An empty folder as the whole PATH hides any tailscale installed on the machine.
  setenv("PATH", empty.path().c_str(), 1);
  EXPECT_EQ(ulv_server::http::detect_tailscale_ip(), std::nullopt);
}

}  // namespace

namespace {

TEST(ServerStartup, TwoStartsOnAnOlderFileTakeTurnsAtTheUpgrade) {
  // Each round needs a fresh old file, since an open may already have upgraded it, and ten rounds
  // give the threads more chances to collide.
  for (int round = 0; round < 10; ++round) {
    TempDir dir;
    auto db = (dir.path() / "old.sqlite").string();
    // The cells table as older builds left it, without deleted_at and read_at.
    ASSERT_TRUE(exec_sql(dir.path() / "old.sqlite",
                         "CREATE TABLE cells (id TEXT PRIMARY KEY, type TEXT NOT NULL DEFAULT "
                         "'markdown', content TEXT NOT NULL, tags TEXT DEFAULT '[]', properties "
                         "TEXT DEFAULT '{}', ref_id TEXT, parent_id TEXT, previous_sibling_id "
                         "TEXT, creator TEXT, created_at TEXT, updated_at TEXT);"
                         "INSERT INTO cells (id, content, created_at, updated_at) VALUES ('a', "
                         "'x', '2024-01-01T00:00:00Z', '2024-01-02T00:00:00Z')"));
    // Both open the file at the same moment, as two programs started together do.
    std::latch go(2);
    std::string errors[2];
    std::thread starts[2];
    for (int i = 0; i < 2; ++i) {
      // Each thread writes only its own slot of errors, so no lock is needed. The loop changes i
      // while threads run, hence the copy; the rest outlives them thanks to the joins.
      starts[i] = std::thread([&, i] {
        go.arrive_and_wait();
        auto opened = ulv_server::cell_manager::WebCellManager::open(db);
        if (!opened) errors[i] = opened.error();
      });
    }
    for (auto& t : starts) t.join();
    EXPECT_EQ(errors[0], "") << "round " << round;
    EXPECT_EQ(errors[1], "") << "round " << round;
  }
}

}  // namespace
