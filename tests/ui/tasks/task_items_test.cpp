/*
 * Checks how cell records turn into the indented list of tasks with their blockers. Some tests
 * hand records straight to task_items_from_cells, which orders them by parent and sibling links.
 * Others go through the build functions, which fetch the tree of each root with an ApiClient and
 * then look up dependencies that lie outside it. These run against a shared test server, where
 * records must be saved before the list is built, or against a stub that records each request. An
 * empty optional stands for a list with nothing to show as well as for a failed fetch, so the log
 * tells the two apart.
 */
#include "src/ui/tasks/task_items.hpp"

#include <map>

#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"
#include "src/api/log.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/api/stub_server.hpp"
#include "tests/support/test_server.hpp"

namespace ulvane::ui::tasks {
namespace {

using api::TaskData;

// A function-local static: the server starts at the first call and is shared by the tests that
// follow. Their records stay apart because record() gives each one a fresh id.
const ulvane::testing::TestServer& server() {
  static const auto s = ulvane::testing::start_test_server("ulvane-tasks");
  return s;
}

// Builds a markdown cell linked by id, so parents and earlier siblings have to be made first. No
// previous sibling means first child. Without a status the cell is no task, and a priority passed
// along with it is dropped.
CellRecord record(std::string content, std::optional<Uuid> parent = std::nullopt,
                  std::optional<Uuid> previous = std::nullopt,
                  std::optional<TaskStatus> status = std::nullopt,
                  std::optional<TaskPriority> priority = std::nullopt) {
  CellRecord r;
  r.id = Uuid::generate_v4();
  r.type = api::CellType::markdown();
  r.content = std::move(content);
  r.parent_id = parent;
  r.previous_sibling_id = previous;
  if (status) r.properties.task = TaskData{*status, priority, std::nullopt};
  return r;
}

// Keeps only the texts, whose leading spaces carry the depth: one comparison covers order and
// indentation.
std::vector<std::string> texts(const std::vector<TaskItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.text);
  return out;
}

// The limit counts code points, not bytes, and the "…" comes on top of it.
TEST(TaskLabel, FirstNonBlankLineCutToTheLimit) {
  const std::string sixty(60, 'x');
  struct Case {
    std::string content, label;
  };
  // Four Japanese characters and 56 "z" make 60, though they take 68 bytes. Leading spaces are
  // kept and counted, so two of them leave room for 58 "x". A text of exactly 60 is not cut, and
  // the "\r" before a line break does not reach the label.
  std::vector<Case> cases = {
      {"\n   \nthird\r\nfourth", "third"},
      {"  \t \u3000", "(empty)"},  // ideographic space is blank too
      {"", "(empty)"},
      {sixty + "y", sixty + "…"},
      {sixty, sixty},
      {"  lead", "  lead"},
      {"  " + sixty, "  " + std::string(58, 'x') + "…"},
      {"漢字かな" + std::string(58, 'z'), "漢字かな" + std::string(56, 'z') + "…"},
      // Shown as text, then cut: a long link keeps its words, not half its address.
      {"  see [Weekly plan](ulvane://cell/0b9e5c1e-7a9d-4c4e-9f1a-3d2b1c0a9e8f) **now**",
       "  see Weekly plan now"},
      {"---", "---"},
  };
  for (const auto& c : cases) EXPECT_EQ(task_label(c.content, 60), c.label) << c.content;
  EXPECT_EQ(task_label(std::string(41, 'b'), 40), std::string(40, 'b') + "…");
}

TEST(TaskItems, TreeOrderAndIndentationAmongTasksOfOneStatus) {
  auto root = record("root", {}, {}, TaskStatus::Todo);
  auto a = record("a", root.id, {}, TaskStatus::Todo, TaskPriority::High);
  auto a1 = record("a1", a.id, {}, TaskStatus::Todo);
  auto a1x = record("a1x", a1.id, {}, TaskStatus::Todo);
  auto b = record("plain", root.id, a.id);
  auto b1 = record("b1", b.id, {}, TaskStatus::Todo);
  auto c = record("c", root.id, b.id, TaskStatus::Done);
  auto c1 = record("c1", c.id, {}, TaskStatus::InProgress);
  auto h = record("hidden", root.id, c.id, TaskStatus::Hidden);
  auto h1 = record("under hidden", h.id, {}, TaskStatus::Todo);
  // Listed out of order: the sibling chain, not the list, decides.
  std::vector<CellRecord> cells = {h1, c1, c, h, b1, b, a1x, a1, a, root};

  // The hidden task is left out, but its child is still reached and is indented under "root"
  // alone.
  auto items = task_items_from_cells(cells, {root.id}, nullptr);
  EXPECT_EQ(texts(items), (std::vector<std::string>{"root", "  a", "    a1", "      a1x", "  b1",
                                                    "c", "c1", "  under hidden"}));
  EXPECT_EQ(items[1].priority, TaskPriority::High);
  EXPECT_EQ(items[5].status, TaskStatus::Done);
}

// No cell may be lost when its links make no sense, and the walk must still end.
TEST(TaskItems, BrokenSiblingChainsAndCellsOutsideTheTreeKeepListOrder) {
  auto root = record("root", {}, {}, TaskStatus::Todo);
  auto x = record("x", root.id, {}, TaskStatus::Todo);
  auto y = record("y", root.id, x.id, TaskStatus::Todo);
  x.previous_sibling_id = y.id;  // a cycle and no first child
  auto stray = record("stray", Uuid::generate_v4(), {}, TaskStatus::Todo);
  auto loop_a = record("loop a", {}, {}, TaskStatus::Delay);
  auto loop_b = record("loop b", loop_a.id, {}, TaskStatus::Delay);
  loop_a.parent_id = loop_b.id;  // parent links in a cycle end the walk

  // "x" and "y" each name the other as previous, so neither starts the chain and the list order
  // decides: "y" comes first. Cells not reached from the root follow in list order. "stray" has an
  // unknown parent and no indentation; "loop a" and "loop b" each count the other once as an
  // ancestor, which gives two spaces.
  auto items = task_items_from_cells({stray, y, x, root, loop_a, loop_b}, {root.id}, nullptr);
  EXPECT_EQ(texts(items),
            (std::vector<std::string>{"root", "  y", "  x", "stray", "  loop a", "  loop b"}));
}

TEST(TaskItems, SecondRootInsideTheFirstIsListedOnceInTheFirstOrder) {
  auto r1 = record("r1", {}, {}, TaskStatus::Todo);
  auto inner = record("inner", r1.id, {}, TaskStatus::Todo);
  auto leaf = record("leaf", inner.id, {}, TaskStatus::Todo);
  auto r2 = record("r2", {}, {}, TaskStatus::Todo);
  // The roots' order decides, not the list, where "r2" comes first. "inner" was already placed
  // during the walk of "r1", so its own turn as a root adds nothing, and it keeps its indentation.
  auto items = task_items_from_cells({r2, leaf, inner, r1}, {r1.id, inner.id, r2.id}, nullptr);
  EXPECT_EQ(texts(items), (std::vector<std::string>{"r1", "  inner", "    leaf", "r2"}));
}

// Each test gets its own client, while the server behind it is shared.
class TaskItemsServerTest : public ::testing::Test {
 protected:
  api::ApiClient client = *api::ApiClient::create(server().url);
  // ASSERT_TRUE returns from the enclosing function and therefore needs one that returns void. A
  // failed save ends put and marks the test as failed.
  void put(const std::vector<CellRecord>& records) {
    auto saved = client.save_cell_records(records);
    ASSERT_TRUE(saved) << saved.error();
  }
};

// "first" and "second" have no indentation, since their root is a plain cell.
TEST_F(TaskItemsServerTest, BlockersInDependencyOrderResolvedOnce) {
  auto done_outside =
      record("finished elsewhere " + std::string(40, 'd'), {}, {}, TaskStatus::Done);
  auto plain_outside = record("a plain cell");
  auto root = record("root");
  auto first = record("first", root.id, {}, TaskStatus::InProgress);
  auto second = record("second", root.id, first.id, TaskStatus::Todo, TaskPriority::Urgent);
  auto gone = Uuid::generate_v4();
  // Four dependencies, of which the first was never saved. It is passed over without a blocker,
  // and the other three keep this order, whether they lie in the tree or outside it.
  first.properties.depends_on = {gone, done_outside.id, plain_outside.id, second.id};
  second.properties.depends_on = {gone};
  put({done_outside, plain_outside, root, first, second});

  auto items = build_task_items(root.id, &client);
  ASSERT_TRUE(items);
  ASSERT_EQ(texts(*items), (std::vector<std::string>{"first", "second"}));
  // Blocker labels are cut at 40: "finished elsewhere " has 19 characters and leaves 21 for the
  // "d". Done counts as resolved. A plain cell has no status and counts as unresolved.
  std::vector<TaskBlocker> expected = {
      {"finished elsewhere " + std::string(21, 'd') + "…", done_outside.id, true, TaskStatus::Done},
      {"a plain cell", plain_outside.id, false, std::nullopt},
      {"second", second.id, false, TaskStatus::Todo},
  };
  EXPECT_EQ((*items)[0].blockers, expected);
  EXPECT_TRUE((*items)[1].blockers.empty());
}

// Hidden tasks and plain cells give no items, and the result is then an empty optional rather than
// an empty list. The same goes for an empty list of roots.
TEST_F(TaskItemsServerTest, NothingToShowGivesNone) {
  auto root = record("root");
  auto hidden = record("hidden", root.id, {}, TaskStatus::Hidden);
  auto plain = record("plain", root.id, hidden.id);
  put({root, hidden, plain});
  EXPECT_FALSE(build_task_items(root.id, &client));
  EXPECT_FALSE(build_task_items_for_roots({}, &client));

  // Started only now, so it holds just the warnings of the two failing calls: one without a
  // client, and one whose client points to a local port where no server is expected.
  api::testing::LogCapture log(api::named_logger("ulvane::ui::tasks"));
  EXPECT_FALSE(build_task_items(root.id, nullptr));
  auto dead = *api::ApiClient::create("http://127.0.0.1:1");
  EXPECT_FALSE(build_task_items(root.id, &dead));
  auto lines = log.lines_starting("warning Failed to fetch tree for task overview: ");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "warning Failed to fetch tree for task overview: API client not available");
}

TEST_F(TaskItemsServerTest, APageSkipsARootThatCannotBeFetched) {
  auto r1 = record("one", {}, {}, TaskStatus::Todo);
  auto r2 = record("two", {}, {}, TaskStatus::Delay);
  put({r1, r2});
  // An id that was never saved, placed between two good roots: the failure must not stop the loop
  // before "two" is reached.
  auto missing = Uuid::generate_v4();
  api::testing::LogCapture log(api::named_logger("ulvane::ui::tasks"));
  auto items = build_task_items_for_roots({r1.id, missing, r2.id}, &client);
  ASSERT_TRUE(items);
  EXPECT_EQ(texts(*items), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(
      log.lines_starting("warning Failed to fetch tree for root " + missing.to_string()).size(),
      1u);
}

// Three tasks name the same three dependencies, nine references in all. One lookup each must do,
// also for those that fail.
TEST(TaskItemsRequests, EachDependencyOutsideTheTreeIsAskedForOnce) {
  auto root = record("root");
  auto a = record("a", root.id, {}, TaskStatus::Todo);
  auto b = record("b", root.id, a.id, TaskStatus::Todo);
  auto c = record("c", root.id, b.id, TaskStatus::Todo);
  auto gone = Uuid::generate_v4();
  auto failing = Uuid::generate_v4();
  auto outside = record("outside", {}, {}, TaskStatus::Cancelled);
  for (auto* task : {&a, &b, &c}) task->properties.depends_on = {gone, failing, outside.id};

  // The handler picks its reply by the end of the request target. It holds references to the
  // records above, which are declared before the stub and so outlive it.
  api::testing::StubServer stub(
      [&](const api::testing::StubRequest& r, api::testing::StubConnection& conn) {
        auto cells = api::Json::array();
        for (const auto& cell : {root, a, b, c}) cells.push_back(api::to_json(cell));
        if (r.target.ends_with("/tree")) {
          api::Json data = {{"cells", cells}};
          conn.respond(200, api::Json({{"success", true}, {"data", data}}).dump());
        } else if (r.target.ends_with(outside.id.to_string())) {
          conn.respond(200, api::Json({{"success", true}, {"data", api::to_json(outside)}}).dump());
        } else if (r.target.ends_with(failing.to_string())) {
          conn.respond(500, "no", "text/plain");
        } else {
          // This branch answers for "gone". A 404 here and the 500 above must both count as final:
          // neither gives a blocker, and neither is asked for again by the next task.
          conn.respond(404, R"({"success":false})");
        }
      });
  auto client = *api::ApiClient::create(stub.url());
  auto items = build_task_items(root.id, &client);
  ASSERT_TRUE(items);
  // Only "outside" could be fetched, so it is the one blocker of each task, and its Cancelled
  // status counts as resolved.
  for (const auto& item : *items) {
    ASSERT_EQ(item.blockers.size(), 1u);
    EXPECT_TRUE(item.blockers[0].is_resolved);
  }
  // Counted per target, so a repeated request shows up as a count above 1 even when the number of
  // targets is right.
  std::map<std::string, int> asked;
  for (const auto& r : stub.requests()) ++asked[r.target];
  EXPECT_EQ(asked.size(), 4u);  // the tree and each of the three dependencies
  for (const auto& [target, count] : asked) EXPECT_EQ(count, 1) << target;
}

// The overloads that take the application get their client from the cell manager, which has to be
// initialized first.
TEST_F(TaskItemsServerTest, TheApplicationsBuildersUseTheCellManagersClient) {
  auto root = record("root", {}, {}, TaskStatus::Todo);
  put({root});
  kit::TestApp t;
  backend::init_global_cell_manager(t.app());
  EXPECT_FALSE(build_task_items(root.id, t.app()));  // no client yet
  backend::global_cell_manager(t.app()).set_api_client(client);
  auto one = build_task_items(root.id, t.app());
  auto page = build_task_items_for_roots({root.id}, t.app());
  ASSERT_TRUE(one && page);
  // For a single root both builders must agree in whole items, not just in texts.
  EXPECT_EQ(*one, *page);
  EXPECT_EQ(texts(*one), (std::vector<std::string>{"root"}));
}

}  // namespace
}  // namespace ulvane::ui::tasks
