// Clients that ask for large replies and then read slowly or not at all: they hold no reader,
// only a bounded number of bytes, and are dropped once they stop reading for a while.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/src/cell_manager/web_cell_manager.hpp"
#include "server/src/queries/search.hpp"
#include "server/src/types/codec.hpp"
#include "server/src/types/response.hpp"
#include "server/tests/http/http_client.hpp"
#include "server/tests/http/test_server.hpp"

namespace ulv_test {
namespace {

using namespace std::chrono_literals;
using ulv_server::http::ServerLimits;
namespace types = ulv_server::types;

std::string create_cell(const TestServer& server, const std::string& content) {
  auto r =
      send_json(server.port, "POST", "/api/v1/cells", nlohmann::json{{"content", content}}.dump());
  EXPECT_EQ(r.status, 201u) << r.body;
  return nlohmann::json::parse(r.body)["data"]["id"];
}

std::string request(const TestServer& server, const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
         "\r\n\r\n";
}

// A root with 30,000 children of about 700 bytes: a tree of about 20 MB as JSON.
std::string big_tree(const TestServer& server) {
  std::string root = create_cell(server, "big");
  add_children(server, root, 30'000, std::string(600, 'x'));
  return root;
}

// Opens `count` connections that ask for `target` and read nothing after its first bytes.
std::vector<std::unique_ptr<RawConnection>> stall(const TestServer& server,
                                                  const std::string& target, int count,
                                                  const std::string& from = "") {
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < count; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(server.port, from));
    stalled.back()->send(request(server, target));
    EXPECT_TRUE(stalled.back()->read_until("{\"success\":true")) << i;
  }
  return stalled;
}

TEST(SlowReaders, ClientsThatReadNothingLeaveOtherReadsFast) {
  TestServer server;
  std::string big = big_tree(server);
  std::string small = create_cell(server, "small");
  add_children(server, small, 999);
  // Eight replies of 20 MB waiting on their clients.
  auto stalled = stall(server, "/api/v1/cells/" + big + "/tree", 8);

  struct Case {
    std::string target;
    std::string member;
  };
  const Case cases[] = {{"/api/v1/cells/" + small + "/tree", "count"}, {"/api/v1/cells/roots", ""}};
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    auto r = get(server.port, c.target);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.status, 200u) << c.target;
    EXPECT_LT(took, 1s) << c.target;
    if (!c.member.empty()) {
      EXPECT_EQ(nlohmann::json::parse(r.body)["data"][c.member], 1000);
    }
  }
}

TEST(SlowReaders, AReplyItsClientStopsReadingIsDroppedEarly) {
  LogCapture log;
  ServerLimits limits;
  limits.stall_timeout = 300ms;  // the write deadline stays at its minute
  TestServer server(std::nullopt, limits);
  std::string big = big_tree(server);
  auto stalled = stall(server, "/api/v1/cells/" + big + "/tree", 1);
  ASSERT_TRUE(log.wait_for("dropped a client that stopped reading", 20'000));
  // What arrives now is what the server had written before it gave up: a body cut short.
  ASSERT_TRUE(stalled[0]->read_until_closed(20s));
  EXPECT_EQ(stalled[0]->received().find("0\r\n\r\n"), std::string::npos);
  EXPECT_LT(stalled[0]->received().size(), 20'000'000u);
}

TEST(SlowReaders, BytesHeldForOneAddressAreCapped) {
  LogCapture log;
  ServerLimits limits;
  limits.held_bytes_per_client = 4u << 20;
  TestServer server(std::nullopt, limits);
  big_tree(server);
  const std::string list = "/api/v1/cells/recent?limit=100000";
  // The first client reads nothing: its reply is cut once it holds the address's share.
  auto stalled = stall(server, list, 1);
  ASSERT_TRUE(log.wait_for("too many bytes held", 20'000));
  // Another address still gets a whole list of a few MB, within its own share.
  RawConnection other(server.port, "127.0.0.2");
  other.send(request(server, "/api/v1/cells/recent?limit=3000"));
  ASSERT_TRUE(other.read_until("\r\n0\r\n\r\n", 60s));
  EXPECT_EQ(other.status(), 200u);
  // And the first address still gets small answers.
  EXPECT_EQ(get(server.port, "/api/v1/cells/recent?limit=5").status, 200u);
}

// Lists go out in chunks once large; their bytes are those of the single-buffer encodings.
TEST(SlowReaders, LargeListsKeepTheirBytes) {
  TestServer server;
  std::string root = create_cell(server, "root");
  add_children(server, root, 3'000, std::string(300, 'z') + " \"q\" é");
  // Roots, so the roots list is large too.
  for (int i = 0; i < 3; ++i) create_cell(server, "top " + std::to_string(i));
  exec_sql(server.db_path, "UPDATE cells SET parent_id = NULL WHERE rowid % 2 = 0");
  auto opened = ulv_server::cell_manager::WebCellManager::open(server.db_path.string());
  ASSERT_TRUE(opened.ok());
  auto cells = std::move(opened).value();
  auto wrap = [](std::string data) { return R"({"success":true,"data":)" + data + "}"; };

  auto roots = cells.get_root_cells();
  ASSERT_TRUE(roots.ok());
  auto recent = cells.get_recent_cells_for_completion(100'000, std::nullopt, std::nullopt);
  ASSERT_TRUE(recent.ok());
  auto found = cells.search("z", 100'000, 0);
  ASSERT_TRUE(found.ok());
  auto smart = cells.search_with_type("zz", "smart", 100'000, 0, false);
  ASSERT_TRUE(smart.ok());
  ASSERT_GT(roots->size(), 1000u);
  ASSERT_GT(found->size(), 2000u);

  struct Case {
    std::string target, expected;
  };
  const Case cases[] = {
      {"/api/v1/cells/roots", wrap(types::to_json_text(*roots))},
      {"/api/v1/cells/recent?limit=100000",
       wrap(types::to_json_text(types::RecentCellsResponse{*recent}))},
      {"/api/v1/cells?q=z&limit=100000",
       wrap(R"({"query":"z","cells":)" + types::to_json_text(*found) +
            ",\"count\":" + std::to_string(found->size()) + "}")},
      {"/api/v1/search?q=zz&limit=100000",
       wrap(R"({"query":"zz","search_type":"smart","results":)" + types::to_json_text(*smart) +
            ",\"count\":" + std::to_string(smart->size()) + "}")},
  };
  for (const auto& c : cases) {
    auto r = get(server.port, c.target);
    EXPECT_EQ(r.status, 200u) << c.target;
    EXPECT_EQ(r.header("transfer-encoding"), "chunked") << c.target;
    EXPECT_TRUE(r.body == c.expected)
        << c.target << ": " << r.body.size() << " bytes, expected " << c.expected.size();
  }
}

}  // namespace
}  // namespace ulv_test
