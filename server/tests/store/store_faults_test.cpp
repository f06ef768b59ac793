// Every statement of a multi-statement operation is made to fail in turn: the operation must
// then report an error, change nothing and leave no transaction open. A lookup that fails is
// never taken for "no such row".

#include <functional>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "server/src/queries/cells_convert.hpp"
#include "server/src/queries/cells_delete.hpp"
#include "server/src/queries/cells_move.hpp"
#include "server/src/queries/cells_write.hpp"
#include "server/tests/store/store_fixture.hpp"

namespace ulv_server::queries {
namespace {

// Denies the n-th statement-level authorisation request (select, insert, update, delete).
// Transaction and savepoint control is never denied, so rollbacks always run.
struct FaultInjector {
  int fail_at = 0;
  int seen = 0;
  bool fired = false;

  static int callback(void* self, int action, const char*, const char*, const char*, const char*) {
    auto* injector = static_cast<FaultInjector*>(self);
    if (action != SQLITE_SELECT && action != SQLITE_INSERT && action != SQLITE_UPDATE &&
        action != SQLITE_DELETE) {
      return SQLITE_OK;
    }
    if (++injector->seen == injector->fail_at) {
      injector->fired = true;
      return SQLITE_DENY;
    }
    return SQLITE_OK;
  }
};

class StoreFaults : public testing::CellDb {
 protected:
  // The same cells (same ids) every time.
  void seed() {
    ASSERT_TRUE(conn.execute("DELETE FROM cells").ok());
    add({{"P", ""},
         {"A", "P", ""},
         {"X", "P", "A"},
         {"B", "P", "X"},
         {"X1", "X", ""},
         {"Q", ""},
         {"C", "Q", ""},
         {"E", "Q", "C", "embed", "A"},
         {"OUT", ""},
         {"GONE", "P", "", "markdown", "", true}});
    ASSERT_TRUE(conn.execute("UPDATE cells SET properties = ?1 WHERE id = ?2",
                             fmt::format(R"({{"depends_on":["{}"]}})", id("X").to_string()),
                             id("OUT").to_string())
                    .ok());
    ASSERT_TRUE(
        conn.execute("UPDATE cells SET deleted_at = 'then' WHERE id = ?1", id("X1").to_string())
            .ok());
  }
};

TEST_F(StoreFaults, EveryFailingStatementFailsTheWholeOperation) {
  using Op = std::function<bool(db::Connection&)>;  // true when the operation succeeded
  types::CellRecord embed_record;
  embed_record.id = id("NEW");
  embed_record.type = types::CellType::embed();
  embed_record.ref_id = id("E");
  embed_record.parent_id = id("Q");
  types::CellRecord plain_record;
  plain_record.id = id("NEW2");

  const std::pair<const char*, Op> ops[] = {
      {"create at end",
       [&](db::Connection& c) {
         return create_markdown_cell(c, "x", id("P"), std::nullopt, std::nullopt).ok();
       }},
      {"create after",
       [&](db::Connection& c) {
         return create_markdown_cell(c, "x", id("P"), id("A"), std::nullopt).ok();
       }},
      {"save",
       [&](db::Connection& c) {
         return save_cell_records(c, {plain_record, embed_record}).ok();
       }},
      {"move", [&](db::Connection& c) { return move_cell(c, id("X"), id("Q"), id("C")).ok(); }},
      {"move within",
       [&](db::Connection& c) { return move_cell(c, id("A"), id("P"), id("B")).ok(); }},
      {"delete", [&](db::Connection& c) { return delete_cell(c, id("X")).ok(); }},
      {"delete recursive",
       [&](db::Connection& c) { return delete_cell_recursive(c, id("X")).ok(); }},
      {"delete with siblings",
       [&](db::Connection& c) { return delete_cell_and_update_siblings(c, id("X")).ok(); }},
      {"restore", [&](db::Connection& c) { return restore_cell_recursive(c, id("GONE")).ok(); }},
      {"convert to embed", [&](db::Connection& c) { return convert_to_embed(c, id("E")).ok(); }},
      {"convert to reference",
       [&](db::Connection& c) { return convert_to_reference(c, id("X")).ok(); }},
  };

  for (const auto& [what, op] : ops) {
    SCOPED_TRACE(what);
    seed();
    auto before = dump();
    for (int n = 1;; ++n) {
      FaultInjector injector{n};
      sqlite3_set_authorizer(conn.handle(), &FaultInjector::callback, &injector);
      bool ok = op(conn);
      sqlite3_set_authorizer(conn.handle(), nullptr, nullptr);
      if (!injector.fired) {
        EXPECT_TRUE(ok) << "fails without a fault";
        break;
      }
      EXPECT_FALSE(ok) << "statement " << n << " failed, yet the operation reported success";
      EXPECT_FALSE(conn.in_transaction()) << "statement " << n;
      ASSERT_EQ(dump(), before) << "statement " << n << " failed and left a change behind";
    }
  }
}

}  // namespace
}  // namespace ulv_server::queries
