/*
 * Runs lists of cell operations through execute_batch against a temporary store and checks the
 * results, the rows left behind and the log. A batch is all or nothing: steps run in order, a
 * later step can name an earlier result as "$N", and the first failing step undoes the whole list.
 * The fixture holds one database whose connection serves setup, batch and checks alike, so a
 * transaction or statement left open in one stage would be felt in the next. References are also
 * resolved on their own, without a database, and the last test mixes user SQL with writes on that
 * shared connection.
 */
#include "server/src/queries/batch.hpp"

#include <gtest/gtest.h>

#include "server/src/queries/cells_move.hpp"
#include "server/src/queries/cells_read.hpp"
#include "server/src/queries/cells_write.hpp"
#include "server/src/queries/query_sql.hpp"
#include "server/tests/queries/query_fixture.hpp"

namespace ulv_server::queries {
namespace {

using testing::LogCapture;
using testing::StoreDb;
using types::BatchOperation;
using base::Uuid;

class BatchRun : public ::testing::Test {
 protected:
  Uuid create(const std::string& content, std::optional<Uuid> parent = std::nullopt) {
    auto created = create_markdown_cell(db.conn, content, parent, std::nullopt, std::nullopt);
    EXPECT_TRUE(created.ok()) << created.error();
    return created->cell.id;
  }
  // Gives back a default record when the cell can't be read, so the test records the failure and
  // carries on instead of dereferencing nothing.
  types::CellRecord read(const Uuid& id) {
    auto cell = get_cell_record(db.conn, id);
    EXPECT_TRUE(cell.ok() && cell->has_value());
    return cell.ok() && cell->has_value() ? **cell : types::CellRecord{};
  }
  // Reads the stored JSON as raw text, which lets the tests compare key order and spacing exactly.
  // A NULL column shows as "?".
  std::string properties_text(const Uuid& id) {
    auto stmt = db.conn.prepare("SELECT properties FROM cells WHERE id = ?1");
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(stmt->bind(1, id.to_string()).ok());
    EXPECT_TRUE(stmt->step().value_or(false));
    return stmt->text(0).value_or("?");
  }
  Result<std::vector<BatchOpResult>> run(std::vector<BatchOperation> ops,
                                         std::optional<std::string> creator = std::nullopt) {
    return execute_batch(db.conn, ops, creator);
  }

  StoreDb db;
};

// With N counted from 0, "$0" and "$+0" both stand for the new parent, and "$1" for the id
// returned by the move, which is the loose cell. The last step therefore puts the child under the
// parent, right after the loose cell.
TEST_F(BatchRun, LaterStepsUseEarlierResults) {
  Uuid loose = create("loose");
  LogCapture log(kQueriesTarget);
  auto results =
      run({BatchOperation{BatchOperation::Create{"parent", std::nullopt, std::nullopt, false}},
           BatchOperation{BatchOperation::Move{loose.to_string(), "$0", std::nullopt}},
           BatchOperation{BatchOperation::Create{"child", "$+0", "$1", true}}},
          "tester");
  ASSERT_TRUE(results.ok()) << results.error();
  ASSERT_EQ(results->size(), 3u);
  const Uuid parent = (*results)[0].id;
  EXPECT_EQ((*results)[0].op, "create");
  EXPECT_EQ((*results)[0].parent_id, std::nullopt);
  // The affected ids are compared with themselves, so this line checks the other fields only. The
  // next line adds that the list isn't empty.
  EXPECT_EQ((*results)[1], (BatchOpResult{1, "move", loose, parent, (*results)[1].affected_ids}));
  EXPECT_FALSE((*results)[1].affected_ids.empty());
  EXPECT_EQ((*results)[2].index, 2u);
  EXPECT_EQ((*results)[2].parent_id, parent);

  EXPECT_EQ(read(loose).parent_id, parent);
  const auto child = read((*results)[2].id);
  EXPECT_EQ(child.parent_id, parent);
  EXPECT_EQ(child.previous_sibling_id, loose);
  EXPECT_EQ(child.creator, std::optional<std::string>("tester"));
  EXPECT_EQ(properties_text(child.id), R"({"task":{"status":"todo"}})");
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back(), "✅ Batch executed: 3 operations committed");

  log.clear();
  // An empty batch is a success, not an error, and still writes its log line.
  auto empty = run({});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"✅ Batch executed: 0 operations committed"});
}

TEST_F(BatchRun, AFailingStepRollsBackEverything) {
  Uuid kept = create("kept");
  const Uuid missing = Uuid::generate_v4();
  const int64_t cells_before = db.count("SELECT COUNT(*) FROM cells");
  struct Case {
    std::vector<BatchOperation> ops;
    std::string error;
  };
  const BatchOperation create_op{BatchOperation::Create{"new", std::nullopt, std::nullopt, true}};
  // In each case the first step succeeds and the second fails, so there is always work to undo and
  // the error always names index 1. "in_progress" is refused although it is the stored form,
  // because callers have to say "wip". The last case restores a cell that was never deleted. Its
  // empty text means that only the common prefix is checked.
  const std::vector<Case> cases = {
      {{create_op, BatchOperation{BatchOperation::Move{"$1", std::nullopt, std::nullopt}}},
       "batch operation [1] failed: op [1]: $1 references op 1 but only 1 ops completed so far"},
      {{create_op, BatchOperation{BatchOperation::Delete{"$-0"}}},
       "batch operation [1] failed: op [1]: invalid variable reference '$-0' in id"},
      {{create_op, BatchOperation{BatchOperation::Create{"x", "nope", std::nullopt, false}}},
       "batch operation [1] failed: op [1]: invalid UUID 'nope' in parent_id"},
      {{create_op, BatchOperation{BatchOperation::Update{missing.to_string(), "x"}}},
       "batch operation [1] failed: cell " + missing.to_string() + " not found"},
      {{create_op, BatchOperation{BatchOperation::Todo{"$0", "in_progress"}}},
       "batch operation [1] failed: invalid status 'in_progress'. Valid: todo, wip, done, "
       "cancelled, hidden, delay, clear"},
      {{BatchOperation{BatchOperation::Update{kept.to_string(), "changed"}},
        BatchOperation{BatchOperation::Todo{missing.to_string(), "done"}}},
       "batch operation [1] failed: cell " + missing.to_string() + " not found"},
      {{create_op, BatchOperation{BatchOperation::Restore{kept.to_string()}}}, ""},
  };
  for (const Case& c : cases) {
    LogCapture log(kQueriesTarget);
    auto results = run(c.ops);
    ASSERT_FALSE(results.ok());
    if (!c.error.empty()) {
      EXPECT_EQ(results.error(), c.error);
    }
    // Calling rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(results.error().rfind("batch operation [1] failed: ", 0), 0u) << results.error();
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(), "❌ Batch rolled back: " + results.error());
    // The cell made by create_op must be gone again, and in the case that updates the kept cell
    // its old content must be back.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM cells"), cells_before);
    EXPECT_EQ(read(kept).content, "kept");
    // The cases share one connection, so a transaction still open here would spill over into the
    // next one.
    EXPECT_FALSE(db.conn.in_transaction());
  }
}

TEST_F(BatchRun, ResolveReferences) {
  const Uuid a = Uuid::generate_v4();
  const std::vector<BatchOpResult> done = {BatchOpResult{0, "create", a, std::nullopt, {}}};
  // A plus sign and leading zeros are accepted in a reference, and a plain UUID may stand in
  // braces.
  for (const std::string& text :
       std::vector<std::string>{"$0", "$+0", "$00", a.to_string(), "{" + a.to_string() + "}"}) {
    auto id = resolve_batch_ref(text, done, 1, "id", 1);
    ASSERT_TRUE(id.ok()) << text << ": " << id.error();
    EXPECT_EQ(*id, a);
  }
  // Text that starts with "$" is read as a reference, and anything else as a UUID, which is why
  // "x$0" and the empty string get the UUID message. 18446744073709551616 is 2^64 and doesn't fit
  // in 64 bits, so it is invalid. One less does fit, so it parses and then fails because only one
  // step is complete.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"$", "op [1]: invalid variable reference '$' in id"},
      {"$+", "op [1]: invalid variable reference '$+' in id"},
      {"$-1", "op [1]: invalid variable reference '$-1' in id"},
      {"$ 0", "op [1]: invalid variable reference '$ 0' in id"},
      {"$++0", "op [1]: invalid variable reference '$++0' in id"},
      {"$0x", "op [1]: invalid variable reference '$0x' in id"},
      {"$18446744073709551616", "op [1]: invalid variable reference '$18446744073709551616' in id"},
      {"$18446744073709551615",
       "op [1]: $18446744073709551615 references op 18446744073709551615 but only 1 ops "
       "completed so far"},
      {"$1", "op [1]: $1 references op 1 but only 1 ops completed so far"},
      {"", "op [1]: invalid UUID '' in id"},
      {"x$0", "op [1]: invalid UUID 'x$0' in id"},
  };
  for (const auto& [text, error] : bad) {
    auto id = resolve_batch_ref(text, done, 1, "id", 1);
    ASSERT_FALSE(id.ok()) << text;
    EXPECT_EQ(id.error(), error);
  }
}

TEST_F(BatchRun, TodoAndUpdateSteps) {
  Uuid plain = create("plain");
  Uuid tasked = create("tasked");
  // Written with plain SQL to give the cell extra keys inside and outside "task", which the status
  // changes below have to leave in place.
  ASSERT_TRUE(
      db.conn
          .execute(
              "UPDATE cells SET properties = ?1 WHERE id = ?2",
              R"({"task":{"status":"done","priority":"high","due_date":"2025-05-01"},"marked":true})",
              tasked.to_string())
          .ok());
  Uuid target = create("target");
  ASSERT_TRUE(
      db.conn
          .execute("INSERT INTO cells (id, type, content, ref_id) VALUES (?1, 'embed', '', ?2)",
                   Uuid::generate_v4().to_string(), target.to_string())
          .ok());
  auto embed = db.conn.prepare("SELECT id FROM cells WHERE type = 'embed'");
  ASSERT_TRUE(embed.ok() && embed->step().value_or(false));
  const std::string embed_id = embed->text(0).value_or("");
  // The id has been copied out, so the SELECT can be dropped. It was stepped to its row but not to
  // the end, and would otherwise still be reading while the batch writes.
  embed = db::Statement();

  // Status words are matched without regard to case, and "wip" is stored as "in_progress". For the
  // tasked cell only the status value changes, while priority, due date and "marked" keep their
  // places.
  auto results = run({BatchOperation{BatchOperation::Todo{plain.to_string(), "WIP"}},
                      BatchOperation{BatchOperation::Todo{tasked.to_string(), "Todo"}},
                      BatchOperation{BatchOperation::Update{embed_id, "through the embed"}}});
  ASSERT_TRUE(results.ok()) << results.error();
  EXPECT_EQ(properties_text(plain), R"({"task":{"status":"in_progress"}})");
  EXPECT_EQ(
      properties_text(tasked),
      R"({"task":{"status":"todo","priority":"high","due_date":"2025-05-01"},"marked":true})");
  EXPECT_EQ((*results)[2].op, "update");
  // Updating an embed writes to the cell it refers to, and the result carries that cell's id, not
  // the embed's.
  EXPECT_EQ((*results)[2].id, target);
  EXPECT_TRUE((*results)[2].affected_ids.empty());
  EXPECT_EQ(read(target).content, "through the embed");

  // "clear" removes the whole "task" object, with its priority and due date, and not just the
  // status. Keys outside it stay.
  ASSERT_TRUE(run({BatchOperation{BatchOperation::Todo{tasked.to_string(), "CLEAR"}}}).ok());
  EXPECT_EQ(properties_text(tasked), R"({"marked":true})");
}

TEST_F(BatchRun, DeleteRestoreDetach) {
  Uuid root = create("root");
  Uuid child = create("child", root);
  Uuid grandchild = create("grandchild", child);
  auto results = run({BatchOperation{BatchOperation::Delete{child.to_string()}},
                      BatchOperation{BatchOperation::Restore{"$0"}},
                      BatchOperation{BatchOperation::Detach{"$1"}},
                      BatchOperation{BatchOperation::Delete{Uuid::generate_v4().to_string()}}});
  ASSERT_TRUE(results.ok()) << results.error();
  EXPECT_EQ((*results)[0].op, "delete");
  EXPECT_EQ((*results)[0].affected_ids.front(), child);
  EXPECT_EQ((*results)[1].op, "restore");
  EXPECT_EQ((*results)[1].parent_id, root);
  EXPECT_EQ((*results)[1].affected_ids, (std::vector<Uuid>{child, grandchild}));
  EXPECT_EQ((*results)[2].op, "detach");
  EXPECT_EQ((*results)[2].parent_id, std::nullopt);
  EXPECT_EQ(read(child).parent_id, std::nullopt);
  EXPECT_EQ(read(grandchild).parent_id, child);
}

// User SQL in a query cell can neither change anything nor disturb the next operations.
TEST_F(BatchRun, QueryCellsCannotDisturbLaterWrites) {
  Uuid a = create("a");
  Uuid b = create("b");
  // ATTACH and VACUUM INTO would both write a database file, so they are given a path of their own
  // next to the store.
  const std::string copy = db.path() + ".copy";
  for (const std::string& sql :
       {std::string("DELETE FROM cells"), std::string("UPDATE cells SET content = ''"),
        std::string("BEGIN"), "ATTACH DATABASE '" + copy + "' AS x", "VACUUM INTO '" + copy + "'",
        std::string("SELECT load_extension('x')")}) {
    EXPECT_FALSE(execute_query_sql(db.conn, sql).ok()) << sql;
  }
  // The recursive query counts up from 1 and keeps only values below 0, so it never returns a row
  // and never ends by itself. The deadline of 100 ms has to stop it.
  QuerySqlLimits quick;
  quick.deadline = std::chrono::milliseconds(100);
  EXPECT_FALSE(execute_query_sql(db.conn,
                                 "WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r)"
                                 " SELECT CAST(x AS TEXT) FROM r WHERE x < 0",
                                 quick)
                   .ok());
  // Both cells still have their content, so neither the DELETE nor the UPDATE had any effect.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM cells WHERE content != ''"), 2);

  // These writes use the connection that has just refused the queries, so they would fail if a
  // read-only state, a transaction or an expired deadline had stayed behind on it.
  ASSERT_TRUE(move_cell(db.conn, b, a, std::nullopt).ok());
  auto batch =
      run({BatchOperation{BatchOperation::Create{"c", a.to_string(), b.to_string(), false}}});
  ASSERT_TRUE(batch.ok()) << batch.error();
  EXPECT_EQ(read(b).parent_id, a);
}

}  // namespace
}  // namespace ulv_server::queries
