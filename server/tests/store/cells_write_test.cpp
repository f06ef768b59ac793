/*
 * Runs the cell write functions against an SQLite store and checks what they leave in the cells
 * table. Tests seed rows by short name with add(), and id() turns such a name into the cell's id.
 * After the call they read single columns or whole records back; where nothing may change, they
 * compare a dump() from before with one from after. Siblings form a linked list through
 * previous_sibling_id, so putting a cell between two others also means relinking the one that
 * follows.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "server/src/queries/cells_read.hpp"
#include "server/src/queries/cells_write.hpp"
#include "server/tests/store/store_fixture.hpp"

namespace ulv_server::queries {
namespace {

using testing::CellSpec;
using Names = std::vector<std::string>;

class CellWrites : public testing::CellDb {
 protected:
  // Sets the id, content and parent and leaves the other fields at CellRecord's defaults, so a
  // test adds just the fields it is about. An empty parent name stands for a root cell.
  types::CellRecord record(const std::string& name, const std::string& content,
                           const std::string& parent = "") {
    types::CellRecord r;
    r.id = id(name);
    r.content = content;
    r.parent_id = opt(parent);
    return r;
  }
};

TEST_F(CellWrites, SaveUpsertsLiveRowsOnly) {
  // An empty list is a success that reports zero, not an error.
  EXPECT_EQ(*save_cell_records(conn, {}), 0u);

  add({{"P", ""}, {"GONE", ""}});
  ASSERT_TRUE(conn.execute("UPDATE cells SET creator = 'alice', read_at = updated_at WHERE id = ?1",
                           id("P").to_string())
                  .ok());
  ASSERT_TRUE(
      conn.execute("UPDATE cells SET deleted_at = 'x' WHERE id = ?1", id("GONE").to_string()).ok());
  // Used twice below: created_at must still equal this value after the save, while updated_at must
  // have moved away from it.
  auto created_before = column("P", "created_at");
  auto gone_before = dump();

  auto changed = record("P", "new text");
  changed.tags = {"t1", "ünï"};
  changed.type = types::CellType::query();
  auto fresh = record("N", "brand new", "P");
  fresh.creator = "bob";
  // One call mixes an update, an insert and a soft-deleted row. The result counts the records
  // handed in, not the rows changed: GONE is among the 3 although its text stays as it was.
  auto saved = save_cell_records(conn, {changed, fresh, record("GONE", "ignored")});
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, 3u);

  auto p = *get_cell_record(conn, id("P"));
  EXPECT_EQ(p->content, "new text");
  EXPECT_EQ(p->type, types::CellType::query());
  EXPECT_EQ(p->tags, (Names{"t1", "ünï"}));
  EXPECT_EQ(p->creator, "alice");  // a record without creator keeps the stored one
  EXPECT_EQ(column("P", "created_at"), created_before);
  EXPECT_NE(column("P", "updated_at"), created_before);
  EXPECT_EQ(column("P", "tags"), "[\"t1\",\"ünï\"]");
  auto n = *get_cell_record(conn, id("N"));
  EXPECT_EQ(n->parent_id, id("P"));
  EXPECT_EQ(n->creator, "bob");
  EXPECT_EQ(n->created_at, n->updated_at);
  EXPECT_FALSE(column("N", "read_at"));  // starts unread
  EXPECT_EQ(column("GONE", "content"), "text of GONE");

  // Without a parent the cell becomes a root.
  ASSERT_TRUE(save_cell_records(conn, {record("N", "root now")}).ok());
  // A missing parent is written as "no parent", whereas a missing creator keeps the stored one.
  EXPECT_FALSE((*get_cell_record(conn, id("N")))->parent_id);
}

TEST_F(CellWrites, SavedEmbedPointsAtTheFinalTarget) {
  // The positions in a spec are name, parent, previous sibling, type, embed target and deleted
  // flag. E1 already embeds T, so saving E2 with E1 as its target must store T: the chain E2 -> E1
  // -> T is shortened to E2 -> T.
  add({{"T", ""}, {"E1", "", "", "embed", "T"}});
  auto embed = record("E2", "");
  embed.type = types::CellType::embed();
  embed.ref_id = id("E1");
  ASSERT_TRUE(save_cell_records(conn, {embed}).ok());
  EXPECT_EQ((*get_cell_record(conn, id("E2")))->ref_id, id("T"));
}

TEST_F(CellWrites, SaveRefusesParentCyclesAndWritesNothing) {
  // A <- B <- C: making A a child of C (or of itself) would close a loop.
  add({{"A", ""}, {"B", "A"}, {"C", "B"}});
  auto before = dump();
  struct Case {
    const char* cell;
    const char* parent;
  };
  // A under C would give A -> C -> B -> A, A under itself is a loop of one, and B under its direct
  // child C gives B -> C -> B.
  for (const auto& c : {Case{"A", "C"}, Case{"A", "A"}, Case{"B", "C"}}) {
    SCOPED_TRACE(c.cell);
    // A harmless record first: the failing save must not keep it either.
    auto result = save_cell_records(conn, {record("OTHER", "x"), record(c.cell, "x", c.parent)});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), fmt::format("Cannot save cell {} under {} — would create a cycle",
                                          id(c.cell).to_string(), id(c.parent).to_string()));
    EXPECT_EQ(dump(), before);
  }
  // Moving a cell to a place outside its own subtree is fine.
  EXPECT_TRUE(save_cell_records(conn, {record("C", "x", "A")}).ok());
}

TEST_F(CellWrites, FieldUpdatesTouchLiveCellsOnly) {
  add({{"X", ""}, {"D", "", "", "markdown", "", true}});
  ASSERT_TRUE(
      conn.execute("UPDATE cells SET properties = '{\"marked\":true}', tags = '[\"k\"]'").ok());

  // The result tells whether a live row was changed. A soft-deleted cell and an unknown id both
  // give a successful false, not an error.
  EXPECT_TRUE(*update_cell_content(conn, id("X"), "changed"));
  EXPECT_FALSE(*update_cell_content(conn, id("D"), "changed"));
  EXPECT_FALSE(*update_cell_content(conn, id("missing"), "changed"));

  // Tags and properties are independent: nullopt leaves that column alone, while an empty value
  // overwrites it, as the Names{} call further down shows.
  EXPECT_TRUE(*update_cell_properties(conn, id("X"), Names{"a"}, std::nullopt));
  EXPECT_EQ(column("X", "properties"), "{\"marked\":true}");  // left as stored
  types::Properties props;
  props.task = types::TaskData{types::TaskStatus::Todo, std::nullopt, std::nullopt};
  EXPECT_TRUE(*update_cell_properties(conn, id("X"), std::nullopt, props));
  // Properties are replaced whole, not merged: the earlier "marked" key is gone. The unset
  // optional fields of the task do not appear in the JSON.
  EXPECT_EQ(column("X", "properties"), "{\"task\":{\"status\":\"todo\"}}");
  EXPECT_EQ(column("X", "tags"), "[\"a\"]");
  EXPECT_TRUE(*update_cell_properties(conn, id("X"), Names{}, types::Properties{}));
  EXPECT_EQ(column("X", "tags"), "[]");
  EXPECT_EQ(column("X", "properties"), "{}");
  // Neither given: only whether the live cell exists.
  EXPECT_TRUE(*update_cell_properties(conn, id("X"), std::nullopt, std::nullopt));
  EXPECT_FALSE(*update_cell_properties(conn, id("D"), std::nullopt, std::nullopt));
  EXPECT_FALSE(*update_cell_properties(conn, id("D"), Names{"a"}, std::nullopt));

  // Reading a cell is not an edit, so mark_cell_read must set read_at and leave updated_at alone.
  auto updated = column("X", "updated_at");
  EXPECT_TRUE(*mark_cell_read(conn, id("X")));
  EXPECT_EQ(column("X", "updated_at"), updated);
  EXPECT_TRUE(column("X", "read_at"));
  EXPECT_FALSE(*mark_cell_read(conn, id("D")));
  EXPECT_FALSE(column("D", "read_at"));
}

TEST_F(CellWrites, CreatePlacesTheCellAndReportsAffected) {
  struct Case {
    const char* what;
    std::vector<CellSpec> cells;
    const char* parent;
    // Empty means that no previous sibling is given, and the new cell then goes after the last
    // live child.
    const char* previous;
    // Expected in the order parent, previous sibling, then the cell that used to follow it. The
    // new cell itself is not listed, and a root without a previous sibling affects nothing.
    Names affected;  // the new cell is "C"
    Names order;     // children of P afterwards
  };
  // Seeding order matters here. With B inserted before A, or M inserted last but linked between A
  // and B, the tail of the list can be found only by following the links, not by taking the newest
  // row. Z hangs behind B but is deleted, so the new cell must follow B.
  const Case cases[] = {
      {"at the end",
       {{"P", ""}, {"A", "P", ""}, {"B", "P", "A"}},
       "P",
       "",
       {"P", "B"},
       {"A", "B", "C"}},
      {"after A, before B",
       {{"P", ""}, {"A", "P", ""}, {"B", "P", "A"}},
       "P",
       "A",
       {"P", "A", "B"},
       {"A", "C", "B"}},
      {"at the end when the last child is the oldest row",
       {{"P", ""}, {"B", "P", "A"}, {"A", "P", ""}},
       "P",
       "",
       {"P", "B"},
       {"A", "B", "C"}},
      {"at the end past newer and deleted rows",
       {{"P", ""},
        {"A", "P", ""},
        {"B", "P", "M"},
        {"Z", "P", "B", "markdown", "", true},
        {"M", "P", "A"}},
       "P",
       "",
       {"P", "B"},
       {"A", "M", "B", "C"}},
      {"first child", {{"P", ""}}, "P", "", {"P"}, {"C"}},
      {"root", {{"P", ""}}, "", "", {}, {}},
      {"after a root", {{"P", ""}, {"R", ""}}, "", "R", {"R"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases reuse names such as P and A, so the name tables are emptied together with the
    // rows; otherwise a name could still lead to an id of the previous case.
    ids.clear();
    names.clear();
    ASSERT_TRUE(conn.execute("DELETE FROM cells").ok());
    add(c.cells);
    auto created = create_markdown_cell(conn, "hello", opt(c.parent), opt(c.previous), "me");
    ASSERT_TRUE(created.ok()) << created.error();
    // Gives the generated id a name, so that names_of() and children() can report it as "C".
    names.emplace(created->cell.id, "C");
    EXPECT_EQ(names_of(created->affected_ids), c.affected);
    EXPECT_EQ(children("P"), c.order);

    auto stored = *get_cell_record(conn, created->cell.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, created->cell);  // the returned record is what a read gives back
    EXPECT_EQ(stored->creator, "me");
    EXPECT_EQ(stored->type, types::CellType::markdown());
    EXPECT_EQ(column("raw:" + created->cell.id.to_string(), "properties"), "{}");
  }
}

// Virtual-machine steps the connection's statements ran since the last call: a count of the
// work done that does not depend on the machine's speed.
std::int64_t vm_steps(sqlite3* db) {
  std::int64_t total = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) {
    // The last argument resets each counter as it is read. Only statements still prepared on the
    // connection are visited, so the count relies on the connection keeping dropped statements for
    // reuse.
    total += sqlite3_stmt_status(s, SQLITE_STMTSTATUS_VM_STEP, 1);
  }
  return total;
}

TEST_F(CellWrites, AppendingDoesNotLookAtEveryChild) {
  add({{"SMALL", ""}, {"BIG", ""}});
  auto add_children = [&](const char* parent, int n) {
    // Starts empty, so the first child gets a NULL link; each later child points at the one before
    // it.
    std::optional<std::string> previous;
    for (int i = 0; i < n; ++i) {
      std::string child = base::Uuid::generate_v4().to_string();
      ASSERT_TRUE(conn.execute("INSERT INTO cells (id, content, parent_id, previous_sibling_id) "
                               "VALUES (?1, '', ?2, ?3)",
                               child, id(parent).to_string(), previous)
                      .ok());
      previous = child;
    }
  };
  // A single transaction spares the 5010 inserts a commit each.
  ASSERT_TRUE(conn.execute_batch("BEGIN").ok());
  add_children("SMALL", 10);
  add_children("BIG", 5000);
  ASSERT_TRUE(conn.execute_batch("COMMIT").ok());

  auto append_steps = [&](const char* parent) {
    (void)vm_steps(conn.handle());
    auto created = create_markdown_cell(conn, "x", id(parent), std::nullopt, std::nullopt);
    // Read before find_children runs, because its walk over all children must not count as part of
    // the append.
    auto steps = vm_steps(conn.handle());
    EXPECT_TRUE(created.ok());
    EXPECT_EQ(find_children(conn, id(parent))->back(), created->cell.id);
    return steps;
  };
  (void)append_steps("SMALL");  // compiles the statements
  auto small = append_steps("SMALL");
  auto big = append_steps("BIG");
  // SMALL had 11 children when it was measured and BIG had 5000. A walk over the children would
  // make the second count many times larger, so the bound of twice the steps leaves room for a
  // deeper index but not for a scan.
  EXPECT_LT(big, 2 * small) << "10 children: " << small << " steps, 5000 children: " << big;
}

TEST_F(CellWrites, FailedRelinkLeavesNoNewCell) {
  add({{"P", ""}, {"A", "P", ""}, {"B", "P", "A"}});
  // The trigger fires on updates, not on inserts. Placing a cell between A and B needs B's link
  // changed, so the creation fails at that step and the new row must go too.
  ASSERT_TRUE(
      conn.execute_batch("CREATE TRIGGER no_relink BEFORE UPDATE OF previous_sibling_id ON cells "
                         "BEGIN SELECT RAISE(ABORT, 'relink refused'); END")
          .ok());
  auto before = dump();
  auto created = create_markdown_cell(conn, "x", id("P"), id("A"), std::nullopt);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), "relink refused");
  EXPECT_EQ(dump(), before);
  EXPECT_FALSE(conn.in_transaction());
}

TEST_F(CellWrites, DependencyCleanup) {
  add({{"X", ""}, {"Y", ""}, {"BOTH", ""}, {"ONLY_X", ""}, {"MENTION", ""}, {"GONE", ""}});
  auto set_props = [&](const std::string& name, const std::string& json) {
    ASSERT_TRUE(
        conn.execute("UPDATE cells SET properties = ?1 WHERE id = ?2", json, id(name).to_string())
            .ok());
  };
  // BOTH must lose X and keep Y, ONLY_X loses its whole list, MENTION has the words "depends_on"
  // merely inside a text, and GONE is soft-deleted, so it is not reported. Doubled braces are
  // fmt's way to write a single one.
  set_props("BOTH", fmt::format(R"({{"marked":true,"depends_on":["{}","{}"]}})",
                                id("X").to_string(), id("Y").to_string()));
  set_props("ONLY_X", fmt::format(R"({{"depends_on":["{}"]}})", id("X").to_string()));
  set_props("MENTION", R"({"custom":{"note":"depends_on nothing"}})");
  set_props("GONE", fmt::format(R"({{"depends_on":["{}"]}})", id("X").to_string()));
  ASSERT_TRUE(
      conn.execute("UPDATE cells SET deleted_at = 'x' WHERE id = ?1", id("GONE").to_string()).ok());
  auto mention_before = column("MENTION", "updated_at");

  auto rewritten = cleanup_dangling_dependencies(conn, {id("X")});
  ASSERT_TRUE(rewritten.ok()) << rewritten.error();
  EXPECT_EQ(names_of(*rewritten), (Names{"BOTH", "ONLY_X"}));
  EXPECT_EQ(column("BOTH", "properties"),
            fmt::format(R"({{"marked":true,"depends_on":["{}"]}})", id("Y").to_string()));
  // A list that becomes empty is removed with its key instead of staying as [].
  EXPECT_EQ(column("ONLY_X", "properties"), "{}");
  EXPECT_EQ(column("MENTION", "updated_at"), mention_before);
  EXPECT_TRUE(cleanup_dangling_dependencies(conn, {})->empty());
}

TEST_F(CellWrites, SetPreviousSiblingTouchesOnlyTheLink) {
  add({{"A", ""}, {"B", ""}, {"D", "", "", "markdown", "", true}});
  auto updated = column("B", "updated_at");
  // The first id is the new previous sibling, the second the cell to change. The result is the
  // number of rows changed, so the deleted D gives 0 below.
  EXPECT_EQ(*set_previous_sibling(conn, id("A").to_string(), id("B").to_string()), 1);
  EXPECT_EQ(column("B", "previous_sibling_id"), id("A").to_string());
  EXPECT_EQ(column("B", "updated_at"), updated);
  EXPECT_EQ(*set_previous_sibling(conn, std::nullopt, id("D").to_string()), 0);
}

}  // namespace
}  // namespace ulv_server::queries
