/*
 * Checks the exact JSON text of API replies: the success or error envelope first, then the records
 * that travel inside it. Comparisons are on whole strings, so member order, explicit nulls and
 * omitted members are all part of what is tested. Nested records are serialised on their own and
 * spliced into the expected text, which keeps these tests about the wrapping and the counts.
 */
#include "server/src/types/response.hpp"

#include <gtest/gtest.h>

#include "server/src/types/codec.hpp"

namespace ulv_server::types {
namespace {

// Dereferences the parse result without a check, so pass only valid UUID text.
base::Uuid id(const char* text) {
  return *base::Uuid::parse(text);
}
constexpr const char* kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kB = "11111111-2222-4333-8444-555555555555";

TEST(ApiResponse, EnvelopeShapes) {
  // A success with nothing to report still writes data as null, whereas an error writes no data
  // member at all.
  EXPECT_EQ(to_json_text(ApiResponse<Unit>::success(Unit{})), R"({"success":true,"data":null})");
  EXPECT_EQ(to_json_text(ApiResponse<CellRecord>::error("Failed to get cell: \"x\"\n")),
            R"({"success":false,"error":"Failed to get cell: \"x\"\n"})");
  EXPECT_EQ(to_json_text(ApiResponse<base::Uuid>::success(id(kA))),
            std::string(R"({"success":true,"data":")") + kA + "\"}");

  // Raw JSON is placed in the envelope as it stands; quoting it as a string would break the
  // expected text.
  EXPECT_EQ(to_json_text(ApiResponse<RawJson>::success(RawJson{R"({"count":3})"})),
            R"({"success":true,"data":{"count":3}})");
  // The ordered type keeps insertion order, so b stays ahead of a.
  EXPECT_EQ(to_json_text(ApiResponse<nlohmann::ordered_json>::success({{"b", 1}, {"a", 2}})),
            R"({"success":true,"data":{"b":1,"a":2}})");

  auto reply = into_response(201, ApiResponse<Unit>::success(Unit{}));
  EXPECT_EQ(reply.status, 201u);
  EXPECT_EQ(reply.content_type, "application/json");
  EXPECT_EQ(reply.body, R"({"success":true,"data":null})");
  // The status passed in is independent of the envelope, and the payload type leaves no trace in
  // an error body.
  auto failure = into_response(404, ApiResponse<TreeResponse>::error("Cell not found"));
  EXPECT_EQ(failure.status, 404u);
  EXPECT_EQ(failure.body, R"({"success":false,"error":"Cell not found"})");
}

TEST(ApiResponse, ReplyRecordsWriteTheirMembersInOrder) {
  EXPECT_EQ(to_json_text(DeleteRecursiveResponse{id(kA), {}}),
            std::string(R"({"deleted_id":")") + kA + R"(","affected_ids":[],"count":0})");
  // No count is passed in: it is derived from affected_ids, so two ids give 2 and the empty list
  // above gives 0.
  EXPECT_EQ(to_json_text(DeleteRecursiveResponse{id(kA), {id(kB), id(kA)}}),
            std::string(R"({"deleted_id":")") + kA + R"(","affected_ids":[")" + kB + R"(",")" + kA +
                R"("],"count":2})");
  EXPECT_EQ(to_json_text(ConvertCellResponse{id(kA), id(kB), {id(kB)}}),
            std::string(R"({"original_id":")") + kA + R"(","new_cell_id":")" + kB +
                R"(","affected_ids":[")" + kB + R"("]})");
  EXPECT_EQ(to_json_text(MoveResponse{id(kA), {}}),
            std::string(R"({"moved_id":")") + kA + R"(","affected_ids":[]})");
  EXPECT_EQ(to_json_text(DeleteResponse{true}), R"({"deleted":true})");
  EXPECT_EQ(to_json_text(DeleteResponse{false}), R"({"deleted":false})");

  // The stored value is embedded as JSON of whatever type, with its member order kept and null
  // written out.
  for (const char* value :
       {"null", "[1,\"a\"]", R"({"z":{"b":1,"a":[]},"a":null})", "\"s\"", "-3", "true"}) {
    AppDataResponse r{"focus_window_config", *base::parse_json(value)};
    EXPECT_EQ(to_json_text(r),
              std::string(R"({"key":"focus_window_config","value":)") + value + "}");
  }
}

TEST(ApiResponse, TreesCountTheirCells) {
  CellRecord root;
  root.id = id(kA);
  CellRecord child;
  child.id = id(kB);
  child.parent_id = id(kA);
  // Only the root id and the cells are given; the count of 2 comes from the list and includes the
  // root itself.
  TreeResponse tree{id(kA), {root, child}};
  const std::string tree_json = to_json_text(tree);
  EXPECT_EQ(tree_json, std::string(R"({"root_id":")") + kA + R"(","cells":[)" + to_json_text(root) +
                           "," + to_json_text(child) + R"(],"count":2})");
  EXPECT_EQ(to_json_text(PageTreeResponse{id(kB), {}}),
            std::string(R"({"page_id":")") + kB + R"(","roots":[],"total_count":0})");
  TreeResponse single{id(kB), {child}};
  // The total adds up the cells of each tree, 2 + 1 = 3. The child is in both trees and is counted
  // twice, so no duplicates are removed.
  EXPECT_EQ(to_json_text(PageTreeResponse{id(kB), {tree, single}}),
            std::string(R"({"page_id":")") + kB + R"(","roots":[)" + tree_json + "," +
                to_json_text(single) + R"(],"total_count":3})");
}

TEST(ApiResponse, RecentCells) {
  SearchResultItem hit{kA, "text", "markdown", std::nullopt, std::nullopt, "todo"};
  EXPECT_EQ(to_json_text(RecentCellsResponse{{hit, hit}}),
            std::string(R"({"results":[)") + to_json_text(hit) + "," + to_json_text(hit) +
                R"(],"count":2})");
  // An empty result still writes both members, so a client can read them without testing for
  // presence.
  EXPECT_EQ(to_json_text(RecentCellsResponse{}), R"({"results":[],"count":0})");
}

}  // namespace
}  // namespace ulv_server::types
