// Every call of the client against the real server: in-process, on an ephemeral
// port, with a fresh database.

#include <stdlib.h>

#include <filesystem>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/src/http/server.hpp"
#include "src/api/client.hpp"
#include "src/api/event_subscriber.hpp"
#include "src/api/log.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/support/cell_records.hpp"
#include "tests/support/test_server.hpp"

namespace ulvane::api {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One server per test process; its files go when the process ends.
std::string server_url() {
  // The static is set on the first call, so the server starts once and later calls, from whichever
  // test, get the same URL. All tests of this process therefore share one database, and a check
  // must not assume that it is empty.
  static const std::string url = ulvane::testing::start_test_server("ulvane-api").url;
  return url;
}

// Googletest builds a fresh fixture for each test, so the client is new each time while the server
// and its records live on. Tests stay independent by checking ids of the cells they saved
// themselves. Helpers return or save records, and `raw` goes round the client to reach routes
// directly.
class RealServer : public ::testing::Test {
 protected:
  // This initialiser runs before the test body, so building the first fixture is what starts the
  // server.
  ApiClient client = *ApiClient::create(server_url());

  // Builds the record in memory; the server knows nothing of it until `save`. `previous` names the
  // sibling that the cell follows, and a cell with a parent but no `previous` comes first among
  // that parent's children.
  CellRecord new_cell(std::string content, std::optional<Uuid> parent = std::nullopt,
                      std::optional<Uuid> previous = std::nullopt) {
    return ulvane::testing::markdown_record(std::move(content), parent, previous);
  }

  // A failing ASSERT leaves just this helper: the test is marked as failed, but its body goes on
  // with the line after the call.
  void save(const std::vector<CellRecord>& cells) {
    auto saved = client.save_cell_records(cells);
    ASSERT_TRUE(saved.ok()) << saved.error();
    // The server must report as many saved records as were sent, so a partly stored batch fails
    // here.
    ASSERT_EQ(*saved, cells.size());
  }

  // Pages are created by the desktop in the local file; here the server's own route does it.
  Uuid create_page(const std::string& title) {
    auto response = raw("POST", "/api/v1/pages", Json{{"title", title}}.dump());
    EXPECT_TRUE(response.ok());
    auto body = Json::parse(response->body);
    // The new page's id is the string in the envelope's "data" member.
    return *Uuid::parse(body["data"].get<std::string>());
  }

  // `path` is appended to the base URL unchanged, so it must begin with a slash and already be
  // percent-encoded.
  static Result<HttpResponse> raw(const std::string& method, const std::string& path,
                                  std::optional<std::string> body = std::nullopt) {
    static auto http = *HttpClient::create({});
    HttpRequest request;
    request.method = method;
    request.url = server_url() + path;
    request.json_body = std::move(body);
    return http->send(request);
  }

  // Whether the server routes the endpoint: an unrouted path gets the web client's page or a
  // plain-text 404 instead of the JSON envelope.
  static bool served(const std::string& method, const std::string& path,
                     std::optional<std::string> body = std::nullopt) {
    // The status is not looked at: an error in a JSON envelope still counts as routed, which is
    // why callers can probe with random cell ids. The request is really carried out, though, so
    // probing a creating route can leave a record behind.
    auto response = raw(method, path, std::move(body));
    return response.ok() && response->body.starts_with('{');
  }
};

TEST_F(RealServer, HealthProbe) {
  // The probe gives up after a short wait, which a busy machine can miss now and then; a live
  // server answers one of a few probes.
  auto answers = [](const ApiClient& probe) {
    // Returns on the first success and tries at most 20 times, without a pause of its own between
    // the probes.
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (probe.is_server_running()) return true;
    }
    return false;
  };
  EXPECT_TRUE(answers(client));
  // Trailing slashes in the base URL must not keep the client from reaching the server.
  EXPECT_TRUE(answers(*ApiClient::create(server_url() + "///")));
}

TEST_F(RealServer, SavedCellsReadBackAsWritten) {
  // Quotes, line breaks and non-ASCII text check that JSON escaping and UTF-8 survive the way
  // there and back.
  CellRecord root = new_cell("# Root\n\nwith \"quotes\" and 中文");
  root.tags = {"work", "标签"};
  root.properties.task = TaskData{TaskStatus::InProgress, TaskPriority::Urgent, "2025-12-31"};
  root.properties.marked = true;
  root.properties.custom = Json::parse(R"({"colour":"green","n":[1,2]})");
  root.creator = "desktop";
  CellRecord first = new_cell("first", root.id);
  first.type = CellType::text();
  first.properties.depends_on = std::vector<Uuid>{root.id};
  CellRecord second = new_cell("second", root.id, first.id);
  save({root, first, second});

  auto read = client.get_cell(root.id);
  ASSERT_TRUE(read.ok()) << read.error();
  // ok() with an empty optional would mean that the cell is absent, so the optional is checked as
  // well before the double dereference below.
  ASSERT_TRUE(*read);
  CellRecord expected = root;
  expected.created_at = (*read)->created_at;  // the server stamps its own times
  expected.updated_at = (*read)->updated_at;
  EXPECT_EQ(**read, expected);
  // The times were copied into `expected`, so the comparison above would also hold if both were
  // missing; this line requires them to be set.
  EXPECT_TRUE((*read)->created_at && (*read)->updated_at);

  auto first_read = client.get_cell(first.id);
  ASSERT_TRUE(first_read.ok() && *first_read);
  EXPECT_EQ((*first_read)->type, CellType::text());
  EXPECT_EQ((*first_read)->properties.depends_on, first.properties.depends_on);

  auto children = client.find_children(root.id);
  ASSERT_TRUE(children.ok()) << children.error();
  // ElementsAre also checks the order: `second` names `first` as its previous sibling and must
  // come after it.
  EXPECT_THAT(*children, ElementsAre(first.id, second.id));

  auto tree = client.get_tree(root.id);
  ASSERT_TRUE(tree.ok()) << tree.error();
  // The tree holds the starting cell as well as its descendants: root, first and second make 3,
  // with the root in front.
  ASSERT_EQ(tree->size(), 3u);
  EXPECT_EQ(tree->front().id, root.id);

  auto stats = client.get_cell_stats(root.id);
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(stats->cell_id, root.id);
  EXPECT_EQ(stats->creator, "desktop");
  // Of the three cells, only the root was given a task, and that task is in progress.
  EXPECT_EQ(stats->in_progress_count, 1u);
  EXPECT_TRUE(stats->self_has_task);

  EXPECT_TRUE(client.mark_cell_read(root.id).ok());
  // Marking an id that was never stored also succeeds.
  EXPECT_TRUE(client.mark_cell_read(Uuid::generate_v4()).ok());

  // Saving an existing record again replaces its content.
  CellRecord edited = root;
  edited.content = "edited";
  save({edited});
  EXPECT_EQ((*client.get_cell(root.id))->content, "edited");
  // An empty batch is a success, not an error.
  EXPECT_TRUE(client.save_cell_records({}).ok());
}

TEST_F(RealServer, UnknownCellIsAbsent) {
  auto cell = client.get_cell(Uuid::generate_v4());
  ASSERT_TRUE(cell.ok()) << cell.error();
  // The call succeeded and the optional inside is empty: that is how absence is told apart from a
  // failed request.
  EXPECT_FALSE(*cell);
  // Only the single-cell read takes 404 as absence.
  auto tree = client.get_tree(Uuid::generate_v4());
  ASSERT_FALSE(tree.ok());
  EXPECT_THAT(tree.error(), StartsWith("API error 404 Not Found: "));
}

TEST_F(RealServer, MovesDeletionsAndConversions) {
  // One missing route skips the whole test. The random ids match no stored cell, so the probes
  // leave existing data alone, and && stops at the first route that is not served.
  if (!(served("PATCH", "/api/v1/cells/" + Uuid::generate_v4().to_string() + "/move",
               R"({"parent_id":null,"previous_sibling_id":null})") &&
        served("POST", "/api/v1/cells/" + Uuid::generate_v4().to_string() + "/convert-to-embed") &&
        served("DELETE", "/api/v1/cells/" + Uuid::generate_v4().to_string() + "/recursive") &&
        served("DELETE", "/api/v1/cells/" + Uuid::generate_v4().to_string() + "/with-siblings")))
    GTEST_SKIP() << "the server does not route this yet";
  CellRecord root = new_cell("root");
  CellRecord a = new_cell("a", root.id);
  CellRecord b = new_cell("b", root.id, a.id);
  CellRecord c = new_cell("c", root.id, b.id);
  // The children are chained through their previous siblings as a, b, c. The steps below build on
  // each other: the first move gives c, a, b, and the second leaves c, a under the root.
  save({root, a, b, c});

  // With a parent but no previous sibling, the cell goes to the first place under that parent.
  auto moved = client.move_cell(c.id, root.id, std::nullopt);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_THAT(*moved, Contains(c.id));
  EXPECT_THAT(*client.find_children(root.id), ElementsAre(c.id, a.id, b.id));

  // Without a parent the cell becomes a root itself, so the later recursive delete of `root` does
  // not cover b.
  auto to_root = client.move_cell(b.id, std::nullopt, std::nullopt);
  ASSERT_TRUE(to_root.ok()) << to_root.error();
  EXPECT_FALSE((*client.get_cell(b.id))->parent_id);

  // c is a child of root, so putting root under c would close a loop. The server refuses this with
  // 409, which the client turns into the conflict kind.
  auto cycle = client.move_cell(root.id, c.id, std::nullopt);
  ASSERT_FALSE(cycle.ok());
  EXPECT_EQ(cycle.error_kind(), base::ErrorKind::conflict);
  EXPECT_THAT(cycle.error(), StartsWith("API error 409 Conflict: "));
  EXPECT_THAT(cycle.error(), HasSubstr("would create a cycle"));

  auto embed = client.convert_to_embed(a.id);
  ASSERT_TRUE(embed.ok()) << embed.error();
  // The conversion creates a new cell, which points back to a through its `ref_id`; the answer
  // carries the new cell's id.
  auto embed_cell = client.get_cell(embed->new_cell_id);
  ASSERT_TRUE(embed_cell.ok() && *embed_cell);
  EXPECT_EQ((*embed_cell)->type, CellType::embed());
  EXPECT_EQ((*embed_cell)->ref_id, a.id);

  auto reference = client.convert_to_reference(c.id);
  ASSERT_TRUE(reference.ok()) << reference.error();
  EXPECT_EQ((*client.get_cell(reference->new_cell_id))->type, CellType::ref());
  EXPECT_FALSE(client.convert_to_reference(root.id).ok());  // a root cell cannot be converted

  auto with_siblings = client.delete_cell_and_update_siblings(embed->new_cell_id);
  ASSERT_TRUE(with_siblings.ok()) << with_siblings.error();
  ASSERT_FALSE(with_siblings->empty());
  // The deleted cell heads the returned list. Other ids that may follow it are not checked.
  EXPECT_EQ(with_siblings->front(), embed->new_cell_id);
  EXPECT_FALSE(*client.get_cell(embed->new_cell_id));

  auto recursive = client.delete_cell_recursive(root.id);
  ASSERT_TRUE(recursive.ok()) << recursive.error();
  EXPECT_THAT(*recursive, Contains(root.id));
  EXPECT_FALSE(*client.get_cell(root.id));
  // c was under the root when it was converted, and the reference cell made from it goes with the
  // root's subtree.
  EXPECT_FALSE(*client.get_cell(reference->new_cell_id));
}

TEST_F(RealServer, RestoreBringsADeletedSubtreeBackIntoItsPlace) {
  CellRecord root = new_cell("root");
  CellRecord a = new_cell("a", root.id);
  CellRecord b = new_cell("b", root.id, a.id);
  CellRecord b1 = new_cell("b1", b.id);
  CellRecord c = new_cell("c", root.id, b.id);
  save({root, a, b, b1, c});
  ASSERT_TRUE(client.delete_cell_recursive(b.id).ok());
  // Deleting b closes the gap: a and c become direct neighbours. The restore below has to open it
  // again.
  ASSERT_THAT(*client.find_children(root.id), ElementsAre(a.id, c.id));

  auto restored = client.restore_cell_recursive(b.id);
  ASSERT_TRUE(restored.ok()) << restored.error();
  // The restored ids come back with the parent before its child.
  EXPECT_THAT(*restored, ElementsAre(b.id, b1.id));
  EXPECT_THAT(*client.find_children(root.id), ElementsAre(a.id, b.id, c.id));
  EXPECT_THAT(*client.find_children(b.id), ElementsAre(b1.id));

  // The two refusals keep their status apart in the error's kind.
  auto live = client.restore_cell_recursive(b.id);
  ASSERT_FALSE(live.ok());
  // b is live again after the first restore, so a second one is a conflict, whereas an id that was
  // never stored is not found.
  EXPECT_EQ(live.error_kind(), base::ErrorKind::conflict);
  EXPECT_THAT(live.error(), StartsWith("API error 409 Conflict: "));
  auto unknown = client.restore_cell_recursive(Uuid::generate_v4());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error_kind(), base::ErrorKind::not_found);
}

TEST_F(RealServer, SearchTextReachesTheServerAsTyped) {
  if (!(served("GET", "/api/v1/search?q=x&search_type=smart&limit=1") &&
        served("GET", "/api/v1/cells/recent?limit=1&breadcrumb=true")))
    GTEST_SKIP() << "the server does not route this yet";
  // These characters have a meaning in URLs: unencoded, & would begin a new parameter, # would cut
  // off the rest, and + or % could be decoded into something else.
  const std::string texts[] = {"a&b #1 100% done", "x=1+2 ?q", "中文 笔记 search",
                               "two  spaces / slash"};
  std::vector<CellRecord> cells;
  for (const auto& text : texts) cells.push_back(new_cell(text));
  cells.push_back(new_cell("a"));  // what an unencoded "a&b" would have looked for
  save(cells);

  for (size_t i = 0; i < std::size(texts); ++i) {
    auto exact = client.search_with_type(texts[i], "exact_ci_root_priority", 50);
    ASSERT_TRUE(exact.ok()) << exact.error();
    ASSERT_FALSE(exact->empty()) << texts[i];
    // `cells` was filled in the order of `texts`, with the extra "a" last, so index i matches in
    // both. A query cut down to "a" would not put this cell in front.
    EXPECT_EQ(exact->front().id, cells[i].id) << texts[i];

    auto smart = client.search_with_breadcrumb(texts[i], "smart", 50);
    ASSERT_TRUE(smart.ok()) << smart.error();
    // The smart search is checked for containing the cell, not for its rank.
    std::set<Uuid> ids;
    for (const auto& hit : *smart) ids.insert(hit.id);
    EXPECT_TRUE(ids.count(cells[i].id)) << texts[i];
  }
  // An unknown search type does not make the call fail.
  EXPECT_TRUE(client.search_with_type("anything", "no_such_type", 5).ok());

  auto recent = client.get_recent_cells_with_breadcrumb(50);
  ASSERT_TRUE(recent.ok()) << recent.error();
  std::set<Uuid> recent_ids;
  for (const auto& hit : *recent) recent_ids.insert(hit.id);
  EXPECT_TRUE(recent_ids.count(cells[0].id));
}

TEST_F(RealServer, QueryCellSql) {
  // WHERE 0 matches no row, so the probe runs valid SQL with an empty result.
  if (!(served("POST", "/api/v1/query/execute", R"({"sql":"SELECT id FROM cells WHERE 0"})")))
    GTEST_SKIP() << "the server does not route this yet";
  CellRecord cell = new_cell("it's \"quoted\"\nand \\ slashed");
  save({cell});
  // The adjacent literals join into one statement with a real line break before WHERE. In SQL ''
  // is one quote, char(10) the newline and the backslash an ordinary character, so the expression
  // equals the content saved above.
  auto ids = client.execute_query_sql(
      "SELECT id FROM cells\nWHERE content = 'it''s "
      "\"quoted\"' || char(10) || 'and \\ slashed'");
  ASSERT_TRUE(ids.ok()) << ids.error();
  EXPECT_THAT(*ids, ElementsAre(cell.id));

  auto bad = client.execute_query_sql("SELEC nonsense");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error(), StartsWith("API error 500 Internal Server Error: "));
}

TEST_F(RealServer, ApplicationData) {
  if (!(served("GET", "/api/v1/app-data/probe")))
    GTEST_SKIP() << "the server does not route this yet";
  auto never = client.get_app_data("never saved");
  ASSERT_TRUE(never.ok()) << never.error();
  EXPECT_FALSE(*never);

  // zeta stands before alpha, and b before a, so sorting the members by name would change the dump
  // compared below.
  const Json value = Json::parse(R"({"zeta":1,"alpha":{"b":[true,null],"a":"文"}})");
  // The slash, space, #, & and non-ASCII characters must all reach the server as part of the key,
  // not as URL syntax.
  for (std::string key : {"focus_window_config", "a/b c", "窗口 #1&x"}) {
    ASSERT_TRUE(client.save_app_data(key, value).ok()) << key;
    auto read = client.get_app_data(key);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_TRUE(*read) << key;
    EXPECT_EQ((*read)->dump(), value.dump()) << key;  // member order kept
  }

  // nullptr becomes a JSON null. A stored null has to read back as a present value, unlike a key
  // that was never saved, which gives an empty optional.
  ASSERT_TRUE(client.save_app_data("nothing", nullptr).ok());
  auto null_value = client.get_app_data("nothing");
  ASSERT_TRUE(null_value.ok() && *null_value);
  EXPECT_TRUE((*null_value)->is_null());

  // The fallbacks are the opposite of the expected values, so a failed request cannot pass: the
  // first delete must really answer true, and the repeated one false.
  EXPECT_EQ(client.delete_app_data("a/b c").value_or(false), true);
  EXPECT_EQ(client.delete_app_data("a/b c").value_or(true), false);
  EXPECT_FALSE(*client.get_app_data("a/b c"));
}

TEST_F(RealServer, PageRoots) {
  if (!(served("POST", "/api/v1/pages", R"({"title":"probe"})")))
    GTEST_SKIP() << "the server does not route this yet";
  Uuid page = create_page("roots");
  CellRecord one = new_cell("one");
  CellRecord two = new_cell("two");
  save({one, two});

  ASSERT_TRUE(client.add_page_root(page, one.id).ok());
  ASSERT_TRUE(client.add_page_root(page, two.id).ok());
  // `one` is already a root of the first page, so adding it to another page is refused.
  auto again = client.add_page_root(create_page("other"), one.id);
  ASSERT_FALSE(again.ok());
  EXPECT_THAT(again.error(), HasSubstr("Failed to add page root: "));

  // Removing twice answers true and then false; as the fallbacks are the opposite values, an error
  // fails either check.
  EXPECT_EQ(client.remove_page_root(page, one.id).value_or(false), true);
  EXPECT_EQ(client.remove_page_root(page, one.id).value_or(true), false);
}

TEST_F(RealServer, SubscriberReceivesTheChangesMadeThroughTheClient) {
  testing::LogCapture log(subscriber_log());
  SubscriberOptions options;
  // Returning false ends the subscriber instead of letting it reconnect after a dropped stream.
  options.sleep = [](std::chrono::seconds) { return false; };
  auto events =
      std::make_unique<EventReceiver>(start_event_subscriber_with_url(server_url() + "/", options));

  // Changes made before the stream is connected are not replayed, so wait for
  // it by saving until an event comes back.
  CellRecord cell = new_cell("watched");
  std::optional<ServerEvent> event;
  // Up to 50 rounds of at most 100 ms waiting give the stream about 5 seconds, plus the time for
  // saving, to connect.
  for (int i = 0; i < 50 && !event; ++i) {
    save({cell});
    event = events->recv_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(event);
  // Several of the saves above may have produced events; the queue is emptied so that the next
  // ones read belong to a and b.
  while (events->try_recv()) {
  }

  CellRecord a = new_cell("a"), b = new_cell("b");
  save({a, b});
  std::vector<Uuid> updated;
  for (int i = 0; i < 2; ++i) {
    auto next = events->recv_for(std::chrono::seconds(3));
    ASSERT_TRUE(next);
    // New records saved through the client are announced as Updated, not Created.
    EXPECT_EQ(std::get<CellEvent>(*next).type, CellChangeType::Updated);
    updated.push_back(std::get<CellEvent>(*next).cell_id);
  }
  EXPECT_THAT(updated, ElementsAre(a.id, b.id));

  // Without its receiver the subscriber ends at the next event.
  events.reset();
  // This save supplies the event whose delivery fails; dropping the receiver alone does not end
  // the subscriber.
  save({cell});
  // Polls the log for up to 100 times 20 ms, about 2 seconds, because the subscriber ends on its
  // own thread.
  for (int i = 0; i < 100 && log.lines_starting("info Event channel closed").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_THAT(log.lines_starting("info Event channel closed"), ::testing::SizeIs(1));
}

}  // namespace
}  // namespace ulvane::api
