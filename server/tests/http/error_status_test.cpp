// A failed store call answers with the status of its error's kind, in the same failure envelope
// whatever the status.

#include <functional>

#include <sqlite3.h>

#include "server/tests/http/api_fixture.hpp"

namespace {

using namespace ulv_test;
using json = nlohmann::ordered_json;

// No cell or folder is created with this id, so looking it up fails.
const std::string kGhost = "5e0c9f8a-3b2d-4c1e-9f8a-7b6c5d4e3f20";

// The requests run inside the loop, in table order, against the same store. Since a refused call
// changes nothing, the links made here hold for the cases that follow: child under root, root on
// page and not on other.
TEST_F(ApiTest, StoreFailuresAnswerTheStatusOfTheirKind) {
  auto root = create("root");
  auto child = create("child", root);
  auto page = parse(send("POST", "/api/v1/pages", R"({"title":"Inbox"})"))["data"].get<std::string>();
  auto other = parse(send("POST", "/api/v1/pages", R"({"title":"Other"})"))["data"].get<std::string>();
  // Puts root on one page, which is what makes adding it to the other a conflict.
  ASSERT_EQ(send("POST", "/api/v1/pages/" + page + "/roots", json{{"root_cell_id", root}}.dump())
                .status,
            201u);

  struct Case {
    const char* name;
    std::function<HttpResult()> request;
    unsigned status;
    // Compared as a prefix, so a case can leave out the part of the message it does not fix.
    std::string error_start;
  };
  // A missing target is not one kind: an unknown parent cell gives 404, an unknown folder 400.
  const Case cases[] = {
      {"not found: a move under a parent that does not exist",
       [&] { return send("PATCH", "/api/v1/cells/" + child + "/move", json{{"parent_id", kGhost}}.dump()); },
       404, "Failed to move cell: Cannot move cell " + child + ": parent " + kGhost + " not found"},
      {"invalid: a root converted to an embed",
       [&] { return send("POST", "/api/v1/cells/" + root + "/convert-to-embed", ""); },
       400, "Failed to convert to embed: Cannot convert root cell to embed"},
      {"invalid: a page moved into a folder that does not exist",
       [&] { return send("PATCH", "/api/v1/pages/" + page + "/move", json{{"folder_id", kGhost}}.dump()); },
       400, "Failed to move page: "},
      {"conflict: a move under the cell's own child",
       [&] { return send("PATCH", "/api/v1/cells/" + root + "/move", json{{"parent_id", child}}.dump()); },
       409, "Failed to move cell: Cannot move cell " + root + " under " + child + " — would create a cycle"},
      {"conflict: a root of one page added to another",
       [&] { return send("POST", "/api/v1/pages/" + other + "/roots", json{{"root_cell_id", root}}.dump()); },
       409, "Failed to add page root: "},
      {"other: a query that does not parse",
       [&] { return send("POST", "/api/v1/query/execute", R"({"sql":"SELEC nonsense"})"); },
       500, "Failed to execute query: "},
      {"unavailable: a write while another program holds the database",
       [&] {
         sqlite3* db = nullptr;
         EXPECT_EQ(sqlite3_open(server.db_path.c_str(), &db), SQLITE_OK);
         // Holds the write lock from this moment, so the server's create between here and ROLLBACK
         // cannot get it. EXPECT is used because ASSERT returns without a value, which a lambda
         // with a result does not allow.
         EXPECT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
         auto answer = send("POST", "/api/v1/cells", R"({"content":"blocked"})");
         sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
         sqlite3_close(db);
         return answer;
       },
       503, "Failed to create cell: database is locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = c.request();
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(answer.header("content-type"), "application/json");
    auto body = parse(answer);
    // Exactly two keys, success and error: a failure carries no data field.
    ASSERT_EQ(body.size(), 2u) << answer.body;
    EXPECT_EQ(body.begin().key(), "success");
    EXPECT_EQ(body["success"], false);
    EXPECT_EQ(body["error"].get<std::string>().rfind(c.error_start, 0), 0u) << answer.body;
  }
  // Nothing the refused calls touched has changed.
  EXPECT_EQ(parse(get("/api/v1/cells/" + child))["data"]["parent_id"], root);
  // The refused add left no root on the other page.
  EXPECT_EQ(parse(get("/api/v1/pages/" + other + "/roots"))["data"]["count"], 0);
}

}  // namespace
