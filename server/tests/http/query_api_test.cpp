// Query cells under load: statements that never end run on their own capped pool, so reads
// keep answering and the excess is refused at once.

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
