// Loading, refetch, query runs and saves of the cell manager, against the real server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/backend/log.hpp"
#include "src/backend/query_content.hpp"
#include "src/backend/search_result.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/backend/server_fixture.hpp"

namespace ulvane::backend {
namespace {

using api::testing::LogCapture;
using testing::BackendTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class CacheTest : public BackendTest {
 protected:
  // Takes the type and target as given, so tests can also build records the manager has to refuse,
  // such as a reference to a query.
  Uuid put_typed(CellType type, std::string content, std::optional<Uuid> ref_id,
                 std::optional<Uuid> parent = std::nullopt) {
    CellRecord cell;
    cell.id = Uuid::generate_v4();
    cell.type = type;
    cell.content = std::move(content);
    cell.ref_id = ref_id;
    cell.parent_id = parent;
    put_record(cell);
    return cell.id;
  }
  Uuid put_query(const std::string& sql) {
    return put_typed(CellType::query(), *QueryCellContent{"Q", sql, std::nullopt}.to_json_string(),
                     std::nullopt);
  }
  // Two ids a and b give: SELECT id FROM cells WHERE id IN ('a','b'). There is no ORDER BY, so
  // tests using it compare results in any order or against an earlier run.
  static std::string in_list(const std::vector<Uuid>& ids) {
    std::string sql = "SELECT id FROM cells WHERE id IN (";
    for (std::size_t i = 0; i < ids.size(); ++i) sql += (i ? ",'" : "'") + ids[i].to_string() + "'";
    return sql + ")";
  }
};

TEST_F(CacheTest, LoadsChildIdsAndNextSiblingsLazily) {
  auto ids = family(3);
  auto parent = manager.get_cell(ids[0]);
  ASSERT_TRUE(parent);
  EXPECT_THAT((*parent)->lock()->get_children(), ElementsAre(ids[1], ids[2], ids[3]));
  // Reading the child ids has not loaded the children: only the parent is cached.
  EXPECT_EQ(manager.cache_size(), 1u);
  EXPECT_EQ((*manager.get_cell(ids[1]))->lock()->next_sibling_id, ids[2]);
  EXPECT_EQ((*manager.get_cell(ids[3]))->lock()->next_sibling_id, std::nullopt);
  // The same node every time.
  EXPECT_EQ(manager.get_cell(ids[0])->get(), parent->get());
}

// A failed load must leave no trace in the cache, or a cell created later by another client would
// stay missing.
TEST_F(CacheTest, UnknownCellIsNoneAndFailuresAreNotCached) {
  LogCapture log(manager_log());
  Uuid id = Uuid::generate_v4();
  EXPECT_FALSE(manager.get_cell(id));
  auto errors = log.lines_starting("error Failed to load cell " + id.to_string());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("节点不存在"));
  // The log line names the source file that asked for the cell, which here is this test.
  EXPECT_THAT(errors[0], HasSubstr("cache_test.cpp"));
  put_record([&] {
    CellRecord r;
    r.id = id;
    r.content = "now here";
    return r;
  }());
  ASSERT_TRUE(manager.get_cell(id));
}

TEST_F(CacheTest, ReferencesLoadTheirTargetAndRefuseNonContentTargetsAndCycles) {
  Uuid target = put("target");
  Uuid ref = put_typed(CellType::ref(), "", target);
  auto node = manager.get_cell(ref);
  ASSERT_TRUE(node);
  EXPECT_EQ((*node)->lock()->content(), "target");
  // Loading the reference also cached its target, and both lead to the same node, so a change to
  // the target shows through the reference.
  EXPECT_EQ((*node)->lock()->target().get(), manager.cached(target)->get());

  // A cycle of references written by another client.
  CellRecord a, b;
  // Both ids are needed before either record can point at the other.
  a.id = Uuid::generate_v4();
  b.id = Uuid::generate_v4();
  a.type = b.type = CellType::ref();
  a.ref_id = b.id;
  b.ref_id = a.id;
  put_record(a);
  put_record(b);
  CellRecord self;
  self.id = Uuid::generate_v4();
  self.type = CellType::embed();
  self.ref_id = self.id;
  put_record(self);
  {
    LogCapture log(manager_log());
    EXPECT_FALSE(manager.get_cell(a.id));
    EXPECT_FALSE(manager.get_cell(self.id));
    // One warning for each of the two loads: the pair of references and the embed that targets
    // itself.
    EXPECT_EQ(log.lines_starting("warning Detected circular reference").size(), 2u);
    EXPECT_EQ(log.lines_starting("error Failed to load cell " + a.id.to_string() +
                                 " from database: Detected circular reference")
                  .size(),
              1u);
  }

  Uuid query = put_query("SELECT id FROM cells WHERE 0");
  Uuid embed = put_typed(CellType::embed(), "", target);
  // The server resolves embed targets when it saves; an embed of an embed needs another writer.
  Uuid embed_of_embed = put_typed(CellType::embed(), "", target);
  // Written straight to the database, since a save through the server would replace the embed
  // target with the cell behind it.
  testing::write_database("UPDATE cells SET ref_id = '" + embed.to_string() + "' WHERE id = '" +
                          embed_of_embed.to_string() + "'");
  for (const Uuid& bad : {put_typed(CellType::ref(), "", query), embed_of_embed}) {
    // A new capture for each bad cell, so the count of one covers that cell alone.
    LogCapture log(manager_log());
    EXPECT_FALSE(manager.get_cell(bad));
    EXPECT_EQ(log.lines_starting("error Failed to load cell " + bad.to_string() +
                                 " from database: 目标节点不是普通节点")
                  .size(),
              1u);
    EXPECT_FALSE(manager.cached(bad));
  }
}

TEST_F(CacheTest, RefetchUpdatesInPlaceLoadsOrDrops) {
  auto ids = family(1);
  Uuid target = put("target");
  Uuid ref = put_typed(CellType::ref(), "", target);
  auto parent = manager.get_cell(ids[0]);
  auto ref_node = manager.get_cell(ref);
  ASSERT_TRUE(parent && ref_node);

  // Placed under the parent after its first child, which fixes the order expected after the
  // refetch.
  Uuid added = put("added", ids[0], ids[1]);
  CellRecord changed = server_record(ids[0]);
  changed.content = "new text";
  changed.tags = {"t"};
  put_record(changed);
  // The refetch fills the existing node and does not replace it, so code already holding the
  // pointer sees the new text, tags and children.
  EXPECT_EQ(manager.refetch_cell(ids[0])->get(), parent->get());
  EXPECT_EQ((*parent)->lock()->content(), "new text");
  EXPECT_THAT((*parent)->lock()->tags(), ElementsAre("t"));
  EXPECT_THAT((*parent)->lock()->get_children(), ElementsAre(ids[1], added));

  CellRecord ref_record = server_record(ref);
  ref_record.tags = {"ref tag"};
  put_record(ref_record);
  manager.refetch_cell(ref);
  EXPECT_THAT((*ref_node)->lock()->tags(), ElementsAre("ref tag"));
  // The tags belong to the reference itself, while its content still comes from the target.
  EXPECT_EQ((*ref_node)->lock()->content(), "target");

  EXPECT_FALSE(manager.cached(added));
  // Refetching a cell that is not cached loads it; once the server no longer has it, the same call
  // returns none and drops the cached node.
  EXPECT_TRUE(manager.refetch_cell(added));
  EXPECT_TRUE(manager.cached(added));
  ASSERT_TRUE(other.delete_cell_recursive(added).ok());
  EXPECT_FALSE(manager.refetch_cell(added));
  EXPECT_FALSE(manager.cached(added));
}

TEST_F(CacheTest, QueryDropsResultsInsideOtherResultsAndKeepsRepeats) {
  auto ids = family(1);
  Uuid lone = put("lone");
  Uuid query = put_query(in_list({ids[0], ids[1], lone}));
  auto node = manager.get_cell(query);
  ASSERT_TRUE(node);
  auto children = (*node)->lock()->get_children();
  // ids[1] is a child of ids[0], which is also a result, so it is left out and two of the three
  // remain.
  EXPECT_EQ(children.size(), 2u);
  EXPECT_THAT(children, ::testing::UnorderedElementsAre(ids[0], lone));

  // UNION ALL keeps equal rows where UNION would merge them, so the query really returns the same
  // id twice.
  std::string twice =
      "SELECT '" + lone.to_string() + "' AS id UNION ALL SELECT '" + lone.to_string() + "'";
  CellRecord record = server_record(query);
  record.content = *QueryCellContent{"Q", twice, std::nullopt}.to_json_string();
  put_record(record);
  // The refetch picks up the new SQL, and the children read next are the results of that query.
  manager.refetch_cell(query);
  EXPECT_THAT((*node)->lock()->get_children(), ElementsAre(lone, lone));
}

// The query lists itself among its results. If those results counted as its children when nesting
// is filtered, a would lie inside the query and vanish from the second run on. Repeating the run
// shows that the outcome does not depend on results already held.
TEST_F(CacheTest, QueryThatFindsItselfGivesTheSameResultsEveryRun) {
  Uuid a = put("a");
  CellRecord query;
  query.id = Uuid::generate_v4();
  query.type = CellType::query();
  query.content = *QueryCellContent{"Q", in_list({a, query.id}), std::nullopt}.to_json_string();
  put_record(query);
  auto node = manager.get_cell(query.id);
  ASSERT_TRUE(node);
  auto first = (*node)->lock()->get_children();
  EXPECT_THAT(first, ::testing::UnorderedElementsAre(a, query.id));
  for (int run = 0; run < 3; ++run) {
    auto again = manager.execute_query_cell(query.id);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, first);
  }
}

TEST_F(CacheTest, QueryErrors) {
  Uuid plain = put("plain");
  EXPECT_EQ(manager.execute_query_cell(plain).error(),
            "Cell " + plain.to_string() + " is not a Query cell");
  Uuid missing = Uuid::generate_v4();
  EXPECT_EQ(manager.execute_query_cell(missing).error(),
            "Cell " + missing.to_string() + " not found");
  Uuid broken = put_typed(CellType::query(), "{not json", std::nullopt);
  // Content that is not valid JSON does not stop the cell from loading; the parse error appears
  // when the query is run.
  ASSERT_TRUE(manager.get_cell(broken));
  EXPECT_THAT(manager.execute_query_cell(broken).error(),
              ::testing::StartsWith("Failed to parse QueryCellContent JSON: "));
}

TEST_F(CacheTest, SavesMarkReadAndEmptySaveNeedsNoClient) {
  // Built without an API client. An empty save succeeds because there is nothing to send, while a
  // single record already needs the client.
  CellManager without_client;
  EXPECT_TRUE(without_client.save_records({}).ok());
  CellRecord record;
  record.id = Uuid::generate_v4();
  EXPECT_EQ(without_client.save_records({record}).error(),
            "API client not available - server may be running");
  // The failed save has not put its record in the cache.
  EXPECT_FALSE(without_client.get_cell(record.id));
}

TEST_F(CacheTest, RecordOfEveryKind) {
  Uuid target = put("target");
  Uuid ref = put_typed(CellType::ref(), "", target);
  Uuid embed = put_typed(CellType::embed(), "", target);
  auto ref_record = cell_to_record(*(*manager.get_cell(ref))->lock());
  EXPECT_EQ(ref_record.ref_id, target);
  // The record keeps the reference's own empty content, although the loaded node shows the text of
  // its target. Saving the shown text would copy the target into the reference.
  EXPECT_EQ(ref_record.content, "");
  EXPECT_EQ(ref_record.type, CellType::ref());
  auto embed_record = cell_to_record(*(*manager.get_cell(embed))->lock());
  EXPECT_EQ(embed_record.ref_id, target);
  EXPECT_EQ(embed_record.properties, Properties{});
  EXPECT_THAT(embed_record.tags, IsEmpty());
}

TEST(BreadcrumbDisplay, LimitsItemsAndCharacters) {
  api::SearchResultItem item;
  // Without a breadcrumb the result is an empty string.
  EXPECT_EQ(breadcrumb_display(item, 3, 15), "");
  item.breadcrumb = std::vector<api::BreadcrumbItem>{{Uuid::generate_v4(), "  one  "},
                                                     {Uuid::generate_v4(), "twenty characters!!!"},
                                                     {Uuid::generate_v4(), "三"},
                                                     {Uuid::generate_v4(), "four"}};
  // Three items of at most 15 characters: the first is trimmed, the second keeps 13 characters
  // plus two dots, and the closing dots stand for the fourth item left out.
  EXPECT_EQ(breadcrumb_display(item, 3, 15), "one > twenty charac.. > 三...");
  // With a limit of one, longer names shrink to the two dots alone. The Chinese name is one
  // character in several bytes and stays whole, so the limit counts characters, not bytes.
  EXPECT_EQ(breadcrumb_display(item, 4, 1), ".. > .. > 三 > ..");
  item.breadcrumb->resize(1);
  EXPECT_EQ(breadcrumb_display(item, 3, 15), "one");
}

}  // namespace
}  // namespace ulvane::backend
