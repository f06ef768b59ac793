/*
 * Exercises the cell manager on temporary database files: reading blobs and searching by mode
 * word. The blob test goes through the service's own connection to build the table and rows it
 * then reads back, while the search test creates its cells through the service.
 */
#include <gtest/gtest.h>

#include "server/src/cell_manager/web_cell_manager.hpp"
#include "server/tests/store/store_fixture.hpp"

namespace ulv_server::cell_manager {
namespace {

using testing::TempDir;
using base::Uuid;

TEST(CellServiceBlobs, ReadsStoredBytesWithoutEverCreatingTheTable) {
  TempDir dir;
  auto service = WebCellManager::open(dir.file("cells.sqlite"));
  ASSERT_TRUE(service.ok()) << service.error();
  const Uuid id = Uuid::generate_v4();
  const Uuid text_id = Uuid::generate_v4();

  // No table yet holds no blob.
  auto no_table = service->get_blob(id);
  ASSERT_TRUE(no_table.ok()) << no_table.error();
  EXPECT_FALSE(no_table->has_value());

  // Runs after the first lookup on purpose: the table count of zero shows that the lookup did not
  // create it.
  auto bytes = service->run([&](db::Connection& c) -> Result<bool> {
    auto exists = c.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = 'blobs'");
    ULV_TRY(exists);
    ULV_TRY(exists->step());
    auto n = exists->int64(0);
    ULV_TRY(n);
    EXPECT_EQ(*n, 0);
    ULV_TRY(
        c.execute_batch("CREATE TABLE IF NOT EXISTS blobs (id TEXT PRIMARY KEY, data BLOB NOT NULL,"
                        " mime_type TEXT NOT NULL)"));
    // The zero byte in the middle would cut the data short if it were handled as a C string
    // anywhere on the way.
    const std::byte data[] = {std::byte{0x89}, std::byte{'P'}, std::byte{0}, std::byte{0xff}};
    ULV_TRY(c.execute("INSERT INTO blobs (id, data, mime_type) VALUES (?1, ?2, 'image/png')",
                      id.to_string(), std::span<const std::byte>(data)));
    // SQLite does not convert text stored in a BLOB column, so this row really holds a text value.
    ULV_TRY(c.execute("INSERT INTO blobs (id, data, mime_type) VALUES (?1, 'not bytes', 'x')",
                      text_id.to_string()));
    return true;
  });
  ASSERT_TRUE(bytes.ok()) << bytes.error();

  auto found = service->get_blob(id);
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->mime_type, "image/png");
  EXPECT_EQ((*found)->data, (std::vector<std::byte>{std::byte{0x89}, std::byte{'P'}, std::byte{0},
                                                    std::byte{0xff}}));

  // A row of the wrong storage class is reported as an error, unlike a missing row, which is a
  // success without a value.
  auto wrong_class = service->get_blob(text_id);
  ASSERT_FALSE(wrong_class.ok());
  EXPECT_NE(wrong_class.error().find("Text"), std::string::npos) << wrong_class.error();

  auto none = service->get_blob(Uuid::generate_v4());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST(CellServiceSearch, UnknownModeWordSearchesLikeSmart) {
  TempDir dir;
  auto service = WebCellManager::open(dir.file("cells.sqlite"));
  ASSERT_TRUE(service.ok());
  // The longer text is created first, so finding "hello" in front below cannot come from listing
  // the oldest cell first.
  ASSERT_TRUE(service->create_cell("say hello", std::nullopt, std::nullopt, std::nullopt).ok());
  ASSERT_TRUE(service->create_cell("hello", std::nullopt, std::nullopt, std::nullopt).ok());
  auto smart = service->search_with_type("hello", "smart", 10, 0, false);
  auto other = service->search_with_type("hello", "no such mode", 10, 0, false);
  auto fuzzy = service->search_with_type("hello", "FUZZY", 10, 0, false);
  ASSERT_TRUE(smart.ok() && other.ok() && fuzzy.ok());
  ASSERT_EQ(smart->size(), 2u);
  EXPECT_EQ(smart->front().content, "hello");
  // Compares the whole result lists, so order and every field must agree, not just the number of
  // hits.
  EXPECT_EQ(*other, *smart);
  EXPECT_EQ(fuzzy->size(), 2u);
  auto with_crumbs = service->search_with_breadcrumb("hello", "exact", 10, 0, false);
  ASSERT_TRUE(with_crumbs.ok());
  // Exact mode leaves out "say hello", so one of the two cells remains.
  ASSERT_EQ(with_crumbs->size(), 1u);
  // The hit was created without a parent, and that shows as an absent breadcrumb, not an empty
  // list.
  EXPECT_FALSE(with_crumbs->front().breadcrumb.has_value());
}

}  // namespace
}  // namespace ulv_server::cell_manager
