// Cell endpoints end to end: replies, texts, status codes and the events each write raises.

#include <fmt/format.h>
#include <sqlite3.h>

#include "server/tests/http/api_fixture.hpp"

namespace {

using namespace ulv_test;
using json = nlohmann::ordered_json;

const std::string kConnected = "event: connected\ndata: SSE connection established\n\n";

// Builds a whole expected message without the time stamp, so it is compared with what
// without_time() returns. extra is raw JSON placed after cell_id and must bring its own leading
// comma.
std::string cell_event(const std::string& type, const std::string& id, const std::string& extra = "") {
  return "event: cell_change\ndata: {\"type\":\"" + type + "\",\"cell_id\":\"" + id + "\"" + extra + "}\n\n";
}

// One stream is read in step with the writes: next() takes the message after the last one read, so
// a missing or extra event breaks the following comparison. The greeting has to be taken off
// first.
TEST_F(ApiTest, CreatingAndEditingCellsAnswersAndAnnounces) {
  EventStreamClient events(server.port);
  ASSERT_EQ(events.next(), kConnected);

  auto created = send("POST", "/api/v1/cells", R"({"content":"# Title\n\nSome *text*"})");
  EXPECT_EQ(created.status, 201u);
  EXPECT_EQ(created.header("content-type"), "application/json");
  auto cell = parse(created);
  // ordered_json keeps the keys as they were sent; plain nlohmann::json would sort them and put
  // data before success.
  EXPECT_EQ(cell.begin().key(), "success");
  EXPECT_FALSE(cell.contains("error"));
  auto id = cell["data"]["id"].get<std::string>();
  EXPECT_EQ(without_time(*events.next()), cell_event("created", id));

  auto text = get("/api/v1/cells/" + id + "?format=text");
  EXPECT_EQ(text.status, 200u);
  EXPECT_EQ(text.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(text.body, "Title\nSome text");

  auto child = create("child", id);
  EXPECT_EQ(without_time(*events.next()), cell_event("created", child, ",\"parent_id\":\"" + id + "\",\"affected_ids\":[\"" + id + "\"]"));

  auto updated = send("PUT", "/api/v1/cells/" + id, R"({"content":"new"})");
  EXPECT_EQ(parse(updated)["data"]["content"], "new");
  EXPECT_EQ(without_time(*events.next()), cell_event("updated", id));

  auto props = send("PATCH", "/api/v1/cells/" + id + "/properties", "{}");
  EXPECT_EQ(props.status, 200u);
  EXPECT_EQ(without_time(*events.next()), cell_event("updated", id));

  // This call raises no event: one about this id would turn up first in the loop over the saved
  // ids below, which expects child.
  auto read = send("POST", "/api/v1/cells/" + id + "/read", "");
  EXPECT_EQ(read.body, R"({"success":true,"data":null})");

  // Three records saved: three events in request order, after the reply's count.
  auto a = get("/api/v1/cells/" + child);
  // The child's record serves as the pattern, with just its id replaced. The other two ids were
  // not created before, yet all three saves are announced as updated.
  json record = parse(a)["data"];
  std::vector<std::string> ids = {child, "0b5c3a6e-1f2d-4e8a-9b7c-6d5e4f3a2b10", "1c6d4b7f-2e3a-4f9b-8c8d-7e6f5a4b3c21"};
  json cells = json::array();
  for (const auto& i : ids) {
    record["id"] = i;
    cells.push_back(record);
  }
  auto saved = send("POST", "/api/v1/cells/save", json{{"cells", cells}}.dump());
  EXPECT_EQ(saved.body, R"({"success":true,"data":{"saved_count":3}})");
  for (const auto& i : ids) EXPECT_EQ(without_time(*events.next()), cell_event("updated", i));
  EXPECT_EQ(send("POST", "/api/v1/cells/save", R"({"cells":[]})").body, R"({"success":true,"data":{"saved_count":0}})");

  // Missing cells: 404 for updates, nothing announced.
  const std::string ghost = "5e0c9f8a-3b2d-4c1e-9f8a-7b6c5d4e3f20";
  auto missing = send("PUT", "/api/v1/cells/" + ghost, R"({"content":"x"})");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, fmt::format(R"({{"success":false,"error":"Cell {} not found"}})", ghost));
  EXPECT_EQ(send("PATCH", "/api/v1/cells/" + ghost + "/properties", "{}").status, 404u);
  // Asked for text, a failure is plain text as well, without the JSON envelope.
  EXPECT_EQ(get("/api/v1/cells/" + ghost + "?format=text").body, "Cell " + ghost + " not found");
  // Messages come in order, so 300 ms of silence here covers the empty save as well as the missing
  // cells.
  EXPECT_EQ(events.next(std::chrono::milliseconds(300)), std::nullopt);
}

TEST_F(ApiTest, TreesChildrenStatsAndEmbeds) {
  auto root = create("root");
  auto a = create("A", root);
  auto b = create("B", root, a);
  auto todo = send("PATCH", "/api/v1/cells/" + root + "/properties", R"({"properties":{"task":{"status":"todo"}}})");
  ASSERT_EQ(todo.status, 200u);
  send("PATCH", "/api/v1/cells/" + a + "/properties", R"({"properties":{"task":{"status":"done"}}})");
  auto grandchild = create("é", b);
  send("PATCH", "/api/v1/cells/" + grandchild + "/properties", R"({"properties":{"task":{"status":"delay"}}})");

  auto tree = parse(get("/api/v1/cells/" + root + "/tree?format=json&max_depth=1"))["data"];
  EXPECT_EQ(tree["root_id"], root);
  // Root, A, B and é make four: the count includes the grandchild two levels down even with
  // max_depth=1.
  ASSERT_EQ(tree["count"], 4);
  EXPECT_EQ(tree["cells"][0]["id"], root);
  // Each level is indented by four spaces. Siblings come last first here, B before A, while
  // /children below lists A before B.
  EXPECT_EQ(get("/api/v1/cells/" + root + "/tree?format=text").body, "root\n    B\n        é\n    A\n");

  EXPECT_EQ(get("/api/v1/cells/" + root + "/children").body,
            fmt::format(R"({{"success":true,"data":{{"parent_id":"{}","children":["{}","{}"],"count":2}}}})", root, a, b));

  auto stats = parse(get("/api/v1/cells/" + root + "/stats"))["data"];
  std::vector<std::string> keys;
  for (auto it = stats.begin(); it != stats.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"cell_id", "created_at", "updated_at", "subtree_updated_at", "creator",
                                             "tree_text_chars", "children_count", "todo_count", "in_progress_count",
                                             "done_count", "cancelled_count", "hidden_count", "delay_count",
                                             "self_has_task"}));
  // Characters are counted, not bytes: é takes two bytes in UTF-8 but adds one, giving 27 rather
  // than 28.
  EXPECT_EQ(stats["tree_text_chars"], 5 + 6 + 10 + 6);  // "root\n", "    B\n", "        é\n", "    A\n"
  EXPECT_EQ(stats["children_count"], 2);
  EXPECT_EQ(stats["todo_count"], 1);
  EXPECT_EQ(stats["done_count"], 1);
  EXPECT_EQ(stats["delay_count"], 1);
  EXPECT_EQ(stats["in_progress_count"], 0);
  EXPECT_EQ(stats["self_has_task"], true);
  EXPECT_TRUE(stats["creator"].is_null());
  EXPECT_EQ(stats["created_at"].get<std::string>().substr(19).back(), '0');  // ends in +00:00

  auto converted = parse(send("POST", "/api/v1/cells/" + a + "/convert-to-embed", ""))["data"];
  auto embed = converted["new_cell_id"].get<std::string>();
  EXPECT_EQ(converted["original_id"], a);
  EXPECT_EQ(parse(get("/api/v1/cells/" + embed + "/is-embed"))["data"]["is_embed"], true);
  EXPECT_EQ(parse(get("/api/v1/cells/" + root + "/is-embed"))["data"]["is_embed"], false);

  const std::string ghost = "5e0c9f8a-3b2d-4c1e-9f8a-7b6c5d4e3f20";
  EXPECT_EQ(get("/api/v1/cells/" + ghost + "/tree").status, 404u);
  EXPECT_EQ(get("/api/v1/cells/" + ghost + "/stats").status, 404u);
  // Unlike tree and stats, which answer 404, children of an unknown cell are an empty list in a
  // successful reply.
  EXPECT_EQ(get("/api/v1/cells/" + ghost + "/children").body,
            fmt::format(R"({{"success":true,"data":{{"parent_id":"{}","children":[],"count":0}}}})", ghost));
}

// The stream is opened after the three creates, so the move is the first event after the greeting.
// Refused calls are followed by a wait for silence.
TEST_F(ApiTest, DeletingRestoringMovingAndConvertingAnnounceOnlySuccess) {
  auto root = create("root");
  auto a = create("A", root);
  auto b = create("B", root, a);
  EventStreamClient events(server.port);
  ASSERT_EQ(events.next(), kConnected);

  auto moved = send("PATCH", "/api/v1/cells/" + b + "/move", "{}");
  EXPECT_EQ(moved.status, 200u);
  EXPECT_EQ(parse(moved)["data"]["moved_id"], b);
  auto message = without_time(*events.next());
  // The 60 characters are 26 up to and including the opening brace, 14 for the type, 12 for the
  // cell_id key and 8 of the id. Without the closing brace, the event may carry further fields.
  EXPECT_EQ(message.rfind(cell_event("moved", b, "").substr(0, 60), 0), 0u) << message;
  EXPECT_EQ(message.find("parent_id"), std::string::npos);

  auto cycle = send("PATCH", "/api/v1/cells/" + root + "/move", json{{"parent_id", a}}.dump());
  EXPECT_EQ(cycle.status, 409u);
  // rfind with position 0 can match at the start alone, which makes it a starts-with test.
  EXPECT_EQ(parse(cycle)["error"].get<std::string>().rfind("Failed to move cell: ", 0), 0u);

  auto root_convert = send("POST", "/api/v1/cells/" + root + "/convert-to-embed", "");
  EXPECT_EQ(parse(root_convert)["error"], "Failed to convert to embed: Cannot convert root cell to embed");

  auto restore_live = send("POST", "/api/v1/cells/" + a + "/restore", "");
  EXPECT_EQ(restore_live.status, 409u);
  EXPECT_EQ(parse(restore_live)["error"], "Cell " + a + " is not deleted");
  const std::string ghost = "5e0c9f8a-3b2d-4c1e-9f8a-7b6c5d4e3f20";
  auto restore_ghost = send("POST", "/api/v1/cells/" + ghost + "/restore", "");
  EXPECT_EQ(restore_ghost.status, 404u);
  EXPECT_EQ(parse(restore_ghost)["error"], "Cell " + ghost + " not found");
  EXPECT_EQ(events.next(std::chrono::milliseconds(300)), std::nullopt);

  auto deleted = parse(del("/api/v1/cells/" + root + "/recursive"))["data"];
  EXPECT_EQ(deleted["deleted_id"], root);
  EXPECT_EQ(deleted["count"], deleted["affected_ids"].size());
  auto del_event = without_time(*events.next());
  // 26 is where type stands as the first key: 19 characters for the event line with its newline, 6
  // for the data prefix, 1 for the brace.
  EXPECT_EQ(del_event.find("\"type\":\"deleted\""), 26u) << del_event;
  EXPECT_NE(del_event.find("\"affected_ids\":" + deleted["affected_ids"].dump()), std::string::npos);

  auto restored = send("POST", "/api/v1/cells/" + root + "/restore", "");
  EXPECT_EQ(restored.status, 200u);
  EXPECT_NE(events.next()->find("\"type\":\"created\""), std::string::npos);

  // The second delete below answers false for a cell already deleted, so true here shows that A is
  // live after root's restore.
  EXPECT_EQ(del("/api/v1/cells/" + a).body, R"({"success":true,"data":{"deleted":true}})");
  EXPECT_EQ(without_time(*events.next()), cell_event("deleted", a));
  EXPECT_EQ(del("/api/v1/cells/" + a).body, R"({"success":true,"data":{"deleted":false}})");
  EXPECT_EQ(events.next(std::chrono::milliseconds(300)), std::nullopt);
}

TEST_F(ApiTest, ARestoreThatWouldCloseAParentLoopIsAConflict) {
  // P > X > C; X deleted alone keeps P as its parent.
  auto p = create("P");
  auto x = create("X", p);
  auto c = create("C", x);
  // This delete takes X alone, so C keeps its place below it. Moving P under C is then refused
  // because the check follows parents through the deleted X: C, X, P.
  EXPECT_EQ(del("/api/v1/cells/" + x).status, 200u);
  auto move = send("PATCH", "/api/v1/cells/" + p + "/move", json{{"parent_id", c}}.dump());
  EXPECT_EQ(move.status, 409u);
  EXPECT_EQ(parse(move)["error"], "Failed to move cell: Cannot move cell " + p + " under " + c +
                                      " — would create a cycle");

  // The same loop as an older build could leave it: the restore is refused, nothing changes.
  sqlite3* db = nullptr;
  // The API refuses this move, so the link is written straight into the database: P under C, C
  // under X, X under P. Outside a transaction sqlite3_exec commits at once, so the server can see
  // the loop.
  ASSERT_EQ(sqlite3_open(server.db_path.c_str(), &db), SQLITE_OK);
  const std::string sql = "UPDATE cells SET parent_id = '" + c + "' WHERE id = '" + p + "'";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EventStreamClient events(server.port);
  ASSERT_EQ(events.next(), kConnected);
  auto restore = send("POST", "/api/v1/cells/" + x + "/restore", "");
  EXPECT_EQ(restore.status, 409u);
  EXPECT_EQ(parse(restore)["error"], "Cannot restore cell " + x + ": its parent " + p +
                                         " now lies inside it — would create a cycle");
  EXPECT_EQ(get("/api/v1/cells/" + x).status, 404u);
  EXPECT_EQ(events.next(std::chrono::milliseconds(300)), std::nullopt);
}

TEST_F(ApiTest, BatchesAnnounceEachResultOrNothing) {
  EventStreamClient events(server.port);
  ASSERT_EQ(events.next(), kConnected);
  // $0 stands for the id that operation 0 yields, so one request creates the cell and moves it.
  // Both results carry that id, and each operation has its own event, in order.
  auto r = send("POST", "/api/v1/batch",
                R"({"operations":[{"op":"create","content":"x"},{"op":"move","id":"$0","parent_id":null}]})");
  ASSERT_EQ(r.status, 200u) << r.body;
  auto data = parse(r)["data"];
  EXPECT_EQ(data["count"], 2);
  auto id = data["results"][0]["id"].get<std::string>();
  EXPECT_EQ(data["results"][1]["id"], id);
  EXPECT_NE(events.next()->find("\"type\":\"created\""), std::string::npos);
  EXPECT_NE(events.next()->find("\"type\":\"moved\""), std::string::npos);

  // With operations 0 and 1, $5 points at nothing. The batch fails as a whole: the silence and the
  // single root below show that y was neither announced nor kept.
  auto bad = send("POST", "/api/v1/batch", R"({"operations":[{"op":"create","content":"y"},{"op":"delete","id":"$5"}]})");
  EXPECT_EQ(bad.status, 400u);
  EXPECT_NE(parse(bad)["error"].get<std::string>().find("$5 references op 5"), std::string::npos) << bad.body;
  EXPECT_EQ(send("POST", "/api/v1/batch", R"({"operations":[]})").body,
            R"({"success":true,"data":{"results":[],"count":0}})");
  EXPECT_EQ(events.next(std::chrono::milliseconds(300)), std::nullopt);
  EXPECT_EQ(parse(get("/api/v1/cells/roots"))["data"].size(), 1u);

  auto q = send("POST", "/api/v1/query/execute", R"({"sql":"SELECT id FROM cells"})");
  EXPECT_EQ(q.body, fmt::format(R"({{"success":true,"data":{{"sql":"SELECT id FROM cells","result_ids":["{}"],"count":1}}}})", id));
}

TEST_F(ApiTest, SearchRecentRootsAndTags) {
  auto a = create("apple pie");
  create("Apple tart");
  send("PATCH", "/api/v1/cells/" + a + "/properties", R"({"tags":["food","sweet"],"properties":{"task":{"status":"todo"}}})");
  // Matching ignores case: apple finds both apple pie and Apple tart.
  auto list = parse(get("/api/v1/cells?q=apple"))["data"];
  EXPECT_EQ(list["query"], "apple");
  EXPECT_EQ(list["count"], 2);
  EXPECT_EQ(get("/api/v1/cells?q=nothing&format=text").body, "");
  EXPECT_EQ(get("/api/v1/cells?q=apple&format=text").body, "apple pie\n\n---\n\nApple tart");

  auto smart = parse(get("/api/v1/search?q=apple&search_type=Exact"))["data"];
  EXPECT_EQ(smart["search_type"], "Exact");
  // A query of two spaces finds nothing rather than everything.
  EXPECT_EQ(parse(get("/api/v1/search?q=%20%20"))["data"]["count"], 0);
  EXPECT_EQ(parse(get("/api/v1/cells/recent"))["data"]["count"], 2);
  EXPECT_EQ(parse(get("/api/v1/cells/recent-todos"))["data"]["count"], 1);
  // roots puts a bare array into data, so its size is taken; the lists above carry a count field.
  EXPECT_EQ(parse(get("/api/v1/cells/roots"))["data"].size(), 2u);
  EXPECT_EQ(get("/api/v1/tags").body, R"({"success":true,"data":{"tags":["food","sweet"],"count":2}})");
}

}  // namespace
