// Trees too large for one buffer go out in chunks; the bytes must not change.

#include <string>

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
    std::string sql = "BEGIN; CREATE TEMP TABLE proto AS SELECT * FROM cells WHERE id = '" + root +
                      "'; UPDATE proto SET parent_id = '" + root + "', content = '" +
                      std::string(300, 'x') + " \"quoted\" é';";
    for (int i = 0; i < count; ++i) {
      char id[40];
      std::snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000000", i + 1);
      sql +=
          std::string("UPDATE proto SET id = '") + id + "'; INSERT INTO cells SELECT * FROM proto;";
    }
    exec_sql(server.db_path, sql + "COMMIT");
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

}  // namespace
}  // namespace ulv_test
