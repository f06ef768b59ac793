// Query cells under load: statements that never end run on their own capped pool, so reads
// keep answering and the excess is refused at once.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "server/tests/http/api_fixture.hpp"

namespace {

using namespace ulv_test;

TEST_F(ApiTest, EndlessQueriesNeitherStallReadsNorPileUp) {
  const std::string id = create("a cell to read");
  const std::string endless =
      R"({"sql":"WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT 'x' FROM r WHERE n < 0"})";
  constexpr int kQueries = 12;  // more than the pool admits

  std::mutex mutex;
  std::condition_variable changed;
  int refused = 0, answered = 0, finished = 0;
  std::vector<std::thread> clients;
  for (int i = 0; i < kQueries; ++i) {
    clients.emplace_back([&] {
      auto r = send("POST", "/api/v1/query/execute", endless);
      std::lock_guard lock(mutex);
      ++finished;
      if (r.status == 503u) {
        ++refused;
        EXPECT_NE(r.body.find("Too many queries"), std::string::npos) << r.body;
      } else {
        ++answered;
      }
      changed.notify_all();
    });
  }
  {
    // A refusal means the pool is full of statements that run until their deadline.
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return refused > 0 || finished == kQueries; });
    ASSERT_GT(refused, 0) << "no query was refused";
  }
  auto read = get("/api/v1/cells/" + id);
  EXPECT_EQ(read.status, 200u) << read.body;
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(answered, 0) << "the read waited for the queries";
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(refused + answered, kQueries);
}

}  // namespace

namespace {

// The deadline is checked between steps of a statement, never inside one function call: no
// call may run much longer than the deadline on the largest subject a statement may make.
TEST_F(ApiTest, OneFunctionCallCannotOutrunTheDeadline) {
  const std::string subject = "printf('%.*c', 4000000, 'a')";
  auto pattern = [](int length, const char* wildcard) {
    return std::string("'") + wildcard + "'||printf('%.*c', " + std::to_string(length) +
           ", 'a')||'b'";
  };
  struct Case {
    std::string name, sql;
  };
  const Case cases[] = {
      {"long LIKE pattern", "SELECT 1 WHERE " + subject + " LIKE " + pattern(9000, "%")},
      {"long GLOB pattern", "SELECT 1 WHERE " + subject + " GLOB " + pattern(9000, "*")},
      {"LIKE pattern at the cap", "SELECT 1 WHERE " + subject + " LIKE " + pattern(60, "%")},
      {"GLOB pattern at the cap", "SELECT 1 WHERE " + subject + " GLOB " + pattern(60, "*")},
      {"instr", "SELECT 1 WHERE instr(" + subject + ", " + pattern(2000000, "") + ") > 0"},
      {"replace", "SELECT 1 WHERE replace(" + subject + ", " + pattern(2000000, "") + ", '') = ''"},
      {"trim", "SELECT 1 WHERE trim(" + subject + ", " + pattern(2000000, "c") + ") = ''"},
      {"ltrim", "SELECT 1 WHERE ltrim(" + subject + ", " + pattern(2000000, "c") + ") = ''"},
      {"rtrim", "SELECT 1 WHERE rtrim(" + subject + ", " + pattern(2000000, "c") + ") = ''"},
  };
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    auto r = send("POST", "/api/v1/query/execute", nlohmann::json{{"sql", c.sql}}.dump());
    auto took = std::chrono::steady_clock::now() - started;
    // Well past the 5 s deadline, far below what one such call took unbounded (about 50 s).
    EXPECT_LT(took, std::chrono::seconds(12)) << c.name << ": " << r.body.substr(0, 200);
    EXPECT_NE(r.status, 0u) << c.name;
  }
}

}  // namespace

namespace {

TEST(QueryLog, SqlTextCannotForgeLogLines) {
  LogCapture log;
  TestServer server;
  const std::string forged = "SELECT 1 -- x\nINFO forged line\r\x01";
  auto r = send_json(server.port, "POST", "/api/v1/query/execute",
                     nlohmann::json{{"sql", forged + std::string(1, '\0') + "!"}}.dump());
  EXPECT_NE(r.status, 0u);
  bool seen = false;
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find_first_of(std::string("\n\r\x01", 3) + std::string(1, '\0')),
              std::string::npos)
        << line;
    if (line.find("Executing query SQL: SELECT 1 -- x\\nINFO forged line\\r\\x01\\x00!") !=
        std::string::npos)
      seen = true;
  }
  EXPECT_TRUE(seen);
}

}  // namespace

namespace {

// Words a client searches for reach the log too; in no line may they break it.
TEST(ServerLog, ClientTextIsEscapedInEveryLine) {
  LogCapture log;
  TestServer server;
  auto r = get(server.port, "/api/v1/search?q=milk%0AINFO%20forged%0D%01%00end");
  EXPECT_EQ(r.status, 200u);
  bool seen = false;
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find_first_of(std::string("\n\r\x01", 3) + std::string(1, '\0')),
              std::string::npos)
        << line;
    if (line.find("milk\\nINFO forged\\r\\x01\\x00end") != std::string::npos) seen = true;
  }
  EXPECT_TRUE(seen);
}

}  // namespace
