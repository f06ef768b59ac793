// Trees too large for one buffer go out in chunks, as JSON and as text, for cells and pages;
// the bytes must not change.

#include <algorithm>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/src/cell_manager/web_cell_manager.hpp"
#include "server/src/http/text_render.hpp"
#include "server/src/types/response.hpp"
#include "server/tests/http/api_fixture.hpp"

namespace ulv_test {
namespace {

namespace types = ulv_server::types;

// The tree as lines the way the single-buffer text answer renders it: depth first from the
// root, children in the order of the tree's cells, four blanks a level.
void tree_lines(const std::vector<types::CellRecord>& cells, const base::Uuid& id,
                std::size_t depth, std::set<base::Uuid>& done, std::string& out) {
  auto cell = std::find_if(cells.begin(), cells.end(), [&](const auto& c) { return c.id == id; });
  if (cell == cells.end() || !done.insert(id).second) return;
  std::string text = ulv_server::http::markdown_to_text(cell->content);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    out += std::string(depth * 4, ' ') + line + "\n";
  for (const auto& child : cells)
    if (child.parent_id == id) tree_lines(cells, child.id, depth + 1, done, out);
}

class TreeStreamTest : public ApiTest {
 protected:
  // A root with `count` children of a few hundred bytes each, straight into the file, and an
  // embed that pulls a cell of the same tree into the walk ahead of its place: under the root
  // T (with the bulk and U below it), then A with F, then E embedding T.
  std::string big_tree(int count) {
    std::string root = create("root");
    std::string t = create("target", root);
    std::string a = create("aside", root, t);
    create("under target", t);
    std::string f = create("first", a);
    std::string e = create("embed", a, f);
    EXPECT_TRUE(exec_sql(server.db_path, "UPDATE cells SET type = 'embed', ref_id = '" + t +
                                             "' WHERE id = '" + e + "'"));
    add_children(server, t, count, std::string(300, 'x') + " \"quoted\" é");
    return root;
  }

  ulv_server::cell_manager::WebCellManager cells() {
    auto opened = ulv_server::cell_manager::WebCellManager::open(server.db_path.string());
    EXPECT_TRUE(opened.ok());
    return std::move(opened).value();
  }

  // The answers as the single-buffer encodings of the whole trees give them.
  std::string whole_reply(const std::string& root) {
    auto id = *base::Uuid::parse(root);
    auto tree = cells().get_tree(id);
    EXPECT_TRUE(tree.ok());
    return types::into_response(200, types::ApiResponse<types::TreeResponse>::success(
                                         types::TreeResponse{id, std::move(tree).value()}))
        .body;
  }
  std::string whole_text(const std::string& root) {
    auto id = *base::Uuid::parse(root);
    auto tree = cells().get_tree(id);
    EXPECT_TRUE(tree.ok());
    std::set<base::Uuid> done;
    std::string out;
    tree_lines(*tree, id, 0, done, out);
    return out;
  }
  std::string whole_page(const std::string& page) {
    auto id = *base::Uuid::parse(page);
    auto roots = cells().get_page_tree(id);
    EXPECT_TRUE(roots.ok());
    types::PageTreeResponse response{id, {}};
    for (auto& root : *roots)
      response.roots.push_back(types::TreeResponse{root.root_id, std::move(root.cells)});
    return types::into_response(
               200, types::ApiResponse<types::PageTreeResponse>::success(std::move(response)))
        .body;
  }
  std::string whole_page_text(const std::string& page) {
    auto roots = cells().get_page_tree(*base::Uuid::parse(page));
    EXPECT_TRUE(roots.ok());
    std::string out;
    for (const auto& root : *roots) {
      std::set<base::Uuid> done;
      out += std::string(40, '=') + "\n";
      tree_lines(root.cells, root.root_id, 0, done, out);
      out += "\n";
    }
    return out;
  }

  // A page with the big tree, a small one and a root that was deleted.
  std::string page_of(const std::string& big) {
    std::string page = parse(send("POST", "/api/v1/pages", R"({"title":"P"})"))["data"];
    std::string small = create("small");
    create("leaf", small);
    std::string gone = create("gone");
    for (const auto& root : {big, small, gone})
      EXPECT_EQ(send("POST", "/api/v1/pages/" + page + "/roots",
                     nlohmann::json{{"root_cell_id", root}}.dump())
                    .status,
                201u);
    EXPECT_EQ(del("/api/v1/cells/" + gone).status, 200u);
    return page;
  }

  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(server.port) + "\r\n"; }
};

TEST_F(TreeStreamTest, LargeTreesAreChunkedWithTheSameBytes) {
  std::string root = big_tree(3000);
  std::string page = page_of(root);
  struct Case {
    std::string path, expected, content_type;
  };
  const std::string json = "application/json", text = "text/plain; charset=utf-8";
  const Case cases[] = {
      {"/api/v1/cells/" + root + "/tree", whole_reply(root), json},
      {"/api/v1/cells/" + root + "/tree?format=text", whole_text(root), text},
      {"/api/v1/pages/" + page + "/tree", whole_page(page), json},
      {"/api/v1/pages/" + page + "/tree?format=text", whole_page_text(page), text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_GT(c.expected.size(), 900'000u);
    auto r = get(c.path);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.header("transfer-encoding").value_or(""), "chunked");
    EXPECT_EQ(r.header("content-type").value_or(""), c.content_type);
    EXPECT_TRUE(r.body == c.expected) << r.body.size() << " bytes against " << c.expected.size();

    // HTTP/1.0 has no chunks: the bare body, ended by the close.
    RawConnection old(server.port);
    old.send("GET " + c.path + " HTTP/1.0\r\n" + host() + "\r\n");
    ASSERT_TRUE(old.read_until_closed());
    const std::string& raw = old.received();
    auto split = raw.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    std::string head = raw.substr(0, split);
    EXPECT_EQ(head.rfind("HTTP/1.0 200", 0), 0u) << head;
    EXPECT_EQ(head.find("chunked"), std::string::npos) << head;
    EXPECT_TRUE(raw.substr(split + 4) == c.expected);

    // The connection serves its next request once the last chunk is out; HEAD sends the head
    // alone, and the next answer follows it directly.
    RawConnection kept(server.port);
    kept.send("GET " + c.path + " HTTP/1.1\r\n" + host() + "\r\n");
    ASSERT_TRUE(kept.read_until("\r\n0\r\n\r\n"));
    kept.send("HEAD " + c.path + " HTTP/1.1\r\n" + host() + "\r\nGET /api/health HTTP/1.1\r\n" +
              host() + "\r\n");
    ASSERT_TRUE(kept.read_until(R"("latest":1})"));
    std::string after = kept.received().substr(kept.received().find("\r\n0\r\n\r\n") + 7);
    auto head_end = after.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    EXPECT_NE(after.substr(0, head_end).find("Transfer-Encoding: chunked"), std::string::npos)
        << after.substr(0, head_end);
    EXPECT_EQ(after.substr(head_end + 4).rfind("HTTP/1.1 200 OK\r\n", 0), 0u)
        << after.substr(head_end + 4, 200);
  }

  // A missing cell still answers as before.
  std::string missing = "0badc0de-0000-4000-8000-000000000000";
  auto gone = get("/api/v1/cells/" + missing + "/tree");
  EXPECT_EQ(gone.status, 404u);
  EXPECT_EQ(gone.body, R"({"success":false,"error":"Cell )" + missing + R"( not found"})");
  auto gone_text = get("/api/v1/cells/" + missing + "/tree?format=text");
  EXPECT_EQ(gone_text.status, 404u);
  EXPECT_EQ(gone_text.body, "Cell " + missing + " not found");
}

TEST_F(TreeStreamTest, SmallTreesKeepOneBufferAndTheirLength) {
  // A light tree, and one of about 150 kB that is made by a reader rather than inline.
  for (int count : {20, 250}) {
    SCOPED_TRACE(count);
    std::string root = big_tree(count);
    std::string page = page_of(root);
    for (const auto& path :
         {"/api/v1/cells/" + root + "/tree", "/api/v1/cells/" + root + "/tree?format=text",
          "/api/v1/pages/" + page + "/tree", "/api/v1/pages/" + page + "/tree?format=text"}) {
      SCOPED_TRACE(path);
      auto r = get(path);
      EXPECT_EQ(r.status, 200u);
      EXPECT_FALSE(r.header("transfer-encoding").has_value());
      EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
      auto head = http(server.port, {"HEAD", path, "", {}});
      EXPECT_EQ(head.header("content-length"), std::to_string(r.body.size()));
      EXPECT_EQ(head.body, "");
    }
    EXPECT_EQ(get("/api/v1/cells/" + root + "/tree").body, whole_reply(root));
    EXPECT_EQ(get("/api/v1/cells/" + root + "/tree?format=text").body, whole_text(root));
    EXPECT_EQ(get("/api/v1/pages/" + page + "/tree").body, whole_page(page));
    EXPECT_EQ(get("/api/v1/pages/" + page + "/tree?format=text").body, whole_page_text(page));
  }
}

TEST_F(TreeStreamTest, ClientsThatLeaveMidStreamFreeTheirReaders) {
  std::string root = big_tree(8000);
  std::string page = page_of(root);
  // Twelve clients, each gone after the first bytes of its tree, by turns on a cell's tree as
  // JSON and a page's as text.
  for (int i = 0; i < 12; ++i) {
    RawConnection quitter(server.port);
    bool text = i % 2;
    quitter.send(
        "GET " +
        (text ? "/api/v1/pages/" + page + "/tree?format=text" : "/api/v1/cells/" + root + "/tree") +
        " HTTP/1.1\r\n" + host() + "\r\n");
    ASSERT_TRUE(quitter.read_until(text ? "=\nroot\n" : "\"cells\":["));
    quitter.reset();
  }
  auto r = get("/api/v1/cells/" + root + "/tree");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(nlohmann::json::parse(r.body)["data"]["count"], 8006);
}

// Chunks made ahead of the client wait in memory while the server's budget allows, else in a
// file, and a reply may pass from one to the other and back: the bytes stay those of the
// single-buffer encoding either way.
TEST(TreeStream, LargeTreesKeepTheirBytesWhereverTheirChunksWait) {
  struct Case {
    const char* name;
    std::size_t held_memory;
  };
  const Case cases[] = {
      {"all in files", 0},
      {"one chunk in memory, the rest by turns", 64 * 1024},
      {"the usual budget", ulv_server::http::ServerLimits{}.held_memory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ulv_server::http::ServerLimits limits;
    limits.held_memory = c.held_memory;
    TestServer server(std::nullopt, limits);
    auto created = nlohmann::json::parse(
        send_json(server.port, "POST", "/api/v1/cells", R"({"content":"root"})").body);
    std::string root = created["data"]["id"];
    add_children(server, root, 6000, std::string(300, 'q') + " \"quoted\" é");
    auto id = *base::Uuid::parse(root);
    auto opened = ulv_server::cell_manager::WebCellManager::open(server.db_path.string());
    ASSERT_TRUE(opened.ok());
    auto tree = opened->get_tree(id);
    ASSERT_TRUE(tree.ok());
    std::string expected =
        types::into_response(200, types::ApiResponse<types::TreeResponse>::success(
                                      types::TreeResponse{id, std::move(tree).value()}))
            .body;
    ASSERT_GT(expected.size(), 2'000'000u);
    // Several at once, so that they also compete for the budget.
    std::vector<std::future<HttpResult>> replies;
    for (int i = 0; i < 4; ++i) {
      replies.push_back(std::async(std::launch::async, [&] {
        return get(server.port, "/api/v1/cells/" + root + "/tree");
      }));
    }
    for (auto& reply : replies) {
      auto r = reply.get();
      EXPECT_EQ(r.status, 200u);
      EXPECT_EQ(r.header("transfer-encoding").value_or(""), "chunked");
      EXPECT_TRUE(r.body == expected) << r.body.size() << " bytes against " << expected.size();
    }
  }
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
  // Twelve clients, each reading nothing after the first bytes, of the JSON or the text.
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 12; ++i) {
    bool text = i % 2;
    stalled.push_back(std::make_unique<RawConnection>(server.port));
    stalled.back()->send("GET /api/v1/cells/" + root + (text ? "/tree?format=text" : "/tree") +
                         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                         "\r\n\r\n");
    ASSERT_TRUE(stalled.back()->read_until(text ? "root\n" : "\"cells\":["));
  }
  auto r = get(server.port, "/api/v1/cells/" + root + "/tree");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(nlohmann::json::parse(r.body)["data"]["count"], 20001);
}

}  // namespace
}  // namespace ulv_test
