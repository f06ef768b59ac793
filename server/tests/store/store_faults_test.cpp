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
#include "server/src/queries/page_roots.hpp"
#include "server/src/queries/pages.hpp"
#include "server/tests/store/store_fixture.hpp"

namespace ulv_server::queries {
namespace {

// Denies the n-th statement-level authorisation request (select, insert, update, delete).
// Transaction and savepoint control is never denied, so rollbacks always run.
struct FaultInjector {
  // Counts from 1. The callback increments `seen` before comparing, so the default of 0 matches no
  // request and such an injector denies nothing.
  int fail_at = 0;
  int seen = 0;
  // Tells the caller whether the run got as far as request `fail_at`. Without it, an operation
  // with fewer requests than that would look like one that survived a fault.
  bool fired = false;

  static int callback(void* self, int action, const char*, const char*, const char*, const char*) {
    auto* injector = static_cast<FaultInjector*>(self);
    // SQLite asks while it compiles a statement, so a denial surfaces as a failed prepare. Column
    // reads, function calls and transaction control pass uncounted. A statement can raise more
    // than one counted request, for example an INSERT that contains a SELECT, so n numbers
    // requests rather than whole statements.
    if (action != SQLITE_SELECT && action != SQLITE_INSERT && action != SQLITE_UPDATE &&
        action != SQLITE_DELETE) {
      return SQLITE_OK;
    }
    // Equality rather than "at least" denies exactly one request. What follows it succeeds, so an
    // operation that ignores the error runs on to its end and is caught by its report of success
    // or by the changed rows.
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
    // Only the rows go; the fixture's name-to-id map stays, so each name gets the same id in every
    // seeding. Creation times still advance, which is why a dump is compared only with one taken
    // after the same seeding.
    ASSERT_TRUE(conn.execute("DELETE FROM cells").ok());
    // P's live chain is A, X, B, which gives X a neighbour on both sides. Q holds C and then E, an
    // embed of A. GONE has no predecessor, just like A, but it is deleted and so does not compete
    // for the first place.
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
    // OUT lies outside P's tree yet names X in its properties, so operations on X run with a
    // dependency pointing in from elsewhere. Doubled braces are fmt's escape for literal ones.
    ASSERT_TRUE(conn.execute("UPDATE cells SET properties = ?1 WHERE id = ?2",
                             fmt::format(R"({{"depends_on":["{}"]}})", id("X").to_string()),
                             id("OUT").to_string())
                    .ok());
    // X1 is deleted beforehand with a mark unlike the one `add` writes. An operation on X that
    // touched this mark and then failed would show up in the dump.
    ASSERT_TRUE(
        conn.execute("UPDATE cells SET deleted_at = 'then' WHERE id = ?1", id("X1").to_string())
            .ok());
  }

  // Runs each operation on a fresh seed once per statement it runs, failing that statement.
  template <typename Ops, typename Seed, typename Dump>
  void expect_atomic(const Ops& ops, Seed seed_state, Dump dump_state) {
    // The state is seeded once per operation, not once per attempt. Each later attempt starts from
    // rows that the previous one was proved to have left alone.
    for (const auto& [what, op] : ops) {
      SCOPED_TRACE(what);
      seed_state();
      // Taken before the authorizer is installed, because the dump's own SELECT would be counted
      // too.
      auto before = dump_state();
      // The loop has no fixed bound and finds the number of requests by itself. An operation with
      // three requests runs four times: n = 1, 2 and 3 are denied in turn, and n = 4 fires nothing
      // and ends the loop.
      for (int n = 1;; ++n) {
        FaultInjector injector{n};
        sqlite3_set_authorizer(conn.handle(), &FaultInjector::callback, &injector);
        bool ok = op(conn);
        // Must come before the next dump, whose SELECT would otherwise reach the callback, and
        // before `injector` goes out of scope, since SQLite holds a raw pointer to it.
        sqlite3_set_authorizer(conn.handle(), nullptr, nullptr);
        // This run met no fault, so it has to succeed; otherwise the earlier failures would prove
        // nothing about the injected ones. It also changes the rows for real, hence the new
        // seeding for the next operation.
        if (!injector.fired) {
          EXPECT_TRUE(ok) << "fails without a fault";
          break;
        }
        EXPECT_FALSE(ok) << "statement " << n << " failed, yet the operation reported success";
        EXPECT_FALSE(conn.in_transaction()) << "statement " << n;
        // An ASSERT, because going on from altered rows would make the following attempts
        // meaningless.
        ASSERT_EQ(dump_state(), before) << "statement " << n << " failed and left a change behind";
      }
    }
  }
};

TEST_F(StoreFaults, EveryFailingStatementFailsTheWholeOperation) {
  using Op = std::function<bool(db::Connection&)>;  // true when the operation succeeded
  // Neither new id has a row in the seed. The embed's target E is itself an embed, and the record
  // is saved second, so a fault while saving it must also undo the plain record.
  types::CellRecord embed_record;
  embed_record.id = id("NEW");
  embed_record.type = types::CellType::embed();
  embed_record.ref_id = id("E");
  embed_record.parent_id = id("Q");
  types::CellRecord plain_record;
  plain_record.id = id("NEW2");

  // Entries are independent of each other, as the state is seeded anew before each. X is the usual
  // target because it has a predecessor, a successor, a child and a dependent.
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

  expect_atomic(
      ops, [&] { seed(); }, [&] { return dump(); });
}

TEST_F(StoreFaults, PageRootAndFolderOperationsAreAtomicToo) {
  // Page R1 holds the roots P, Q, OUT in that order; folders F > G > H, each with a page.
  auto seed_pages = [&] {
    // Rows that refer to others go first: page roots name pages and cells, and pages name folders.
    // A table name cannot be a bound parameter, so it is joined into the text.
    for (const char* table : {"page_roots", "pages", "folders"}) {
      ASSERT_TRUE(conn.execute(std::string("DELETE FROM ") + table).ok());
    }
    seed();
    auto folder = [&](const char* name, const char* parent) {
      ASSERT_TRUE(conn.execute("INSERT INTO folders (id, name, parent_id, created_at, updated_at) "
                               "VALUES (?1, ?2, ?3, 't', 't')",
                               id(name).to_string(), name, text_of(parent))
                      .ok());
    };
    auto page = [&](const char* name, const char* folder_name) {
      ASSERT_TRUE(conn.execute("INSERT INTO pages (id, title, folder_id, created_at, updated_at) "
                               "VALUES (?1, ?2, ?3, 't', 't')",
                               id(name).to_string(), name, text_of(folder_name))
                      .ok());
    };
    // Parents are inserted before the folders that name them. K stands apart from the F, G, H line
    // and serves as the target of the folder move.
    folder("F", "");
    folder("G", "F");
    folder("H", "G");
    folder("K", "");
    page("R1", "");
    page("PF", "F");
    page("PG", "G");
    page("PH", "H");
    const char* roots[][2] = {{"P", ""}, {"Q", "P"}, {"OUT", "Q"}};
    for (const auto& [root, previous] : roots) {
      ASSERT_TRUE(
          conn.execute("INSERT INTO page_roots (page_id, root_cell_id, previous_sibling_id) "
                       "VALUES (?1, ?2, ?3)",
                       id("R1").to_string(), id(root).to_string(), text_of(previous))
              .ok());
    }
  };
  // All four tables are compared, so a partial change shows even in a table the operation was not
  // mainly about.
  auto dump_all = [&] { return dump() + dump("page_roots") + dump("pages") + dump("folders"); };

  using Op = std::function<bool(db::Connection&)>;
  const std::pair<const char*, Op> ops[] = {
      {"add page root",
       [&](db::Connection& c) { return add_page_root(c, id("R1"), id("A")).ok(); }},
      {"remove middle root",
       [&](db::Connection& c) { return remove_page_root(c, id("R1"), id("Q")).ok(); }},
      {"remove first root",
       [&](db::Connection& c) { return remove_page_root(c, id("R1"), id("P")).ok(); }},
      {"reorder roots",
       [&](db::Connection& c) {
         // Reversing the order changes every link: P, Q, OUT with predecessors none, P, Q becomes
         // OUT, Q, P with predecessors none, OUT, Q. A fault between two updates would leave a
         // mixture.
         return reorder_page_roots(c, id("R1"), {id("OUT"), id("Q"), id("P")}).ok();
       }},
      {"move folder", [&](db::Connection& c) { return move_folder(c, id("G"), id("K")).ok(); }},
      {"delete folder", [&](db::Connection& c) { return delete_folder(c, id("F")).ok(); }},
  };
  expect_atomic(ops, seed_pages, dump_all);
}

}  // namespace
}  // namespace ulv_server::queries
