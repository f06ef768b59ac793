#include <sqlite3.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "server/src/db/connection.hpp"
#include "server/src/db/transaction.hpp"
#include "server/tests/store/store_fixture.hpp"

namespace ulv_server::db {
namespace {

using testing::open_db;
using testing::TempDir;

class DbWrapper : public ::testing::Test {
 protected:
  void SetUp() override {
    conn = open_db(dir.file("w.sqlite"));
    ASSERT_TRUE(conn.execute_batch("PRAGMA foreign_keys=ON;"
                                   "CREATE TABLE parent (id TEXT PRIMARY KEY);"
                                   "CREATE TABLE child (id TEXT PRIMARY KEY, parent TEXT "
                                   "REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"
                                   "CREATE TABLE t (v TEXT, n INTEGER, b BLOB);")
                    .ok());
  }
  std::int64_t count(const std::string& table) {
    auto stmt = conn.prepare("SELECT COUNT(*) FROM " + table);
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(*stmt->step());
    return *stmt->int64(0);
  }

  TempDir dir;
  Connection conn;
};

TEST_F(DbWrapper, BindsAndReadsEveryKindOfValue) {
  std::optional<std::string> none;
  std::vector<std::byte> bytes{std::byte{0}, std::byte{255}, std::byte{7}};
  auto changed =
      conn.execute("INSERT INTO t (v, n, b) VALUES (?1, ?2, ?3), (?4, NULL, NULL)", "héllo",
                   std::int64_t{1} << 40, std::span<const std::byte>(bytes), none);
  ASSERT_TRUE(changed.ok()) << changed.error();
  EXPECT_EQ(*changed, 2);

  auto stmt = conn.prepare("SELECT v, n, b FROM t ORDER BY rowid");
  ASSERT_TRUE(stmt.ok());
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->text(0), "héllo");
  EXPECT_EQ(*stmt->int64(1), std::int64_t{1} << 40);
  EXPECT_EQ(*stmt->blob(2), bytes);
  ASSERT_TRUE(*stmt->step());
  EXPECT_FALSE(stmt->optional_text(0)->has_value());
  // NULL where text is required is an error that names the column.
  auto null_text = stmt->text(1);
  ASSERT_FALSE(null_text.ok());
  EXPECT_EQ(null_text.error(), "Invalid column type Null at index: 1, name: n");
  EXPECT_FALSE(*stmt->step());
}

TEST_F(DbWrapper, ErrorsCarrySqliteMessage) {
  auto bad = conn.prepare("SELEC 1");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("syntax error"), std::string::npos);

  ASSERT_TRUE(conn.execute("INSERT INTO parent (id) VALUES ('p')").ok());
  auto dup = conn.execute("INSERT INTO parent (id) VALUES ('p')");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "UNIQUE constraint failed: parent.id");

  auto missing = Connection::open(dir.file("no/such/dir/x.sqlite"));
  EXPECT_FALSE(missing.ok());
  auto nul = Connection::open(std::string("a\0b", 3));
  EXPECT_FALSE(nul.ok());
}

TEST_F(DbWrapper, FailedCommitRollsBackAndLeavesNoTransaction) {
  auto tx = Transaction::begin(conn);
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(conn.execute("INSERT INTO child (id, parent) VALUES ('c', 'nobody')").ok());
  auto committed = tx->commit();
  ASSERT_FALSE(committed.ok());
  EXPECT_EQ(committed.error(), "FOREIGN KEY constraint failed");
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(count("child"), 0);
  // The connection serves the next transaction normally.
  auto next = in_transaction(conn, TransactionMode::Immediate, [](Connection& c) {
    return c.execute("INSERT INTO parent (id) VALUES ('p')");
  });
  EXPECT_TRUE(next.ok());
  EXPECT_EQ(count("parent"), 1);
}

TEST_F(DbWrapper, TransactionScopeRollsBackOnErrorAndException) {
  auto failed = in_transaction(conn, TransactionMode::Deferred, [](Connection& c) -> Result<int> {
    ULV_TRY(c.execute("INSERT INTO parent (id) VALUES ('a')"));
    return fail("stop");
  });
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(count("parent"), 0);

  EXPECT_THROW(
      {
        auto tx = Transaction::begin(conn);
        ASSERT_TRUE(tx.ok());
        ASSERT_TRUE(conn.execute("INSERT INTO parent (id) VALUES ('b')").ok());
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(count("parent"), 0);
}

TEST_F(DbWrapper, SavepointWorksAloneAndNested) {
  // Alone: a failure undoes its writes and closes the transaction it opened.
  auto alone = in_savepoint(conn, "alone", [](Connection& c) -> Result<int> {
    ULV_TRY(c.execute("INSERT INTO parent (id) VALUES ('a')"));
    return fail("stop");
  });
  EXPECT_FALSE(alone.ok());
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(count("parent"), 0);

  // Nested: only the savepoint's part is undone; the outer transaction goes on and commits.
  auto outer = in_transaction(conn, TransactionMode::Immediate, [](Connection& c) -> Result<int> {
    ULV_TRY(c.execute("INSERT INTO parent (id) VALUES ('kept')"));
    auto inner = in_savepoint(c, "inner", [](Connection& c2) -> Result<int> {
      ULV_TRY(c2.execute("INSERT INTO parent (id) VALUES ('undone')"));
      return fail("stop");
    });
    EXPECT_FALSE(inner.ok());
    EXPECT_TRUE(c.in_transaction());
    auto ok = in_savepoint(c, "ok", [](Connection& c2) {
      return c2.execute("INSERT INTO parent (id) VALUES ('also kept')");
    });
    EXPECT_TRUE(ok.ok());
    return 0;
  });
  ASSERT_TRUE(outer.ok()) << outer.error();
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(count("parent"), 2);

  // A successful savepoint on its own commits.
  ASSERT_TRUE(in_savepoint(conn, "commit", [](Connection& c) {
                return c.execute("INSERT INTO parent (id) VALUES ('z')");
              }).ok());
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(count("parent"), 3);
}

// Work that reads and then writes while another connection commits in between: a deferred
// transaction's snapshot is then stale and SQLite refuses its write at once; a write savepoint
// holds the write lock from its start, so the other writer waits instead and the work lands.
TEST_F(DbWrapper, AWriteSavepointIsNotFailedByACommitBetweenItsReadAndItsWrite) {
  ASSERT_TRUE(conn.execute_batch("PRAGMA journal_mode=WAL").ok());
  OpenOptions impatient;
  impatient.busy_timeout_ms = 1;
  auto other = Connection::open(dir.file("w.sqlite"), impatient);
  ASSERT_TRUE(other.ok()) << other.error();
  struct Case {
    TransactionMode mode;
    bool work_lands;
  };
  for (const Case& c :
       {Case{TransactionMode::Deferred, false}, Case{TransactionMode::Immediate, true}}) {
    SCOPED_TRACE(c.mode == TransactionMode::Immediate ? "write savepoint" : "deferred");
    ASSERT_TRUE(conn.execute_batch("DELETE FROM parent").ok());
    bool other_landed = false;
    auto work =
        in_savepoint(conn, "read_then_write", c.mode, [&](Connection& w) -> Result<int64_t> {
          {
            auto seen = w.prepare("SELECT COUNT(*) FROM parent");
            ULV_TRY(seen);
            ULV_TRY(seen->step());
          }
          other_landed = other->execute("INSERT INTO parent (id) VALUES ('other')").ok();
          return w.execute("INSERT INTO parent (id) VALUES ('work')");
        });
    EXPECT_EQ(work.ok(), c.work_lands);
    EXPECT_NE(other_landed, c.work_lands);
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(count("parent"), 1);
  }
}

// Statements go back to their connection when dropped and come out again for the same text.
TEST_F(DbWrapper, ReusedStatementsStartFreshAndHoldNothingOpen) {
  ASSERT_TRUE(conn.execute_batch("PRAGMA journal_mode=WAL;"
                                 "INSERT INTO t (v) VALUES ('a'), ('b');")
                  .ok());
  const std::string select = "SELECT v FROM t WHERE ?1 IS NULL OR v = ?1 ORDER BY rowid";
  {
    auto bound = conn.prepare(select);
    ASSERT_TRUE(bound.ok());
    ASSERT_TRUE(bound->bind(1, "b").ok());
    ASSERT_TRUE(*bound->step());
    EXPECT_EQ(*bound->text(0), "b");
    // Dropped in the middle of its rows, with a parameter bound.
  }
  // The same text again: no binding left over, and a second one in use at once works too.
  std::vector<std::string> pairs;
  {
    auto outer = conn.prepare(select);
    ASSERT_TRUE(outer.ok());
    while (*outer->step()) {
      auto inner = conn.prepare(select);
      ASSERT_TRUE(inner.ok());
      ASSERT_TRUE(inner->bind(1, *outer->text(0)).ok());
      while (*inner->step()) pairs.push_back(*outer->text(0) + *inner->text(0));
    }
  }
  EXPECT_EQ(pairs, (std::vector<std::string>{"aa", "bb"}));

  // A dropped statement keeps no read transaction open: another connection's write shows.
  {
    auto half_read = conn.prepare(select);
    ASSERT_TRUE(*half_read->step());
  }
  auto other = open_db(dir.file("w.sqlite"));
  ASSERT_TRUE(other.execute("INSERT INTO t (v) VALUES ('c')").ok());
  EXPECT_EQ(count("t"), 3);

  // A changed table recompiles, at its first step, what was kept for its old shape.
  ASSERT_TRUE(conn.prepare("SELECT * FROM child").ok());
  ASSERT_TRUE(conn.execute_batch("DROP TABLE child; CREATE TABLE child (a, b, c);"
                                 "INSERT INTO child VALUES (1, 2, 3)")
                  .ok());
  auto reshaped = conn.prepare("SELECT * FROM child");
  ASSERT_TRUE(reshaped.ok());
  ASSERT_TRUE(*reshaped->step());
  EXPECT_EQ(reshaped->column_count(), 3);

  // A statement may outlive its connection's close.
  auto late = conn.prepare(select);
  ASSERT_TRUE(late.ok());
  conn = Connection();
}

// Allocation statistics take one process-wide lock on every allocation of every connection.
// They are off before anything in the program opens a file, also when the first to open one
// goes around Connection (the desktop's local reads, its legacy file check): the first open
// fixes the setting for the process.
TEST(SqliteSettings, NoAllocationStatisticsEvenWhenAFileIsFirstOpenedDirectly) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw, "CREATE TABLE t (b BLOB); INSERT INTO t VALUES (zeroblob(100000));",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(sqlite3_memory_used(), 0);
  sqlite3_close(raw);
}

}  // namespace
}  // namespace ulv_server::db
