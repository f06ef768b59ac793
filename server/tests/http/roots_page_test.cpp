// The top-level cells a page at a time, in the clients' order (the sibling chain), while the
// whole list keeps its answer.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/tests/http/api_fixture.hpp"

namespace ulv_test {
namespace {

class RootsPageTest : public ApiTest {
 protected:
  // Ids of a page's cells, and the page's own figures.
  struct Page {
    std::vector<std::string> ids;
    std::uint64_t count = 0, total = 0;
    std::string next;  // the cursor as JSON text
  };
  Page page(const std::string& query) {
    auto r = get("/api/v1/cells/roots/page" + query);
    EXPECT_EQ(r.status, 200u) << query << ": " << r.body;
    Page p;
    if (r.status != 200) return p;
    auto data = parse(r)["data"];
    for (const auto& c : data["cells"]) p.ids.push_back(c["id"].get<std::string>());
    p.count = data["count"];
    p.total = data["total"];
    p.next = data["next"].dump();
    return p;
  }
};

TEST_F(RootsPageTest, PagesFollowTheSiblingChainNotCreation) {
  // Made a, b, c, d; linked to read d b c a. A cell whose previous sibling does not exist comes
  // after the chain; a child is no root.
  std::string a = create("a");
  std::string b = create("b");
  std::string c = create("c");
  std::string d = create("d");
  std::string child = create("child", a);
  std::string stray = create("stray");
  auto link = [&](const std::string& id, const std::string& previous) {
    std::string value = previous.empty() ? "NULL" : "'" + previous + "'";
    return "UPDATE cells SET previous_sibling_id = " + value + " WHERE id = '" + id + "';";
  };
  ASSERT_TRUE(exec_sql(server.db_path, link(d, "") + link(b, d) + link(c, b) + link(a, c) +
                                           link(stray, "0badc0de-0000-4000-8000-000000000000")));
  const std::vector<std::string> shown = {d, b, c, a, stray};

  auto all = page("");
  EXPECT_EQ(all.ids, shown);
  EXPECT_EQ(all.total, 5u);
  EXPECT_EQ(all.count, 5u);
  EXPECT_EQ(all.next, "null");

  // Pages that follow the chain say to go on after their last cell; pages taken from the whole
  // order (past the end of the chain, or by position) give the next position.
  auto after = [](const std::string& id) { return R"({"after":")" + id + R"("})"; };
  struct Case {
    std::string query;
    std::vector<std::string> ids;
    std::string next;
  };
  const Case cases[] = {
      {"?limit=2", {d, b}, after(b)},
      {"?after=" + b + "&limit=2", {c, a}, after(a)},
      {"?after=" + a + "&limit=2", {stray}, "null"},
      {"?offset=2&limit=2", {c, a}, R"({"offset":4})"},
      {"?offset=4&limit=2", {stray}, "null"},
      {"?offset=9&limit=2", {}, "null"},
      {"?after=" + stray, {}, "null"},
      // A cell that is no root (or gone) falls back to the position.
      {"?after=0badc0de-0000-4000-8000-000000000000&offset=3", {a, stray}, "null"},
      {"?after=" + child + "&offset=1&limit=2", {b, c}, R"({"offset":3})"},
      {"?limit=1000", shown, "null"},
      {"?unknown=1&limit=1", {d}, after(d)},
  };
  for (const auto& k : cases) {
    auto p = page(k.query);
    EXPECT_EQ(p.ids, k.ids) << k.query;
    EXPECT_EQ(p.next, k.next) << k.query;
    EXPECT_EQ(p.count, k.ids.size()) << k.query;
    EXPECT_EQ(p.total, 5u) << k.query;
  }

  // Following the cursors visits every root once, in order.
  std::vector<std::string> walked;
  std::string query = "?limit=2";
  for (int guard = 0; guard < 10; ++guard) {
    auto r = parse(get("/api/v1/cells/roots/page" + query));
    for (const auto& cell : r["data"]["cells"]) walked.push_back(cell["id"].get<std::string>());
    const auto& next = r["data"]["next"];
    if (next.is_null()) break;
    query = next.contains("after") ? "?limit=2&after=" + next["after"].get<std::string>()
                                   : "?limit=2&offset=" + std::to_string(next["offset"].get<int>());
  }
  EXPECT_EQ(walked, shown);

  // Deleted roots leave the pages; the whole list is still every root in creation order.
  ASSERT_EQ(del("/api/v1/cells/" + c).status, 200u);
  EXPECT_EQ(page("").ids, (std::vector<std::string>{d, b, a, stray}));
  std::vector<std::string> created;
  auto whole = parse(get("/api/v1/cells/roots"));
  for (const auto& cell : whole["data"]) created.push_back(cell["id"].get<std::string>());
  EXPECT_EQ(created, (std::vector<std::string>{a, b, d, stray}));
}

TEST_F(RootsPageTest, BadParametersAreRefusedWithTheReason) {
  struct Case {
    std::string query;
    std::string error;  // the start of the answer's text
  };
  const Case cases[] = {
      {"?limit=0", R"({"success":false,"error":"limit must be from 1 to 1000"})"},
      {"?limit=1001", R"({"success":false,"error":"limit must be from 1 to 1000"})"},
      {"?limit=ten", "Failed to deserialize query string: "},
      {"?offset=-1", "Failed to deserialize query string: "},
      {"?after=not-an-id", R"({"success":false,"error":"after must be a cell id"})"},
  };
  for (const auto& c : cases) {
    auto r = get("/api/v1/cells/roots/page" + c.query);
    EXPECT_EQ(r.status, 400u) << c.query;
    EXPECT_EQ(r.body.substr(0, c.error.size()), c.error) << c.query << ": " << r.body;
  }
}

}  // namespace
}  // namespace ulv_test
