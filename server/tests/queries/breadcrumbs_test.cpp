/*
 * Builds small trees of cells and checks the breadcrumbs, the trail of ancestors that leads from
 * the top down to a cell's parent. The trails are first fetched directly for a batch of ids, then
 * looked at as part of search hits and recent lists, which attach them to their rows. Deleted
 * cells, unknown ids and malformed JSON are mixed in, since one bad row must not make a whole list
 * fail. The distinct tag list is tested on the same kind of store.
 */
#include "server/src/queries/breadcrumbs.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "server/tests/queries/query_fixture.hpp"

namespace ulv_server::queries {
namespace {

using testing::at_minute;
using testing::RowSpec;
using testing::StoreDb;
using base::Uuid;

// Sets both timestamps to the same minute, so a test orders its cells in time through one number.
RowSpec cell(std::string content, std::optional<Uuid> parent = std::nullopt, int minute = 0) {
  RowSpec row_spec;
  row_spec.content = std::move(content);
  row_spec.parent = parent;
  row_spec.created_at = row_spec.updated_at = at_minute(minute);
  return row_spec;
}

std::vector<std::string> crumb_texts(const std::vector<types::BreadcrumbItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.content);
  return out;
}

TEST(Breadcrumbs, AncestorsFromTheTopDownToTheParent) {
  StoreDb db;
  Uuid root = db.add(cell("## Project *X*"));
  // Markdown marks are stripped from a crumb, so this title becomes "Project X". The query cell
  // below it keeps its JSON content as it is.
  auto query_spec = cell(R"({"title":"q","sql":"SELECT 1"})", root);
  query_spec.type = "query";
  Uuid a = db.add(query_spec);
  Uuid b = db.add(cell("**B**", a));
  Uuid c = db.add(cell("C", b));
  auto gone_spec = cell("gone", c);
  gone_spec.deleted_at = at_minute(5);
  Uuid gone = db.add(gone_spec);
  Uuid missing = Uuid::generate_v4();

  // Every id asked for gets an entry in the map. For a top-level, deleted or unknown cell that
  // entry is an empty list, so callers can use at() for any id they passed in.
  auto map = get_breadcrumbs_batch(db.conn, {c, root, gone, missing, b});
  ASSERT_TRUE(map.ok()) << map.error();
  ASSERT_EQ(map->size(), 5u);
  EXPECT_EQ(crumb_texts(map->at(c)),
            (std::vector<std::string>{"Project X", R"({"title":"q","sql":"SELECT 1"})", "B"}));
  EXPECT_EQ(map->at(c).front().id, root.to_string());
  EXPECT_EQ(crumb_texts(map->at(b)),
            (std::vector<std::string>{"Project X", R"({"title":"q","sql":"SELECT 1"})"}));
  EXPECT_TRUE(map->at(root).empty());
  EXPECT_TRUE(map->at(gone).empty());
  EXPECT_TRUE(map->at(missing).empty());

  // A deleted ancestor cuts the walk: only the ancestors below it remain.
  db.exec("UPDATE cells SET deleted_at = 'x' WHERE id = '" + a.to_string() + "'");
  map = get_breadcrumbs_batch(db.conn, {c});
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(crumb_texts(map->at(c)), std::vector<std::string>{"B"});

  EXPECT_TRUE(get_breadcrumbs_batch(db.conn, {})->empty());
}

TEST(Breadcrumbs, TenLevelsAtMostAndManyCellsAtOnce) {
  StoreDb db;
  std::vector<Uuid> chain = {db.add(cell("level 0"))};
  for (int level = 1; level <= 12; ++level) {
    chain.push_back(db.add(cell("level " + std::to_string(level), chain.back())));
  }
  // Level 12 has twelve ancestors, levels 0 to 11. The ten nearest are kept, so the trail starts
  // at level 2 and the top of the tree is what gets lost.
  auto map = get_breadcrumbs_batch(db.conn, {chain[12]});
  ASSERT_TRUE(map.ok());
  std::vector<std::string> expected;
  for (int level = 2; level <= 11; ++level) expected.push_back("level " + std::to_string(level));
  EXPECT_EQ(crumb_texts(map->at(chain[12])), expected);

  // More identifiers than one statement may bind (the limit lowered to keep the test small).
  sqlite3_limit(db.conn.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 100);
  // 251 ids against a limit of 100 variables can't be bound one by one in a single statement. The
  // deep cell goes in last, so its trail is lost if the tail of the list is dropped.
  std::vector<Uuid> many;
  db.exec("BEGIN");
  for (int i = 0; i < 250; ++i) many.push_back(db.add(cell("leaf", chain[0])));
  db.exec("COMMIT");
  many.push_back(chain[12]);
  map = get_breadcrumbs_batch(db.conn, many);
  ASSERT_TRUE(map.ok()) << map.error();
  EXPECT_EQ(map->size(), many.size());
  EXPECT_EQ(crumb_texts(map->at(many.front())), std::vector<std::string>{"level 0"});
  EXPECT_EQ(map->at(chain[12]).size(), 10u);
}

TEST(Breadcrumbs, SearchAndRecentListsCarryThem) {
  StoreDb db;
  Uuid root = db.add(cell("Root note", std::nullopt, 1));
  auto todo = cell("child task", root, 2);
  todo.properties = R"({"task":{"status":"done"}})";
  Uuid child = db.add(todo);
  auto null_status = cell("null status", root, 3);
  null_status.properties = R"({"task":{"status":null}})";
  db.add(null_status);
  auto broken = cell("broken props", std::nullopt, 4);
  broken.properties = "{not json";
  db.add(broken);
  auto old = cell("old task", std::nullopt, 0);
  old.updated_at = "2024-12-31T23:59:59+00:00";
  old.properties = R"({"task":{"status":"todo"}})";
  db.add(old);

  // Either word is enough for a hit: "Root note" matches the first, "child task" and "old task"
  // the second.
  auto hits = search_with_breadcrumb(db.conn, "note task", SearchType::TokenizedOr, 10, 0, false);
  ASSERT_TRUE(hits.ok()) << hits.error();
  ASSERT_EQ(hits->size(), 3u);
  // The order of hits isn't part of the test, so the child is found by its id. A cell without
  // ancestors has no breadcrumb at all here, unlike the empty list of the batch call.
  for (const auto& hit : *hits) {
    if (hit.id == child.to_string()) {
      ASSERT_TRUE(hit.breadcrumb.has_value());
      EXPECT_EQ(crumb_texts(*hit.breadcrumb), std::vector<std::string>{"Root note"});
    } else {
      EXPECT_FALSE(hit.breadcrumb.has_value()) << hit.content;
    }
  }

  // The three newest cells are those of minutes 4, 3 and 2. The one with unreadable properties is
  // listed like the others, only without a task status.
  auto recent = get_recent_cells_with_breadcrumb(db.conn, 3, std::nullopt, std::nullopt);
  ASSERT_TRUE(recent.ok()) << recent.error();
  ASSERT_EQ(recent->size(), 3u);
  EXPECT_EQ((*recent)[0].content, "broken props");
  EXPECT_FALSE((*recent)[0].task_status.has_value());
  EXPECT_EQ((*recent)[0].updated_at, std::optional<std::string>(at_minute(4)));
  EXPECT_EQ((*recent)[2].content, "child task");
  EXPECT_EQ((*recent)[2].task_status, std::optional<std::string>("done"));
  EXPECT_TRUE((*recent)[2].breadcrumb.has_value());

  struct Case {
    std::optional<std::string> since, until;
    std::vector<std::string> todos;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {"child task", "old task"}},
      {"2025-01-01", "2025-01-02", {"child task"}},  // date-only bounds compare as text
      {std::nullopt, "2025-01-01", {"old task"}},
      {at_minute(2), std::nullopt, {"child task"}},  // since is inclusive
      {std::nullopt, at_minute(2), {"old task"}},    // until is exclusive
  };
  for (const Case& c : cases) {
    auto todos = get_recent_todos_with_breadcrumb(db.conn, c.since, c.until, 10);
    ASSERT_TRUE(todos.ok()) << todos.error();
    std::vector<std::string> got;
    for (const auto& hit : *todos) got.push_back(hit.content);
    EXPECT_EQ(got, c.todos) << c.since.value_or("-") << " .. " << c.until.value_or("-");
  }
  auto limited = get_recent_todos_changed(db.conn, std::nullopt, std::nullopt, 1);
  ASSERT_TRUE(limited.ok());
  EXPECT_EQ(limited->size(), 1u);
}

TEST(Tags, DistinctAndSortedByBytes) {
  StoreDb db;
  auto with_tags = [&](std::string tags, bool deleted = false) {
    auto row_spec = cell("t");
    row_spec.tags = std::move(tags);
    if (deleted) row_spec.deleted_at = at_minute(1);
    db.add(row_spec);
  };
  with_tags(R"(["b","a"])");
  with_tags(R"(["a","B"])");
  with_tags("[]");
  with_tags(R"(["zzz"])", true);
  // This row and the next add nothing to the result. In the next one the number 3 spoils the whole
  // array, so "ok" is missing too.
  with_tags("not json");
  with_tags(R"(["ok", 3])");
  with_tags(R"(["é", " a", "Z"])");
  with_tags(std::string(100000, '['));  // nesting that must not exhaust the stack
  auto tags = get_all_unique_tags(db.conn);
  ASSERT_TRUE(tags.ok()) << tags.error();
  // The byte order puts the space first, then capitals, then small letters, and "é" last, since
  // its UTF-8 form starts with 0xC3. Tags aren't trimmed, so " a" and "a" are two tags, and the
  // deleted cell's "zzz" is left out.
  EXPECT_EQ(*tags, (std::vector<std::string>{" a", "B", "Z", "a", "b", "é"}));
}

}  // namespace
}  // namespace ulv_server::queries
