// Which query cells a change of cell data runs again, and the read marks that follow a save.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/time.hpp"
#include "src/backend/query_content.hpp"
#include "tests/backend/server_fixture.hpp"

namespace ulvane::backend {
namespace {

using testing::backend_db_path;
using testing::BackendTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class QueryRefreshTest : public BackendTest {
 protected:
  // A query cell listing the cells whose text is `word`.
  Uuid put_query(const std::string& word) {
    CellRecord cell;
    cell.id = Uuid::generate_v4();
    cell.type = CellType::query();
    cell.content =
        *QueryCellContent{"Q", "SELECT id FROM cells WHERE content = '" + word + "'", std::nullopt}
             .to_json_string();
    put_record(cell);
    return cell.id;
  }
};

TEST_F(QueryRefreshTest, DataChangesRunTheCachedQueriesAndOnlyThose) {
  const std::string word = "needle-" + Uuid::generate_v4().to_string();
  Uuid loaded = put_query(word);
  Uuid converted = put("to become a query");
  Uuid target = put("hay");
  ASSERT_TRUE(manager.get_cell(loaded));
  ASSERT_TRUE(manager.get_cell(converted));
  ASSERT_TRUE(manager.get_cell(target));
  EXPECT_THAT(cached_children(loaded), IsEmpty());
  ASSERT_TRUE(
      manager
          .convert_to_query_cell(converted, "SELECT id FROM cells WHERE content = '" + word + "-2'")
          .ok());

  // A loaded query and a converted one both run again after a text change elsewhere.
  ASSERT_TRUE(manager.update_cell_content(target, word).ok());
  EXPECT_THAT(cached_children(loaded), ElementsAre(target));
  ASSERT_TRUE(manager.update_cell_content(target, word + "-2").ok());
  EXPECT_THAT(cached_children(loaded), IsEmpty());
  EXPECT_THAT(cached_children(converted), ElementsAre(target));
  // So does a tag change.
  Uuid second = put(word);
  ASSERT_TRUE(manager.update_cell_tags(target, {"t"}).ok());
  EXPECT_THAT(cached_children(loaded), ElementsAre(second));

  // A query that left the cache (deleted, then restored behind the manager's back) is not
  // brought back by a refresh.
  ASSERT_TRUE(other.delete_cell_recursive(loaded).ok());
  EXPECT_FALSE(manager.refetch_cell(loaded));
  ASSERT_TRUE(other.restore_cell_recursive(loaded).ok());
  ASSERT_TRUE(manager.update_cell_content(target, "hay again").ok());
  EXPECT_FALSE(manager.cached(loaded));
}

// read_at and updated_at of a cell as the server stored them; empty when unset.
std::pair<std::string, std::string> read_and_updated(const Uuid& id) {
  sqlite3* db = nullptr;
  std::pair<std::string, std::string> out;
  if (sqlite3_open_v2(backend_db_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    ADD_FAILURE() << "cannot open the database";
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT read_at, updated_at FROM cells WHERE id = ?1", -1, &stmt, nullptr);
  const std::string text = id.to_string();
  sqlite3_bind_text(stmt, 1, text.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    auto column = [&](int i) {
      auto* value = sqlite3_column_text(stmt, i);
      return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
    };
    out = {column(0), column(1)};
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

TEST_F(BackendTest, SavedCellsAreMarkedReadAfterTheSave) {
  auto ids = family(2);
  ASSERT_TRUE(manager.get_cell(ids[1]));
  ASSERT_TRUE(manager.update_cell_content(ids[1], "changed").ok());
  // A new cell saves its neighbour's record too: both are marked.
  auto created = manager.create_cell(NewCellKind::markdown("new"), ids[0], ids[1]);
  ASSERT_TRUE(created.ok()) << created.error();
  manager.wait_for_read_marks();
  for (const Uuid& id : {ids[1], (*created)->lock()->id, ids[2]}) {
    auto [read_at, updated_at] = read_and_updated(id);
    auto read = base::parse_cell_time(read_at), updated = base::parse_cell_time(updated_at);
    ASSERT_TRUE(read && updated) << id.to_string() << " read at '" << read_at << "'";
    EXPECT_GE(*read, *updated) << id.to_string();
  }
  EXPECT_TRUE(read_and_updated(ids[0]).first.empty()) << "the parent was not saved";

  // Marks still waiting when the manager goes are sent before it has gone.
  Uuid last = put("last");
  {
    CellManager leaving;
    leaving.set_api_client(other);
    ASSERT_TRUE(leaving.update_cell_tags(last, {"x"}).ok());
  }
  EXPECT_FALSE(read_and_updated(last).first.empty());
}

}  // namespace
}  // namespace ulvane::backend
