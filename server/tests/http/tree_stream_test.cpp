// Trees too large for one buffer go out in chunks; the bytes must not change.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/src/cell_manager/web_cell_manager.hpp"
#include "server/src/types/response.hpp"
#include "server/tests/http/api_fixture.hpp"

namespace ulv_test {
namespace {

class TreeStreamTest : public ApiTest {
 protected:
  // A root with `count` children of a few hundred bytes each, straight into the file.
  std::string big_tree(int count) {
    std::string root = create("root");
    add_children(server, root, count, std::string(300, 'x') + " \"quoted\" é");
    return root;
  }

  // The reply as the single-buffer encoding of the whole tree gives it.
  std::string whole_reply(const std::string& root) {
    auto cells = ulv_server::cell_manager::WebCellManager::open(server.db_path.string());
    EXPECT_TRUE(cells.ok());
    auto id = *base::Uuid::parse(root);
    auto tree = cells.value().get_tree(id);
    EXPECT_TRUE(tree.ok());
    namespace types = ulv_server::types;
    return types::into_response(200, types::ApiResponse<types::TreeResponse>::success(
                                         types::TreeResponse{id, std::move(tree).value()}))
        .body;
  }
};

TEST_F(TreeStreamTest, ALargeTreeIsChunkedWithTheSameBytes) {
  std::string root = big_tree(3000);
  std::string expected = whole_reply(root);
  ASSERT_GT(expected.size(), 1'000'000u);

  auto r = get("/api/v1/cells/" + root + "/tree");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.header("transfer-encoding").value_or(""), "chunked");
  EXPECT_EQ(r.header("content-type").value_or(""), "application/json");
  EXPECT_TRUE(r.body == expected) << r.body.size() << " bytes against " << expected.size();

  // HTTP/1.0 has no chunks: the bare body, ended by the close.
  RawConnection old(server.port);
  old.send("GET /api/v1/cells/" + root +
           "/tree HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.port) + "\r\n\r\n");
  ASSERT_TRUE(old.read_until_closed());
  const std::string& raw = old.received();
  auto split = raw.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  std::string head = raw.substr(0, split);
  EXPECT_EQ(head.rfind("HTTP/1.0 200", 0), 0u) << head;
  EXPECT_EQ(head.find("chunked"), std::string::npos) << head;
  EXPECT_TRUE(raw.substr(split + 4) == expected);

  // The connection serves its next request once the last chunk is out.
  RawConnection kept(server.port);
  std::string host = "Host: 127.0.0.1:" + std::to_string(server.port) + "\r\n";
  kept.send("GET /api/v1/cells/" + root + "/tree HTTP/1.1\r\n" + host + "\r\n");
  ASSERT_TRUE(kept.read_until("\r\n0\r\n\r\n"));
  kept.send("GET /api/health HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_TRUE(kept.read_until(R"("latest":1})"));

  // A missing cell still answers as before.
  std::string missing = "0badc0de-0000-4000-8000-000000000000";
  auto gone = get("/api/v1/cells/" + missing + "/tree");
  EXPECT_EQ(gone.status, 404u);
  EXPECT_EQ(gone.body, R"({"success":false,"error":"Cell )" + missing + R"( not found"})");
}

TEST_F(TreeStreamTest, ClientsThatLeaveMidStreamFreeTheirReaders) {
  std::string root = big_tree(8000);
  std::string request = "GET /api/v1/cells/" + root +
                        "/tree HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                        "\r\n\r\n";
  // More clients than reader threads, each gone after the first bytes of its tree.
  for (int i = 0; i < 12; ++i) {
    RawConnection quitter(server.port);
    quitter.send(request);
    ASSERT_TRUE(quitter.read_until("\"cells\":["));
    quitter.reset();
  }
  auto r = get("/api/v1/cells/" + root + "/tree");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(nlohmann::json::parse(r.body)["data"]["count"], 8001);
}

TEST(TreeStream, ClientsThatStopReadingAreDroppedByTheWriteDeadline) {
  using namespace std::chrono_literals;
  ulv_server::http::ServerLimits limits;
  // Long enough that the one client that does read, slowed by a busy machine, keeps up.
  limits.write_timeout = 1500ms;
  TestServer server(std::nullopt, limits);
  auto created = nlohmann::json::parse(
      send_json(server.port, "POST", "/api/v1/cells", R"({"content":"root"})").body);
  std::string root = created["data"]["id"];
  // Each reply is larger than what the socket buffers can hold.
  add_children(server, root, 20000, std::string(1000, 'y'));
  std::string request = "GET /api/v1/cells/" + root +
                        "/tree HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                        "\r\n\r\n";
  // More clients than reader threads, each reading nothing after the first bytes.
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 12; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(server.port));
    stalled.back()->send(request);
    ASSERT_TRUE(stalled.back()->read_until("\"cells\":["));
  }
  auto r = get(server.port, "/api/v1/cells/" + root + "/tree");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(nlohmann::json::parse(r.body)["data"]["count"], 20001);
}

}  // namespace
}  // namespace ulv_test
