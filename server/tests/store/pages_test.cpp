/*
 * Checks the queries for pages, folders and the key-value table app_data. Rows are made through
 * the query functions themselves, and the outcome is read back either through the listings or
 * straight from the tables, where soft-deleted rows can still be seen. Folders form a tree through
 * parent_id and pages hang in it through folder_id, so the harder tests are about walking that
 * tree: deleting a folder with its contents and refusing moves that would close a loop.
 */
#include <gtest/gtest.h>

#include "server/src/queries/app_data.hpp"
#include "server/src/queries/pages.hpp"
#include "server/tests/store/store_fixture.hpp"

namespace ulv_server::queries {
namespace {

class PagesAndFolders : public testing::CellDb {
 protected:
  // Reads one column past the filters of the query functions, so the deleted_at of a deleted row
  // can be checked. Table and column names are joined into the SQL because SQLite cannot bind
  // identifiers.
  std::optional<std::string> cell(const std::string& table, const base::Uuid& row,
                                  const std::string& col) {
    auto stmt = conn.prepare("SELECT " + col + " FROM " + table + " WHERE id = ?1");
    EXPECT_TRUE(stmt.ok());
    (void)stmt->bind_all(row.to_string());
    // A missing row and a NULL column both come back as nullopt, so an EXPECT_FALSE on the result
    // does not prove that the row exists.
    if (!*stmt->step()) return std::nullopt;
    return *stmt->optional_text(0);
  }
};

TEST_F(PagesAndFolders, CreateListRenameMove) {
  auto folder = *create_folder(conn, "F", std::nullopt);
  auto first = *create_page(conn, "one", std::nullopt);
  auto second = *create_page(conn, "two", folder);
  auto pages = get_all_pages(conn);
  ASSERT_TRUE(pages.ok()) << pages.error();
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_EQ((*pages)[0].id, first);
  EXPECT_EQ((*pages)[1].id, second);
  EXPECT_FALSE((*pages)[0].folder_id);
  EXPECT_EQ((*pages)[1].folder_id, folder);
  EXPECT_FALSE((*pages)[1].previous_sibling_id);
  EXPECT_EQ((*pages)[1].created_at, (*pages)[1].updated_at);

  ASSERT_TRUE(rename_page(conn, first, "uno").ok());
  EXPECT_EQ(*get_page_title(conn, first), "uno");
  ASSERT_TRUE(move_page(conn, second, std::nullopt).ok());
  EXPECT_FALSE(cell("pages", second, "folder_id"));
  ASSERT_TRUE(rename_folder(conn, folder, "G").ok());
  EXPECT_EQ((*get_all_folders(conn))[0].name, "G");

  // Missing rows: success without effect.
  auto nobody = base::Uuid::generate_v4();
  // Both tables are compared as a whole, so even a changed timestamp on some other row would show.
  auto before = dump("pages") + dump("folders");
  EXPECT_TRUE(rename_page(conn, nobody, "x").ok());
  EXPECT_TRUE(move_page(conn, nobody, std::nullopt).ok());
  EXPECT_TRUE(rename_folder(conn, nobody, "x").ok());
  EXPECT_TRUE(move_folder(conn, nobody, folder).ok());
  EXPECT_TRUE(delete_page(conn, nobody).ok());
  EXPECT_EQ(dump("pages") + dump("folders"), before);

  // A page in a folder that does not exist is refused by the foreign key.
  EXPECT_FALSE(create_page(conn, "lost", nobody).ok());

  ASSERT_TRUE(delete_page(conn, first).ok());
  // The title of a deleted page reads as absent, not as an error.
  EXPECT_FALSE(*get_page_title(conn, first));
  EXPECT_EQ(get_all_pages(conn)->size(), 1u);
}

TEST_F(PagesAndFolders, DeleteFolderTakesLiveDescendantsInOneStamp) {
  // The tree: top holds mid, dead and the page p_top; mid holds low and p_old; low holds p_low;
  // dead holds under_dead, which holds p_under_dead. Deleting top has to pass through mid to reach
  // low and p_low.
  auto top = *create_folder(conn, "top", std::nullopt);
  auto mid = *create_folder(conn, "mid", top);
  auto low = *create_folder(conn, "low", mid);
  auto dead = *create_folder(conn, "dead", top);
  auto under_dead = *create_folder(conn, "under dead", dead);
  auto p_top = *create_page(conn, "p top", top);
  auto p_low = *create_page(conn, "p low", low);
  auto p_old = *create_page(conn, "p old", mid);
  auto p_under_dead = *create_page(conn, "p under dead", under_dead);
  auto p_outside = *create_page(conn, "outside", std::nullopt);
  // p_old and dead are deleted before top, so each already carries a time of its own that the
  // later deletion must not overwrite.
  ASSERT_TRUE(delete_page(conn, p_old).ok());
  auto old_stamp = cell("pages", p_old, "deleted_at");
  ASSERT_TRUE(delete_folder(conn, dead).ok());
  auto dead_stamp = cell("folders", dead, "deleted_at");

  ASSERT_TRUE(delete_folder(conn, top).ok());
  auto stamp = cell("folders", top, "deleted_at");
  ASSERT_TRUE(stamp);
  // Without two different stamps, the comparisons below could not tell a kept time from an
  // overwritten one.
  EXPECT_NE(stamp, old_stamp);
  for (auto f : {mid, low}) EXPECT_EQ(cell("folders", f, "deleted_at"), stamp);
  for (auto p : {p_top, p_low}) EXPECT_EQ(cell("pages", p, "deleted_at"), stamp);
  EXPECT_EQ(cell("pages", p_old, "deleted_at"), old_stamp);
  EXPECT_EQ(cell("folders", dead, "deleted_at"), dead_stamp);
  // What went with the earlier deletion keeps that deletion's time.
  EXPECT_EQ(cell("folders", under_dead, "deleted_at"), dead_stamp);
  EXPECT_EQ(cell("pages", p_under_dead, "deleted_at"), dead_stamp);
  EXPECT_FALSE(cell("pages", p_outside, "deleted_at"));
  EXPECT_FALSE(conn.in_transaction());
}

TEST_F(PagesAndFolders, FolderMovesAndWalksNeverLoop) {
  auto a = *create_folder(conn, "a", std::nullopt);
  auto b = *create_folder(conn, "b", a);
  auto c = *create_folder(conn, "c", b);
  // With c in b and b in a, moving a under itself or under c would make a its own ancestor.
  for (auto target : {a, c}) {
    auto moved = move_folder(conn, a, target);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error(), fmt::format("Cannot move folder {} under {} — would create a cycle",
                                         a.to_string(), target.to_string()));
  }
  EXPECT_FALSE(cell("folders", a, "parent_id"));
  // Moving c from b up to a stays within the same tree but closes no loop, so it is allowed.
  EXPECT_TRUE(move_folder(conn, c, a).ok());
  EXPECT_TRUE(move_folder(conn, c, std::nullopt).ok());

  // A loop already stored (written by hand) ends the deletion walk instead of hanging it.
  ASSERT_TRUE(
      conn.execute("UPDATE folders SET parent_id = ?1 WHERE id = ?2", b.to_string(), a.to_string())
          .ok());
  // The walk goes from a to b and back to a. It must stop at a folder it has already met and still
  // mark b as deleted.
  EXPECT_TRUE(delete_folder(conn, a).ok());
  EXPECT_TRUE(cell("folders", b, "deleted_at"));
}

TEST_F(PagesAndFolders, ListingsRejectUnreadableRows) {
  auto page = *create_page(conn, "p", std::nullopt);
  // Needed to store a folder_id that names no folder; with the keys enforced the update would be
  // refused.
  ASSERT_TRUE(conn.execute_batch("PRAGMA foreign_keys=OFF").ok());
  ASSERT_TRUE(conn.execute("UPDATE pages SET folder_id = 'not-a-uuid'").ok());
  auto listed = get_all_pages(conn);
  ASSERT_TRUE(listed.ok()) << listed.error();
  // An unreadable folder id costs the page only its folder, while the unreadable created_at below,
  // a time without an offset, fails the whole listing.
  EXPECT_FALSE((*listed)[0].folder_id);

  ASSERT_TRUE(conn.execute("UPDATE pages SET created_at = '2024-05-01 10:00:00'").ok());
  EXPECT_FALSE(get_all_pages(conn).ok());
  (void)page;
}

TEST_F(PagesAndFolders, AppDataStoresJsonValues) {
  using Json = nlohmann::ordered_json;
  // An unknown key is a success without a value, unlike stored text that is not JSON, which is an
  // error at the end of this test.
  EXPECT_FALSE(get_app_data(conn, "k")->has_value());
  ASSERT_TRUE(save_app_data(conn, "k", Json::parse(R"({"z":1,"a":[true,null]})")).ok());
  auto created = [&] {
    auto stmt = conn.prepare("SELECT created_at, updated_at, value FROM app_data WHERE key = 'k'");
    EXPECT_TRUE(stmt.ok() && *stmt->step());
    return std::tuple{*stmt->text(0), *stmt->text(1), *stmt->text(2)};
  };
  auto [c1, u1, v1] = created();
  // The keys keep the order they were given in, z before a, because ordered_json does not sort
  // them.
  EXPECT_EQ(v1, R"({"z":1,"a":[true,null]})");
  ASSERT_TRUE(save_app_data(conn, "k", Json::parse(R"({"b":2})")).ok());
  auto [c2, u2, v2] = created();
  // Saving again under the same key updates the row, so its creation time survives.
  EXPECT_EQ(c2, c1);
  EXPECT_EQ(v2, R"({"b":2})");  // replaced whole
  EXPECT_EQ((*get_app_data(conn, "k"))->dump(), R"({"b":2})");

  ASSERT_TRUE(save_app_data(conn, "", Json(nullptr)).ok());
  auto null_value = get_app_data(conn, "");
  // A stored JSON null is a value: has_value() is true and the value inside is null, so callers
  // can tell it from a missing key.
  ASSERT_TRUE(null_value.ok() && null_value->has_value());
  EXPECT_TRUE((*null_value)->is_null());

  // The result tells whether there was a row to delete, hence false the second time.
  EXPECT_TRUE(*delete_app_data(conn, "k"));
  EXPECT_FALSE(*delete_app_data(conn, "k"));
  EXPECT_FALSE(get_app_data(conn, "k")->has_value());

  ASSERT_TRUE(conn.execute("INSERT INTO app_data VALUES ('bad', '{oops', 'x', 'x')").ok());
  EXPECT_FALSE(get_app_data(conn, "bad").ok());
}

}  // namespace
}  // namespace ulv_server::queries
