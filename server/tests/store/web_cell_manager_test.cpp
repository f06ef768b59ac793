/*
 * Exercises the cell service from its opening to the release of its last copy, each test on a
 * database of its own in a temporary directory. Work reaches the database by three routes: `run`
 * hands a callback the writer's connection, `read` hands it one that refuses writes, and `post`
 * queues a handler on the service's own thread. The tests check that errors and exceptions come
 * back as failed results, that the service stays usable afterwards, and that readers see committed
 * data only. The directory is declared before the service, so it is removed after the service is
 * gone.
 */
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "server/src/cell_manager/web_cell_manager.hpp"
#include "server/tests/store/store_fixture.hpp"

namespace ulv_server::cell_manager {
namespace {

using testing::LogCapture;
using testing::TempDir;

TEST(WebCellManager, OpensAndPreparesTheFileOrReportsWhyNot) {
  TempDir dir;
  // Attached before the open, because the expected line is written during it.
  LogCapture log(kCellManagerTarget);
  auto path = dir.file("cells.sqlite");
  auto service = WebCellManager::open(path);
  ASSERT_TRUE(service.ok()) << service.error();
  // Compares the whole list, so an additional line at info level or above would fail too. It is
  // read before the failing opens below can add anything.
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"🗄️ WebCellManager opening database: " + path});
  // Asking the schema table gives 0 rather than an error if the table is absent, so the check
  // shows that opening also created the tables.
  auto tables = service->run([](db::Connection& c) -> Result<std::int64_t> {
    auto stmt = c.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = 'page_roots'");
    ULV_TRY(stmt);
    ULV_TRY(stmt->step());
    return stmt->int64(0);
  });
  ASSERT_TRUE(tables.ok());
  EXPECT_EQ(*tables, 1);

  EXPECT_FALSE(WebCellManager::open(dir.file("missing/dir/cells.sqlite")).ok());
  // The length is given because the text contains a zero byte. Built from the literal alone, the
  // string would end at "nul" and name an ordinary file.
  EXPECT_FALSE(WebCellManager::open(std::string("nul\0byte", 8)).ok());
}

TEST(WebCellManager, ExceptionRollsBackAndServiceKeepsServing) {
  TempDir dir;
  auto service = WebCellManager::open(dir.file("cells.sqlite"));
  ASSERT_TRUE(service.ok());
  // The return type is spelled out because a body that only throws would be deduced as returning
  // void.
  auto thrown = service->run([](db::Connection& c) -> Result<int> {
    // A bare BEGIN, as a careless operation might leave it.
    (void)c.execute_batch("BEGIN; INSERT INTO cells (id, content) VALUES ('x', '')");
    throw std::runtime_error("boom");
  });
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error(), "operation failed: boom");

  // The mutex was released, the insert undone, and no transaction is left open.
  auto state = service->run([](db::Connection& c) -> Result<std::pair<bool, std::int64_t>> {
    auto stmt = c.prepare("SELECT COUNT(*) FROM cells");
    ULV_TRY(stmt);
    ULV_TRY(stmt->step());
    auto n = stmt->int64(0);
    ULV_TRY(n);
    return std::pair{c.in_transaction(), *n};
  });
  ASSERT_TRUE(state.ok());
  EXPECT_FALSE(state->first);
  // The count separates a rollback from a commit: both would close the transaction, but a commit
  // would leave one row.
  EXPECT_EQ(state->second, 0);
}

TEST(WebCellManager, UpdatesAnswerNoneWithoutReadingWhenNothingChanged) {
  TempDir dir;
  auto service = WebCellManager::open(dir.file("cells.sqlite"));
  ASSERT_TRUE(service.ok());
  auto created = service->create_cell("first", std::nullopt, std::nullopt, "me");
  ASSERT_TRUE(created.ok());
  const auto id = created->cell.id;

  // The result has two layers: the outer one reports a database error, the inner optional whether
  // a live cell was found. The live case is checked first, so the empties below cannot come from
  // updates that do nothing.
  auto updated = service->update_cell(id, "second");
  ASSERT_TRUE(updated.ok() && updated->has_value());
  EXPECT_EQ((*updated)->content, "second");
  types::Properties marked;
  marked.marked = true;
  auto with_props = service->update_cell_properties(id, std::vector<std::string>{"t"}, marked);
  ASSERT_TRUE(with_props.ok() && with_props->has_value());
  EXPECT_EQ((*with_props)->properties, marked);
  EXPECT_EQ((*with_props)->tags, std::vector<std::string>{"t"});

  // Marks the row as deleted directly and leaves it in the table. 'now' is plain text here; any
  // value that is not NULL serves as the mark.
  ASSERT_TRUE(service
                  ->run([&](db::Connection& c) {
                    return c.execute("UPDATE cells SET deleted_at = 'now' WHERE id = ?1",
                                     id.to_string());
                  })
                  .ok());
  // Covers both ways of being absent: a row that exists but is marked deleted, and an id that has
  // no row.
  for (const auto& missing : {id, base::Uuid::generate_v4()}) {
    auto none = service->update_cell(missing, "third");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
    auto no_props = service->update_cell_properties(missing, std::nullopt, marked);
    ASSERT_TRUE(no_props.ok());
    EXPECT_FALSE(no_props->has_value());
    EXPECT_FALSE(*service->mark_cell_read(missing));
  }
}

TEST(WebCellManager, LastCopyMayGoOnTheServiceThread) {
  TempDir dir;
  auto service = WebCellManager::open(dir.file("cells.sqlite"));
  ASSERT_TRUE(service.ok());
  auto copy = std::make_shared<WebCellManager>(*service);
  // The reference is taken first because building the handler moves the pointer out of `copy`. The
  // object itself stays alive inside the handler while `post` runs on it.
  auto& service_copy = *copy;
  std::promise<bool> done;
  service_copy.post([copy = std::move(copy), &done]() mutable {
    bool ok = copy->get_root_cells().ok();
    // Drops the handler's copy inside the handler, before the test is told the result. The lambda
    // is mutable so that it may reset its captured pointer.
    copy.reset();
    done.set_value(ok);
  });
  // Assigning an error destroys the service object that the result held.
  service = fail("released");  // the posted handler now holds the last copy
  EXPECT_TRUE(done.get_future().get());
  // Give the pool's thread time to leave the handler and finish.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

TEST(WebCellManager, ReadsRunBesideTheWriterAndSeeOnlyWhatItCommitted) {
  TempDir dir;
  auto service = WebCellManager::open(dir.file("cells.sqlite"));
  ASSERT_TRUE(service.ok());
  auto created = service->create_cell("first", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(created.ok());
  auto id = created->cell.id;
  auto read_back = service->get_cell(id);
  ASSERT_TRUE(read_back.ok() && read_back->has_value());
  EXPECT_EQ((*read_back)->content, "first");

  // While the writer holds an open transaction, a read on another thread neither waits for it
  // nor sees its uncommitted change.
  auto held = service->run([&](db::Connection& c) -> Result<std::string> {
    // IMMEDIATE takes the write lock at once instead of at the first write, so the transaction is
    // a writing one from its start.
    ULV_TRY(c.execute_batch("BEGIN IMMEDIATE"));
    ULV_TRY(c.execute("UPDATE cells SET content = 'uncommitted' WHERE id = ?1", id.to_string()));
    // The async policy forces a separate thread. A deferred call would run only inside `get()`, on
    // the thread that holds the writer.
    auto reader = std::async(std::launch::async, [&] { return service->get_cell(id); });
    if (reader.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      (void)c.execute_batch("ROLLBACK");
      return fail("the read waited for the writer");
    }
    // Collected before the commit, so "first" really is what a reader sees while the change is
    // pending. The commit then precedes the check of `seen`, so a failed read does not leave the
    // transaction open.
    auto seen = reader.get();
    ULV_TRY(c.execute_batch("COMMIT"));
    ULV_TRY(seen);
    return (*seen)->content;
  });
  ASSERT_TRUE(held.ok()) << held.error();
  EXPECT_EQ(*held, "first");
  // The text is by now committed, and a new read finds it. The earlier "first" was thus due to
  // isolation and not to an update that had no effect.
  EXPECT_EQ((*service->get_cell(id))->content, "uncommitted");

  // Readers cannot write.
  auto write_on_reader =
      service->read([](db::Connection& c) { return c.execute("DELETE FROM cells"); });
  EXPECT_FALSE(write_on_reader.ok());

  // A database in memory has no second connection: its reads take the writer's.
  auto memory = WebCellManager::open(":memory:");
  ASSERT_TRUE(memory.ok()) << memory.error();
  auto in_memory = memory->create_cell("kept", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(in_memory.ok());
  // In SQLite each plain ":memory:" connection is a separate, empty database, so a read through
  // another connection would not find the cell.
  auto found = memory->get_cell(in_memory->cell.id);
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->content, "kept");
}

}  // namespace
}  // namespace ulv_server::cell_manager
