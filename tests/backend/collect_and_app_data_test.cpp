// Subtree text collectors, application data and the focus window's saved roots, against the
// real server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/backend/collect_text.hpp"
#include "src/backend/focus_window_config.hpp"
#include "src/backend/log.hpp"
#include "src/backend/query_content.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/backend/server_fixture.hpp"

namespace ulvane::backend {
namespace {

using api::testing::LogCapture;
using testing::BackendTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks what the manager makes of the data the server holds: the text of a subtree, embeds that
// point at each other, and stored application data. Tests use a second client, other, to change or
// read the server behind the manager's cache, and write to the database directly for a state the
// server would not save. Each test makes its own cells, while the focus window tests share one
// fixed key and overwrite it before each load. The last test only parses and needs no server.
class CollectTest : public BackendTest {
 protected:
  std::string collect(const Uuid& id, bool plain) {
    auto node = manager.get_cell(id);
    // Gives a failed lookup a visible text, so the comparison fails readably instead of
    // dereferencing nothing.
    if (!node) return "<missing>";
    return collect_text_with_children(*(*node)->lock(), manager, 0, plain);
  }
};

TEST_F(CollectTest, IndentsEachLevelAndSkipsWhatIsGone) {
  Uuid root = put("root");
  Uuid child = put("child\n\nmore", root);
  put("- item", child);
  Uuid empty = put("", root, child);
  Uuid gone = put("gone", root, empty);
  // Each level adds four spaces, on continuation lines too, while a blank line inside a text stays
  // bare. The empty child gives no line at all.
  EXPECT_EQ(collect(root, false), "root\n    child\n\n    more\n        - item\n    gone");
  // The plain form also drops the blank line and the list marker.
  EXPECT_EQ(collect(root, true), "root\n    child\n    more\n        item\n    gone");

  // A child the cached list still names but the server no longer has.
  CellManager fresh;
  fresh.set_api_client(other);
  // Has to come before the deletion: it caches a child list that still names the cell. The
  // deletion then goes through the other client, so this manager is not the one making it.
  auto root_node = fresh.get_cell(root);
  ASSERT_TRUE(root_node);
  ASSERT_TRUE(other.delete_cell_recursive(gone).ok());
  EXPECT_EQ(collect_text_with_children(*(*root_node)->lock(), fresh, 0, false),
            "root\n    child\n\n    more\n        - item");

  Uuid blank = put("");
  put("under blank", blank);
  // An empty starting cell keeps its line, unlike an empty child, so the text begins with a line
  // break.
  EXPECT_EQ(collect(blank, false), "\n    under blank");
}

TEST_F(CollectTest, QueryFindingItsOwnAncestorEnds) {
  Uuid root = put("root");
  CellRecord query;
  query.id = Uuid::generate_v4();
  query.type = CellType::query();
  query.parent_id = root;
  // The query returns the id of its own parent, so following its results leads back to the root.
  query.content = *QueryCellContent{"Q", "SELECT '" + root.to_string() + "' AS id", std::nullopt}
                       .to_json_string();
  put_record(query);
  auto text = collect(root, false);
  // Searching from position 0 backwards can match only at the start, which makes this a prefix
  // check.
  EXPECT_EQ(text.rfind("root\n", 0), 0u);
  // One line break means the root and a single line below it: the walk did not go round again.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(CollectTest, EmbedCycleWrittenByAnotherClientFailsToLoad) {
  Uuid target = put("target");
  CellRecord a, b;
  a.id = Uuid::generate_v4();
  b.id = Uuid::generate_v4();
  a.type = b.type = CellType::embed();
  // Both embeds start on an ordinary cell so that they can be saved; the loop is made afterwards.
  a.ref_id = b.ref_id = target;
  put_record(a);
  put_record(b);
  // The server resolves embed targets when it saves; another writer can still link two embeds.
  testing::write_database("UPDATE cells SET ref_id = '" + b.id.to_string() + "' WHERE id = '" +
                          a.id.to_string() + "'");
  testing::write_database("UPDATE cells SET ref_id = '" + a.id.to_string() + "' WHERE id = '" +
                          b.id.to_string() + "'");
  EXPECT_FALSE(manager.get_cell(a.id));
  // b is reached while loading a, and the failed load must not leave it in the cache.
  EXPECT_FALSE(manager.cached(b.id));
  EXPECT_FALSE(manager.create_embed_cell(a.id, std::nullopt, std::nullopt).ok());
}

using AppDataTest = BackendTest;

TEST_F(AppDataTest, TextThatIsNotJsonIsStoredAsAString) {
  // A random key keeps this test apart from other data on the same server.
  std::string key = "test-" + Uuid::generate_v4().to_string();
  ASSERT_TRUE(manager.save_app_data(key, "hello").ok());
  // The text comes back as JSON, so hello has gained its quotes.
  EXPECT_EQ(manager.load_app_data(key).value(), std::optional<std::string>("\"hello\""));
  ASSERT_TRUE(manager.save_app_data(key, "42").ok());
  // 42 is valid JSON by itself and is stored as a number, not as a string.
  EXPECT_EQ(*other.get_app_data(key).value(), api::Json(42));
  ASSERT_TRUE(manager.delete_app_data(key).ok());
  // A missing key is a success without a value; a manager without a client, below, gives an error.
  EXPECT_EQ(manager.load_app_data(key).value(), std::nullopt);
  CellManager without_client;
  EXPECT_EQ(without_client.load_app_data(key).error(), "API client not available");
}

TEST_F(AppDataTest, FocusWindowRootsMigrateTheOldFormAndSaveTheNewOne) {
  Uuid a = Uuid::generate_v4(), b = Uuid::generate_v4(), c = Uuid::generate_v4();
  auto stored = [&](const std::string& text) {
    ASSERT_TRUE(other.save_app_data("focus_window_config", api::Json::parse(text)).ok());
  };
  stored(R"({"root_ids":[")" + a.to_string() + R"(",")" + b.to_string() + R"("]})");
  auto paths = manager.load_focus_window_root_paths();
  ASSERT_TRUE(paths.ok());
  // Each root of the old form becomes a path with one element.
  EXPECT_THAT(*paths, ElementsAre(ElementsAre(a), ElementsAre(b)));
  ASSERT_TRUE(manager.save_focus_window_root_paths(*paths).ok());
  EXPECT_EQ(other.get_app_data("focus_window_config").value()->dump(),
            R"({"root_paths":[[")" + a.to_string() + R"("],[")" + b.to_string() + R"("]]})");

  stored(R"({"root_paths":[[")" + a.to_string() + R"(",")" + c.to_string() +
         R"("]],"root_ids":[")" + b.to_string() + R"("]})");
  // With both forms present the paths win, and b from the old list is ignored.
  EXPECT_THAT(manager.load_focus_window_root_paths().value(), ElementsAre(ElementsAre(a, c)));

  {
    // The capture lives for this block only, so the count below covers a single load.
    LogCapture log(manager_log());
    stored(R"({"root_paths":[],"root_ids":[]})");
    EXPECT_THAT(manager.load_focus_window_root_paths().value(), IsEmpty());
    // An empty path list does not count as the new form: the old list is still looked at, here
    // with 0 entries.
    EXPECT_EQ(log.lines_starting("debug Migrated 0 legacy root IDs").size(), 1u);
  }
  // Both are valid JSON of the wrong shape. Loading still succeeds, with no roots and one warning.
  for (const char* bad : {R"({"root_paths":null})", R"("just text")"}) {
    LogCapture log(manager_log());
    stored(bad);
    EXPECT_THAT(manager.load_focus_window_root_paths().value(), IsEmpty()) << bad;
    EXPECT_EQ(log.lines_starting("warning Failed to parse focus window config JSON").size(), 1u)
        << bad;
  }

  ASSERT_TRUE(manager.save_focus_window_root_paths({}).ok());
  EXPECT_EQ(other.get_app_data("focus_window_config").value()->dump(), R"({"root_paths":[]})");
}

TEST(FocusWindowConfig, ArrayFormAndErrors) {
  Uuid a = Uuid::generate_v4();
  auto config = FocusWindowConfig::from_json("[[], [\"" + a.to_string() + "\"]]");
  ASSERT_TRUE(config.ok());
  // Empty paths are dropped: of the two in the array, the one holding a remains.
  EXPECT_THAT(config->get_root_paths(), ElementsAre(ElementsAre(a)));
  // When dropping empty paths leaves nothing, the array is an error. A repeated key and text after
  // the closing brace are refused as well.
  EXPECT_FALSE(FocusWindowConfig::from_json("[[]]").ok());
  EXPECT_FALSE(FocusWindowConfig::from_json(R"({"root_paths":[],"root_paths":[]})").ok());
  EXPECT_FALSE(FocusWindowConfig::from_json(R"({} x)").ok());
}

}  // namespace
}  // namespace ulvane::backend
