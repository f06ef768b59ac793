/*
 * Checks the JSON text of search hits, pages and folders. The two groups treat missing values
 * differently: a hit leaves the member out, while pages and folders write null. Breadcrumbs get
 * their own test because both the setter and the writer treat an empty list as absent. Timestamps
 * are built from civil time so that the expected fraction digits can be read off the input.
 */
#include "server/src/types/search.hpp"

#include <gtest/gtest.h>

#include "server/src/types/codec.hpp"

namespace ulv_server::types {
namespace {

constexpr const char* kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kB = "11111111-2222-4333-8444-555555555555";

TEST(SearchResultItem, LeavesOutMissingMembers) {
  // The three empty initialisers are the optional breadcrumb, updated_at and task_status; none may
  // appear in the output.
  SearchResultItem hit{kA, "a \"b\"", "markdown", {}, {}, {}};
  EXPECT_EQ(to_json_text(hit),
            std::string(R"({"id":")") + kA + R"(","content":"a \"b\"","cell_type":"markdown"})");

  hit.updated_at = "2024-05-01T10:00:00+00:00";
  hit.task_status = "todo";
  // Set last but written before updated_at, because the order of members is fixed by the writer
  // and not by assignment.
  hit.set_breadcrumb({{kB, "parent"}});
  EXPECT_EQ(to_json_text(hit), std::string(R"({"id":")") + kA +
                                   R"(","content":"a \"b\"","cell_type":"markdown",)"
                                   R"("breadcrumb":[{"id":")" +
                                   kB +
                                   R"(","content":"parent"}],)"
                                   R"("updated_at":"2024-05-01T10:00:00+00:00",)"
                                   R"("task_status":"todo"})");
}

TEST(SearchResultItem, SetBreadcrumbReplacesAndEmptyRemoves) {
  SearchResultItem hit{kA, "x", "text", {}, {}, {}};
  hit.set_breadcrumb({});
  EXPECT_FALSE(hit.breadcrumb);
  EXPECT_EQ(to_json_text(hit).find("breadcrumb"), std::string::npos);

  // The second call must replace the first list, not append to it, so only one item is left.
  hit.set_breadcrumb({{kB, "one"}, {kA, "two"}});
  hit.set_breadcrumb({{kA, "only"}});
  ASSERT_TRUE(hit.breadcrumb);
  EXPECT_EQ(*hit.breadcrumb, (std::vector<BreadcrumbItem>{{kA, "only"}}));

  hit.set_breadcrumb({});
  EXPECT_FALSE(hit.breadcrumb);
  // Even a breadcrumb set to empty directly is not written.
  hit.breadcrumb = std::vector<BreadcrumbItem>{};
  EXPECT_EQ(to_json_text(hit).find("breadcrumb"), std::string::npos);
}

TEST(PageAndFolder, AllSevenMembersWithZTimes) {
  PageRecord page;
  page.id = *base::Uuid::parse(kA);
  page.title = "Inbox";
  page.created_at = base::Timestamp::from_civil(2025, 3, 4, 5, 6, 7);
  // The last argument is in nanoseconds: 1'000 is one microsecond and prints as .000001, while the
  // zero fraction above prints no decimals.
  page.updated_at = base::Timestamp::from_civil(2025, 3, 4, 5, 6, 7, 1'000);
  EXPECT_EQ(to_json_text(page),
            std::string(R"({"id":")") + kA +
                R"(","title":"Inbox","folder_id":null,"previous_sibling_id":null,)"
                R"("created_at":"2025-03-04T05:06:07Z","updated_at":"2025-03-04T05:06:07.000001Z",)"
                R"("deleted_at":null})");

  FolderRecord folder;
  folder.id = *base::Uuid::parse(kB);
  folder.name = "Work";
  folder.parent_id = *base::Uuid::parse(kA);
  // Fractions print in three, six or nine digits, whichever is the shortest that loses nothing:
  // 250'000'000 gives .250, and the single nanosecond below needs all nine.
  folder.created_at = base::Timestamp::from_civil(2025, 3, 4, 5, 6, 7, 250'000'000);
  folder.updated_at = base::Timestamp::from_civil(2025, 3, 4, 5, 6, 7, 1);
  folder.deleted_at = base::Timestamp::from_civil(2025, 3, 5, 0, 0, 0);
  EXPECT_EQ(
      to_json_text(folder),
      std::string(R"({"id":")") + kB + R"(","name":"Work","parent_id":")" + kA +
          R"(","previous_sibling_id":null,"created_at":"2025-03-04T05:06:07.250Z",)"
          R"("updated_at":"2025-03-04T05:06:07.000000001Z","deleted_at":"2025-03-05T00:00:00Z"})");
  // An empty list must be written as [] and not as null.
  EXPECT_EQ(to_json_text(std::vector<FolderRecord>{}), "[]");
  EXPECT_EQ(to_json_text(std::vector<PageRecord>{page, page}),
            "[" + to_json_text(page) + "," + to_json_text(page) + "]");
}

}  // namespace
}  // namespace ulv_server::types
