// Pages, folders, page roots and trees, unread marks, application data and blobs.

#include <sqlite3.h>

#include <fmt/format.h>

#include "server/tests/http/api_fixture.hpp"

namespace {

using namespace ulv_test;
using json = nlohmann::ordered_json;

TEST_F(ApiTest, PagesFoldersRootsAndTrees) {
  EXPECT_EQ(get("/api/v1/pages").body, R"({"success":true,"data":{"pages":[],"count":0}})");
  auto created = send("POST", "/api/v1/pages", R"({"title":"Inbox"})");
  EXPECT_EQ(created.status, 201u);
  auto page = parse(created)["data"].get<std::string>();
  // The parent id belongs to no folder made in this test, yet the folder is expected to be
  // created.
  EXPECT_EQ(send("POST", "/api/v1/folders", R"({"name":"F","parent_id":"5e0c9f8a-3b2d-4c1e-9f8a-7b6c5d4e3f20"})").status, 201u);
  EXPECT_EQ(send("PATCH", "/api/v1/pages/" + page, R"({"title":"Renamed"})").body, R"({"success":true,"data":null})");
  EXPECT_EQ(parse(get("/api/v1/pages"))["data"]["pages"][0]["title"], "Renamed");
  // Unlike the folder's parent above, a target folder that does not exist is refused when a page
  // is moved.
  auto bad_move = send("PATCH", "/api/v1/pages/" + page + "/move", R"({"folder_id":"5e0c9f8a-3b2d-4c1e-9f8a-7b6c5d4e3f21"})");
  EXPECT_EQ(bad_move.status, 400u);
  // Only the start of the message is fixed; the reason after the colon may vary.
  EXPECT_EQ(parse(bad_move)["error"].get<std::string>().rfind("Failed to move page: ", 0), 0u);

  EXPECT_EQ(get("/api/v1/pages/" + page + "/tree?format=text").body, "(page has no root cells)\n");
  auto r1 = create("one");
  auto r2 = create("two");
  auto r3 = create("three");
  // Three roots are added so that taking out the middle one shows that the others keep their
  // order.
  for (const auto& r : {r1, r2, r3}) {
    auto added = send("POST", "/api/v1/pages/" + page + "/roots", json{{"root_cell_id", r}}.dump());
    EXPECT_EQ(added.status, 201u);
    EXPECT_EQ(added.body, R"({"success":true,"data":null})");
  }
  EXPECT_EQ(del("/api/v1/pages/" + page + "/roots/" + r2).body, R"({"success":true,"data":true})");
  // Removing a root that is already gone is still a success; only the data tells that nothing was
  // removed.
  EXPECT_EQ(del("/api/v1/pages/" + page + "/roots/" + r2).body, R"({"success":true,"data":false})");
  // Doubled braces are fmt's escape for literal ones, so only the three single pairs are filled
  // in.
  EXPECT_EQ(get("/api/v1/pages/" + page + "/roots").body,
            fmt::format(R"({{"success":true,"data":{{"page_id":"{}","roots":["{}","{}"],"count":2}}}})", page, r1, r3));
  auto tree = parse(get("/api/v1/pages/" + page + "/tree"))["data"];
  // The two remaining roots have no children, so the total equals the number of roots.
  EXPECT_EQ(tree["total_count"], 2);
  EXPECT_EQ(tree["roots"][1]["root_id"], r3);
  std::string bar(40, '=');
  EXPECT_EQ(get("/api/v1/pages/" + page + "/tree?format=text").body, bar + "\none\n\n" + bar + "\nthree\n\n");

  auto unread = parse(get("/api/v1/pages/unread-counts"))["data"];
  EXPECT_EQ(unread["counts"][0]["page_id"], page);
  // The count is 2 and not 3, because the cell taken off the page no longer counts for it.
  EXPECT_EQ(unread["counts"][0]["unread"], 2);
  EXPECT_EQ(send("POST", "/api/v1/pages/" + page + "/read", "").body, R"({"success":true,"data":null})");
  EXPECT_EQ(parse(get("/api/v1/pages/" + page + "/unread-cells"))["data"]["count"], 0);
  // A page with nothing unread drops out of the list instead of appearing with a zero.
  EXPECT_EQ(get("/api/v1/pages/unread-counts").body, R"({"success":true,"data":{"counts":[],"count":0}})");

  // r1 is still a root of the page, so adding it again is a conflict.
  auto twice = send("POST", "/api/v1/pages/" + page + "/roots", json{{"root_cell_id", r1}}.dump());
  EXPECT_EQ(twice.status, 409u);
  // The page still has two roots here, and they do not prevent its deletion.
  EXPECT_EQ(del("/api/v1/pages/" + page).body, R"({"success":true,"data":null})");
  EXPECT_EQ(get("/api/v1/pages").body, R"({"success":true,"data":{"pages":[],"count":0}})");
}

TEST_F(ApiTest, ApplicationDataRoundTripsAndAnnouncesSavesOnly) {
  EventStreamClient events(server.port);
  // The greeting is taken off first, so the next message read is the one for the first save.
  events.next();
  auto missing = get("/api/v1/app-data/focus_window_config");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, R"({"success":false,"error":"App data 'focus_window_config' not found"})");

  // The value is sent with spaces and with "z" before "a". The answer drops the spaces but must
  // keep the order of the keys.
  auto saved = send("PUT", "/api/v1/app-data/focus_window_config", R"({"value": {"z": 1, "a": [true, null]}})");
  EXPECT_EQ(saved.body, R"({"success":true,"data":{"key":"focus_window_config","value":{"z":1,"a":[true,null]}}})");
  // The event names the key only, so a client that wants the new value has to fetch it.
  EXPECT_EQ(without_time(*events.next()), "event: app_data_change\ndata: {\"key\":\"focus_window_config\"}\n\n");
  EXPECT_EQ(get("/api/v1/app-data/focus_window_config").body, saved.body);

  send("PUT", "/api/v1/app-data/k", R"({"value":null})");
  // The event of this save is consumed here, so that the last check sees only what the deletes and
  // the refused save would announce.
  events.next();
  // A stored null is a value of its own: it is returned as data, not reported as not found.
  EXPECT_EQ(get("/api/v1/app-data/k").body, R"({"success":true,"data":{"key":"k","value":null}})");
  EXPECT_EQ(del("/api/v1/app-data/k").body, R"({"success":true,"data":{"deleted":true}})");
  EXPECT_EQ(del("/api/v1/app-data/k").body, R"({"success":true,"data":{"deleted":false}})");
  // Leaving the value out is refused, although an explicit null was accepted above.
  EXPECT_EQ(send("PUT", "/api/v1/app-data/k", "{}").status, 422u);
  EXPECT_EQ(events.next(std::chrono::milliseconds(300)), std::nullopt);
}

// Integers beyond 64 bits come back with their own digits, not as doubles.
TEST_F(ApiTest, ApplicationDataKeepsLargeIntegers) {
  // "big", "low" and the list entry, which is 2 to the power 65, fit no 64-bit integer. "max" is
  // the largest unsigned one, and "f" shows that ordinary fractions still pass.
  const std::string value =
      R"({"big":123456789012345678901234567890,"low":-98765432109876543210,"max":18446744073709551615,"f":1.5,"list":[36893488147419103232]})";
  auto saved = send("PUT", "/api/v1/app-data/numbers", R"({"value":)" + value + "}");
  const std::string expected = R"({"success":true,"data":{"key":"numbers","value":)" + value + "}}";
  // The bodies are compared as raw text. Parsing them here would turn the large integers into
  // doubles and hide lost digits.
  EXPECT_EQ(saved.body, expected);
  EXPECT_EQ(get("/api/v1/app-data/numbers").body, expected);
}

TEST_F(ApiTest, BlobsAreServedWithTheirTypeAndSafeHeaders) {
  // Before the desktop has made its table, a blob is simply not there; once it has, the
  // server's connections see the new table.
  for (int i = 0; i < 4; ++i) {
    auto before = get("/api/v1/blobs/7d1e2f3a-4b5c-4d6e-8f7a-9b0c1d2e3f40");
    EXPECT_EQ(before.status, 404u);
    EXPECT_EQ(before.body, "Blob not found");
  }
  // The desktop's blob store owns this table; the server only reads it.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(server.db_path.c_str(), &db), SQLITE_OK);
  // The first blob has a zero byte inside, which would expose any handling as a C string. The type
  // of the second contains a line feed followed by what looks like another header. The size and
  // creation time stay null in both rows.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE IF NOT EXISTS blobs (id TEXT PRIMARY KEY, mime_type TEXT NOT NULL, "
                         "data BLOB NOT NULL, size INTEGER, created_at TEXT);"
                         "INSERT INTO blobs (id, mime_type, data) VALUES "
                         "('7d1e2f3a-4b5c-4d6e-8f7a-9b0c1d2e3f40', 'image/png', X'89504E4700FF'),"
                         "('8e2f3a4b-5c6d-4e7f-8a9b-0c1d2e3f4a51', 'text/html' || char(10) || 'X-Evil: 1', X'00');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  // One blob is asked for under three spellings of its id: lower case, upper case, and in braces,
  // which are percent-encoded in the URL.
  for (std::string id : {"7d1e2f3a-4b5c-4d6e-8f7a-9b0c1d2e3f40", "7D1E2F3A-4B5C-4D6E-8F7A-9B0C1D2E3F40",
                         "%7B7d1e2f3a-4b5c-4d6e-8f7a-9b0c1d2e3f40%7D"}) {
    auto blob = get("/api/v1/blobs/" + id);
    EXPECT_EQ(blob.status, 200u) << id;
    // The length is given because the zero byte would otherwise end the string after four
    // characters.
    EXPECT_EQ(blob.body, std::string("\x89PNG\x00\xff", 6));
    EXPECT_EQ(blob.header("content-type"), "image/png");
    // The age is 365 days in seconds, and immutable tells a browser not to ask again within that
    // time.
    EXPECT_EQ(blob.header("cache-control"), "public, max-age=31536000, immutable");
    // This header and the next keep a browser from guessing another type and from running scripts
    // in a blob opened as a page.
    EXPECT_EQ(blob.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(blob.header("content-security-policy"), "sandbox");
  }
  auto bad_type = get("/api/v1/blobs/8e2f3a4b-5c6d-4e7f-8a9b-0c1d2e3f4a51");
  EXPECT_EQ(bad_type.status, 500u);
  // The line feed in the stored type must not split it into a header of its own; the request fails
  // instead.
  EXPECT_FALSE(bad_type.header("x-evil"));
  // An id that cannot be parsed is a bad request, while a well-formed one without a row is not
  // found.
  auto invalid = get("/api/v1/blobs/not-a-uuid");
  EXPECT_EQ(invalid.status, 400u);
  EXPECT_EQ(invalid.body, "Invalid blob ID");
  // The table exists by now, so this is the case of a missing row, with the same answer as the
  // missing table above.
  auto missing = get("/api/v1/blobs/9f3a4b5c-6d7e-4f8a-9b0c-1d2e3f4a5b62");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "Blob not found");
}

}  // namespace
