#include "server/src/queries/query_sql.hpp"

#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "server/tests/queries/query_fixture.hpp"

namespace ulv_server::queries {
namespace {

using base::Uuid;
using testing::at_minute;
using testing::LogCapture;
using testing::RowSpec;
using testing::StoreDb;

class QuerySql : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      RowSpec row_spec;
      row_spec.content = "cell " + std::to_string(i);
      row_spec.updated_at = at_minute(i);
      ids.push_back(db.add(row_spec));
    }
  }
  StoreDb db;
  std::vector<Uuid> ids;
};

TEST_F(QuerySql, FirstColumnBecomesIdentifiers) {
  LogCapture log(kQueriesTarget, spdlog::level::info);
  const std::string sql = "SELECT id FROM cells WHERE deleted_at IS NULL ORDER BY updated_at DESC";
  auto got = execute_query_sql(db.conn, sql);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, (std::vector<Uuid>{ids[2], ids[1], ids[0]}));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"Executing query SQL: " + sql, "Query returned 3 results"}));
  log.clear();

  // Other text forms of the same identifiers; a row that holds no UUID only costs its row.
  auto forms =
      execute_query_sql(db.conn,
                        "SELECT upper(id) FROM cells WHERE content = 'cell 0'"
                        " UNION ALL SELECT 'abc'"
                        " UNION ALL SELECT replace(id, '-', '') FROM cells WHERE content = 'cell 1'"
                        " UNION ALL SELECT '{' || id || '}' FROM cells WHERE content = 'cell 2'"
                        " UNION ALL SELECT 'urn:uuid:' || id FROM cells WHERE content = 'cell 2'");
  ASSERT_TRUE(forms.ok()) << forms.error();
  EXPECT_EQ(*forms, (std::vector<Uuid>{ids[0], ids[1], ids[2], ids[2]}));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].rfind("Failed to parse UUID 'abc': ", 0), 0u) << lines[1];

  // Only the first of two statements runs; a query without rows gives an empty list.
  auto first_only =
      execute_query_sql(db.conn, "SELECT id FROM cells WHERE 0; SELECT id FROM cells");
  ASSERT_TRUE(first_only.ok());
  EXPECT_TRUE(first_only->empty());
}

TEST_F(QuerySql, ErrorsCarryTheirTexts) {
  struct Case {
    std::string sql;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"SELECT rowid FROM cells", "Invalid column type Integer at index: 0, name: rowid"},
      {"SELECT NULL AS empty_value", "Invalid column type Null at index: 0, name: empty_value"},
      {"SELECT id FROM cells WHERE id = ?1",
       "Wrong number of parameters passed to query. Got 0, needed 1"},
      {"SELECT id FROM no_such_table", "no such table: no_such_table"},
  };
  for (const Case& c : cases) {
    auto got = execute_query_sql(db.conn, c.sql);
    ASSERT_FALSE(got.ok()) << c.sql;
    EXPECT_EQ(got.error(), c.error) << c.sql;
  }
  for (const char* empty : {"", "   ", "-- only a comment"}) {
    EXPECT_FALSE(execute_query_sql(db.conn, empty).ok()) << "'" << empty << "'";
  }
}

TEST_F(QuerySql, OnlyReadingIsAllowed) {
  const std::string copy = db.path() + ".copy";
  const std::vector<std::string> statements = {
      "DELETE FROM cells",
      "UPDATE cells SET content = 'x' RETURNING id",
      "INSERT INTO cells (id, content) VALUES ('x', 'y') RETURNING id",
      "BEGIN",
      "BEGIN IMMEDIATE",
      "ATTACH DATABASE '" + copy + "' AS other",
      "VACUUM INTO '" + copy + "'",
      "PRAGMA journal_mode = DELETE",
      "SELECT load_extension('libm.so')",
      "DROP TABLE cells",
      "CREATE TABLE t (id TEXT)",
  };
  const int64_t before = db.count("SELECT COUNT(*) FROM cells");
  for (const std::string& sql : statements) {
    auto got = execute_query_sql(db.conn, sql);
    ASSERT_FALSE(got.ok()) << sql;
    EXPECT_EQ(got.error(), kReadOnlyQueryError) << sql;
    EXPECT_FALSE(db.conn.in_transaction()) << sql;
  }
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM cells"), before);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM cells WHERE content = 'x'"), 0);
  EXPECT_FALSE(std::filesystem::exists(copy));

  // A query that never ends is stopped by the deadline.
  QuerySqlLimits quick;
  quick.deadline = std::chrono::milliseconds(200);
  auto endless = execute_query_sql(db.conn,
                                   "WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r)"
                                   " SELECT CAST(x AS TEXT) FROM r WHERE x < 0",
                                   quick);
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error(), "query stopped: it ran longer than 200 ms");

  // Reading recursively is fine, and the shared connection still writes.
  auto recursive = execute_query_sql(
      db.conn,
      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 2)"
      " SELECT id FROM cells, r WHERE content = 'cell 0'");
  ASSERT_TRUE(recursive.ok()) << recursive.error();
  EXPECT_EQ(recursive->size(), 2u);
  ASSERT_TRUE(
      db.conn.execute("UPDATE cells SET content = 'changed' WHERE content = 'cell 0'").ok());
}

TEST_F(QuerySql, RowCap) {
  QuerySqlLimits small;
  small.max_rows = 2;
  auto over = execute_query_sql(db.conn, "SELECT id FROM cells", small);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "query returned more than 2 rows");
  small.max_rows = 3;
  EXPECT_TRUE(execute_query_sql(db.conn, "SELECT id FROM cells", small).ok());
}

// Counts what reaches the log without keeping it.
class LogVolume {
 public:
  LogVolume() : logger_(logger(kQueriesTarget)), sink_(std::make_shared<Sink>()) {
    old_level_ = logger_->level();
    logger_->set_level(spdlog::level::info);
    logger_->sinks().push_back(sink_);
  }
  ~LogVolume() {
    std::erase(logger_->sinks(), std::static_pointer_cast<spdlog::sinks::sink>(sink_));
    logger_->set_level(old_level_);
  }
  std::size_t lines() const { return sink_->lines; }
  std::size_t bytes() const { return sink_->bytes; }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::size_t lines = 0, bytes = 0;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      ++lines;
      bytes += msg.payload.size();
    }
    void flush_() override {}
  };
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
  spdlog::level::level_enum old_level_;
};

// Statements that build huge values or never end are stopped by the limits, not by the
// clock, and leave only a few short log lines.
TEST_F(QuerySql, HostileStatementsStaySmall) {
  struct Case {
    std::string sql;
    std::string error;
  };
  const std::string padding(5000, ' ');
  const std::vector<Case> cases = {
      {"SELECT printf('%.*c', 20000000, 'x') AS big",
       "Invalid column type Null at index: 0, name: big"},
      {"WITH RECURSIVE r(x) AS (SELECT 'x' UNION ALL SELECT x || x FROM r)"
       " SELECT x FROM r LIMIT 27",
       "string or blob too big"},
      {"SELECT zeroblob(50000000) AS " + std::string(3000, 'c'), "string or blob too big"},
      {"WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r)"
       " SELECT 'no identifier " +
           std::string(2000, 'z') + "' FROM r" + padding,
       "query returned more than 1000 rows"},
  };
  QuerySqlLimits limits;
  limits.max_rows = 1000;
  limits.deadline = std::chrono::minutes(2);  // the limits stop these long before
  for (const Case& c : cases) {
    LogVolume log;
    auto got = execute_query_sql(db.conn, c.sql, limits);
    ASSERT_FALSE(got.ok()) << c.sql.substr(0, 80);
    EXPECT_EQ(got.error(), c.error) << c.sql.substr(0, 80);
    EXPECT_LE(log.lines(), 8u) << c.sql.substr(0, 80);
    EXPECT_LE(log.bytes(), 4096u) << c.sql.substr(0, 80);
  }
}

// Many statements of rows without identifiers, one after another: the warnings stay within the
// process-wide budget (20 a second) however many statements there are.
TEST_F(QuerySql, RepeatedWarningsAreRateLimited) {
  LogVolume log;
  const auto start = std::chrono::steady_clock::now();
  constexpr int kStatements = 60;
  for (int i = 0; i < kStatements; ++i) {
    auto got = execute_query_sql(db.conn,
                                 "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r"
                                 " WHERE n < 10) SELECT 'no identifier' FROM r");
    ASSERT_TRUE(got.ok()) << got.error();
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  const std::size_t info_lines = 2 * kStatements;
  EXPECT_LE(log.lines(), info_lines + 20 * static_cast<std::size_t>(seconds + 2));
}

TEST(QuerySqlPoolTest, CapsAdmissionAndStopsRunningStatements) {
  StoreDb db;
  db.add(RowSpec{});
  std::promise<void> started;
  std::future<Result<std::vector<Uuid>>> endless;
  {
    QuerySqlPool pool(1, 2);
    ASSERT_TRUE(pool.try_admit());
    ASSERT_TRUE(pool.try_admit());
    EXPECT_FALSE(pool.try_admit());
    EXPECT_EQ(pool.admitted(), 2u);

    std::promise<Result<std::vector<Uuid>>> result;
    endless = result.get_future();
    QuerySqlLimits limits;
    limits.deadline = std::chrono::hours(1);
    limits.cancel = &pool.stopping();
    const std::string path = db.path();
    pool.post_admitted([&, limits, path, result = std::move(result)]() mutable {
      started.set_value();
      result.set_value(execute_query_sql_on_file(
          path,
          "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r)"
          " SELECT 'x' FROM r WHERE n < 0",
          limits));
    });
    // The second place is never used: the pool drops what still waits when it goes.
    pool.post_admitted([] { ADD_FAILURE() << "a waiting task ran after the pool stopped"; });
    started.get_future().wait();
  }
  auto got = endless.get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "query stopped: the server is shutting down");
}

}  // namespace
}  // namespace ulv_server::queries
