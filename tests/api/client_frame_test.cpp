// The request frame against a scripted server: request shapes, statuses, envelopes, bodies
// that are not what they should be, and every timeout.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/api/client.hpp"
#include "tests/api/stub_server.hpp"

namespace ulvane::api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::StubConnection;
using testing::StubRequest;
using testing::StubServer;
using Clock = std::chrono::steady_clock;

const Uuid kId = *Uuid::parse("0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b");
// Differs from kId so that a request which mixes up the page and the root, or the cell and its
// parent, shows in the path or body.
const Uuid kOther = *Uuid::parse("11111111-2222-4333-8444-555555555555");

// Creation is expected to succeed even for text that is no URL; the tests below rely on such a
// client failing only when it is called. EXPECT is used because ASSERT returns void and cannot
// stand in a function that returns a value.
ApiClient client_for(const std::string& url) {
  auto client = ApiClient::create(url);
  EXPECT_TRUE(client.ok());
  return std::move(*client);
}

// Measured on the steady clock, so a change of the system time during a test cannot distort the
// timeout bounds.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A server that answers every request with the same status and body.
struct FixedReply {
  // The handler reads status and body through this, so a FixedReply must stay where it was built.
  // Both are declared before the server and are therefore destroyed after it, which keeps them
  // valid for as long as the handler can run.
  int status;
  std::string body;
  std::unique_ptr<StubServer> server = std::make_unique<StubServer>(
      [this](const StubRequest&, StubConnection& c) { c.respond(status, body); });
};

// Makes each call in the table once through a single client, then compares the request the server
// recorded last with the expected method, target, body and headers. The results are cast to void
// because the fixed null reply does not suit every call; only what was sent matters here.
TEST(ApiClientFrame, RequestsHaveTheirMethodPathAndExactBody) {
  StubServer server([](const StubRequest&, StubConnection& c) {
    c.respond(200, R"({"success":true,"data":null})");
  });
  // Trailing slashes of the base URL never double up in front of "api".
  ApiClient client = client_for(server.url() + "//");
  CellRecord cell;
  cell.id = kId;
  cell.type = CellType::text();

  struct Case {
    std::function<void()> call;
    const char* method;
    std::string target;
    std::optional<std::string> body;  // nothing: no body and no content type
  };
  const std::string id = kId.to_string(), other = kOther.to_string();
  // The search rows also pin the escaping: "a&b #1" must arrive as a%26b%20%231, with %20 and not
  // a plus for the space, and an empty query still sends "q=". In the app-data path the slash of
  // "a/b c" becomes %2F, so the key stays one path segment.
  const Case cases[] = {
      {[&] { (void)client.get_cell(kId); }, "GET", "/api/v1/cells/" + id, {}},
      {[&] { (void)client.get_tree(kId); }, "GET", "/api/v1/cells/" + id + "/tree", {}},
      {[&] { (void)client.find_children(kId); }, "GET", "/api/v1/cells/" + id + "/children", {}},
      {[&] { (void)client.get_cell_stats(kId); }, "GET", "/api/v1/cells/" + id + "/stats", {}},
      {[&] { (void)client.mark_cell_read(kId); }, "POST", "/api/v1/cells/" + id + "/read", {}},
      {[&] { (void)client.save_cell_records({}); }, "POST", "/api/v1/cells/save",
       R"({"cells":[]})"},
      {[&] { (void)client.save_cell_records({cell}); }, "POST", "/api/v1/cells/save",
       R"({"cells":[)" + to_json_text(cell) + "]}"},
      {[&] { (void)client.move_cell(kId, std::nullopt, std::nullopt); }, "PATCH",
       "/api/v1/cells/" + id + "/move", R"({"parent_id":null,"previous_sibling_id":null})"},
      {[&] { (void)client.move_cell(kId, kOther, kOther); }, "PATCH",
       "/api/v1/cells/" + id + "/move",
       R"({"parent_id":")" + other + R"(","previous_sibling_id":")" + other + R"("})"},
      {[&] { (void)client.delete_cell_recursive(kId); },
       "DELETE",
       "/api/v1/cells/" + id + "/recursive",
       {}},
      {[&] { (void)client.delete_cell_and_update_siblings(kId); },
       "DELETE",
       "/api/v1/cells/" + id + "/with-siblings",
       {}},
      {[&] { (void)client.convert_to_embed(kId); },
       "POST",
       "/api/v1/cells/" + id + "/convert-to-embed",
       {}},
      {[&] { (void)client.convert_to_reference(kId); },
       "POST",
       "/api/v1/cells/" + id + "/convert-to-reference",
       {}},
      {[&] { (void)client.search_with_type("a&b #1", "exact_ci_root_priority", 50); },
       "GET",
       "/api/v1/search?q=a%26b%20%231&search_type=exact_ci_root_priority&limit=50",
       {}},
      {[&] { (void)client.search_with_breadcrumb("", "smart", 7); },
       "GET",
       "/api/v1/search?q=&search_type=smart&limit=7&breadcrumb=true",
       {}},
      {[&] { (void)client.get_recent_cells_with_breadcrumb(50); },
       "GET",
       "/api/v1/cells/recent?limit=50&breadcrumb=true",
       {}},
      {[&] { (void)client.execute_query_sql("SELECT id\nFROM cells WHERE content = \"a\\b\""); },
       "POST", "/api/v1/query/execute",
       R"({"sql":"SELECT id\nFROM cells WHERE content = \"a\\b\""})"},
      {[&] { (void)client.get_app_data("a/b c"); }, "GET", "/api/v1/app-data/a%2Fb%20c", {}},
      {[&] { (void)client.save_app_data("k", Json::parse(R"({"z":1,"a":[true,null]})")); }, "PUT",
       "/api/v1/app-data/k", R"({"value":{"z":1,"a":[true,null]}})"},
      {[&] { (void)client.delete_app_data("focus_window_mode"); },
       "DELETE",
       "/api/v1/app-data/focus_window_mode",
       {}},
      {[&] { (void)client.add_page_root(kId, kOther); }, "POST", "/api/v1/pages/" + id + "/roots",
       R"({"root_cell_id":")" + other + R"("})"},
      {[&] { (void)client.remove_page_root(kId, kOther); },
       "DELETE",
       "/api/v1/pages/" + id + "/roots/" + other,
       {}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    c.call();
    auto requests = server.requests();
    // The server keeps its requests across the loop, so after case i there must be exactly i + 1.
    // A call that sent nothing, or sent its request twice, fails here before the wrong request is
    // compared.
    ASSERT_EQ(requests.size(), i + 1) << c.target;
    const StubRequest& r = requests.back();
    EXPECT_EQ(r.method, c.method) << c.target;
    EXPECT_EQ(r.target, c.target);
    EXPECT_FALSE(r.has_header("user-agent")) << c.target;
    // A call without a body must also leave out the content type; a call with one must match byte
    // for byte, including the order of the JSON keys.
    if (c.body) {
      EXPECT_EQ(r.body, *c.body);
      EXPECT_EQ(r.header("content-type"), "application/json") << c.target;
    } else {
      EXPECT_EQ(r.body, "") << c.target;
      EXPECT_FALSE(r.has_header("content-type")) << c.target;
    }
  }
}

// Each case pairs a status and body with a call, and the lambdas turn the result into one line of
// text, so values and errors compare as plain strings in one table.
TEST(ApiClientFrame, StatusesEnvelopesAndBodies) {
  struct Case {
    int status;
    std::string body;
    std::function<std::string(const ApiClient&)> call;  // "ok: ..." or the error text
    std::string expected;
  };
  auto tree = [](const ApiClient& c) {
    auto r = c.get_tree(kId);
    return r ? fmt::format("ok: {} cells", r->size()) : r.error();
  };
  // There are two levels to tell apart: the outer result says whether the call worked, the inner
  // optional whether the cell exists. A 404 counts as a working call with no cell.
  auto cell = [](const ApiClient& c) {
    auto r = c.get_cell(kId);
    return r ? std::string(*r ? "ok: present" : "ok: absent") : r.error();
  };
  // Null data means the key is absent, while data whose value is null is a stored null and prints
  // as "ok: null". The dump also shows that object keys keep the order they were sent in: "b"
  // stays before "a".
  auto app_data = [](const ApiClient& c) {
    auto r = c.get_app_data("k");
    return r ? (*r ? "ok: " + (*r)->dump() : "ok: absent") : r.error();
  };
  // Compares with a default-constructed response, because stats with null or absent data are
  // expected to come back as defaults and not as an error.
  auto stats = [](const ApiClient& c) {
    auto r = c.get_cell_stats(kId);
    return r ? std::string(*r == CellStatsResponse{} ? "ok: default" : "ok: other") : r.error();
  };
  auto embed = [](const ApiClient& c) {
    auto r = c.convert_to_embed(kId);
    return r ? "ok: " + r->new_cell_id.to_string() : r.error();
  };
  auto mark = [](const ApiClient& c) {
    auto r = c.mark_cell_read(kId);
    return r ? std::string("ok") : r.error();
  };
  auto add_root = [](const ApiClient& c) {
    auto r = c.add_page_root(kId, kOther);
    return r ? std::string("ok") : r.error();
  };
  // The boolean is printed because a successful removal can still report false, which is also what
  // null data gives.
  auto remove_root = [](const ApiClient& c) {
    auto r = c.remove_page_root(kId, kOther);
    return r ? fmt::format("ok: {}", *r) : r.error();
  };
  auto deleted = [](const ApiClient& c) {
    auto r = c.delete_app_data("k");
    return r ? fmt::format("ok: {}", *r) : r.error();
  };
  const std::string convert_data = R"({"success":true,"data":{"new_cell_id":")" +
                                   kOther.to_string() +
                                   R"(","original_id":"x","affected_ids":[]}})";

  // The same input can mean different things by call: a 404 is an error for the tree and for
  // deleting app data, but "absent" for a cell or app data lookup. With an error status the body
  // is quoted raw after the status, even when it is a valid envelope; with 200 and success false,
  // only the envelope's error text follows "API error: ", and nothing follows it when that text is
  // null or left out.
  const Case cases[] = {
      {500, "oops", tree, "API error 500 Internal Server Error: oops"},
      {404, "gone", tree, "API error 404 Not Found: gone"},
      {599, "", tree, "API error 599 <unknown status code>: "},
      {404, "gone", cell, "ok: absent"},
      {404, "", app_data, "ok: absent"},
      {200, R"({"success":true,"data":null})", cell, "ok: absent"},
      {200, R"({"success":true,"data":null})", app_data, "ok: absent"},
      {200, R"({"success":true,"data":{"key":"k","value":null}})", app_data, "ok: null"},
      {200, R"({"success":true,"data":{"key":"k","value":{"b":1,"a":2}}})", app_data,
       R"(ok: {"b":1,"a":2})"},
      {200, R"({"success":false})", tree, "API error: "},
      {200, R"({"success":false,"error":null})", tree, "API error: "},
      {500, R"({"success":false,"error":"Failed to x"})", tree,
       R"(API error 500 Internal Server Error: {"success":false,"error":"Failed to x"})"},
      {200, R"({"success":false,"error":"Failed to add page root: taken"})", add_root,
       "API error: Failed to add page root: taken"},
      {200, R"({"success":true,"data":{"cells":[],"count":0},"debug":{"x":[1]}})", tree,
       "ok: 0 cells"},
      {200, R"({"success":true})", stats, "ok: default"},
      {200, R"({"success":true,"data":null})", stats, "ok: default"},
      {200, R"({"success":true,"data":null})", embed, "No data in response"},
      {200, convert_data, embed, "ok: " + kOther.to_string()},
      {204, "", mark, "ok"},
      {500, "", mark, "API error 500 Internal Server Error: "},
      {201, R"({"success":true,"data":null})", add_root, "ok"},
      {200, R"({"success":true,"data":null})", remove_root, "ok: false"},
      {200, R"({"success":true,"data":true})", remove_root, "ok: true"},
      {200, R"({"success":true,"data":{"deleted":false}})", deleted, "ok: false"},
      {404, "", deleted, "API error 404 Not Found: "},
  };
  for (const Case& c : cases) {
    // Each case gets a server and client of its own, so no connection or recorded request carries
    // over from the case before.
    FixedReply reply{c.status, c.body};
    ApiClient client = client_for(reply.server->url());
    EXPECT_EQ(c.call(client), c.expected) << c.status << " " << c.body;
  }

  // Bodies that do not decode: the decode error, whatever the status was.
  const Case decode_failures[] = {
      {200, "<html>", tree, ""},
      {200, "", tree, ""},
      {200, R"({"data":{"cells":[]}})", tree, "missing field `success`"},
      {200, R"({"success":"yes"})", tree, "invalid type"},
      {200, R"({"success":false,"data":{"cells":7}})", tree, "invalid type"},
      {200, R"({"success":true,"data":{"cells":[]}} x)", tree, ""},
      {201, R"({"success":true,"data":{"x":1}})", add_root, "invalid type"},
      {200, R"({"success":true,"data":"yes"})", remove_root, "invalid type"},
  };
  // Here expected is only a fragment of the message. An empty one matches any text, so those rows
  // check just the common prefix and leave the parser's wording open.
  for (const Case& c : decode_failures) {
    FixedReply reply{c.status, c.body};
    ApiClient client = client_for(reply.server->url());
    std::string error = c.call(client);
    EXPECT_THAT(error, StartsWith("error decoding response body: ")) << c.body;
    EXPECT_THAT(error, HasSubstr(c.expected)) << c.body;
  }
}

// The kind comes from the HTTP status, not from the envelope, which is the same in every row. 500
// and 502 share the kind other, while 503 has its own, so a caller can tell a server that is
// unavailable from one that failed.
TEST(ApiClientFrame, ErrorStatusesGiveTheirKind) {
  const std::pair<int, base::ErrorKind> cases[] = {
      {400, base::ErrorKind::invalid},     {404, base::ErrorKind::not_found},
      {409, base::ErrorKind::conflict},    {503, base::ErrorKind::unavailable},
      {500, base::ErrorKind::other},       {502, base::ErrorKind::other},
  };
  for (const auto& [status, kind] : cases) {
    FixedReply reply{status, R"({"success":false,"error":"Failed to move cell: no"})"};
    auto moved = client_for(reply.server->url()).move_cell(kId, kOther, std::nullopt);
    ASSERT_FALSE(moved.ok()) << status;
    EXPECT_EQ(moved.error_kind(), kind) << status;
    EXPECT_THAT(moved.error(), HasSubstr("Failed to move cell: no")) << status;
  }
}

// Announces 100 bytes and sends 16, then the handler returns. Under a 200 the cut body is a decode
// error; under a 500 the status error still wins, and the part that did arrive is dropped, so the
// message ends after the colon.
TEST(ApiClientFrame, TruncatedBodies) {
  // The head promises more than the connection delivers.
  auto truncated = [](int status) {
    return std::make_unique<StubServer>([status](const StubRequest&, StubConnection& c) {
      c.write(testing::response_head(status, "Content-Length: 100\r\n"));
      c.write(R"({"success":true,)");
    });
  };
  auto ok_server = truncated(200);
  auto ok = client_for(ok_server->url()).get_tree(kId);
  ASSERT_FALSE(ok.ok());
  EXPECT_THAT(ok.error(), StartsWith("error decoding response body: "));

  auto error_server = truncated(500);
  auto error = client_for(error_server->url()).get_tree(kId);
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error(), "API error 500 Internal Server Error: ");
}

TEST(ApiClientFrame, NoServer) {
  auto result =
      client_for(fmt::format("http://127.0.0.1:{}", testing::unused_port())).get_cell(kId);
  ASSERT_FALSE(result.ok());
  // The prefix stops before the port because the port is picked at run time.
  EXPECT_THAT(result.error(), StartsWith("error sending request for url (http://127.0.0.1:"));

  // Creating these clients succeeds, as client_for checks; the bad base URL shows up as a failed
  // result of the call.
  auto invalid = client_for("not a url").get_tree(kId);
  EXPECT_FALSE(invalid.ok());
  auto empty = client_for("///").get_tree(kId);  // a base URL of slashes only becomes empty
  EXPECT_FALSE(empty.ok());
}

// The server would answer after 4 s, so an end between 2.9 and 3.6 s can only come from the
// client's own limit. The upper bound leaves room for a slow machine and still lies below the
// server's reply.
TEST(ApiClientFrame, ResponseHeadTimeoutIsThreeSeconds) {
  StubServer server([](const StubRequest&, StubConnection& c) {
    if (c.wait(std::chrono::milliseconds(4000))) c.respond(200, R"({"success":true})");
  });
  ApiClient client = client_for(server.url());
  auto start = Clock::now();
  auto result = client.get_cell_stats(kId);
  double elapsed = seconds_since(start);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), HasSubstr("timed out"));
  EXPECT_GE(elapsed, 2.9);
  EXPECT_LT(elapsed, 3.6);
}

// The two limits add up and do not share one budget: 2 s for the head plus 3 s for the body gives
// about 5 s. One 3 s limit over the whole call would end it before 4.9 s, and the server holds the
// connection until about 6 s, past the upper bound of 5.9.
TEST(ApiClientFrame, BodyReadGetsThreeSecondsOfItsOwn) {
  // The head arrives after 2 s, then the body stalls: the call ends about 3 s after the head,
  // so 5 s in all.
  auto stalled = [](int status) {
    return std::make_unique<StubServer>([status](const StubRequest&, StubConnection& c) {
      if (!c.wait(std::chrono::milliseconds(2000))) return;
      c.write(testing::response_head(status, "Content-Length: 50\r\n"));
      c.write(R"({"success":)");
      c.wait(std::chrono::milliseconds(4000));
    });
  };
  auto ok_server = stalled(200);
  auto start = Clock::now();
  auto ok = client_for(ok_server->url()).get_tree(kId);
  double elapsed = seconds_since(start);
  ASSERT_FALSE(ok.ok());
  EXPECT_THAT(ok.error(), StartsWith("error decoding response body: "));
  EXPECT_THAT(ok.error(), HasSubstr("timed out"));
  EXPECT_GE(elapsed, 4.9);
  EXPECT_LT(elapsed, 5.9);

  // The same stall under an error status gives the status error with an empty body; the timeout
  // itself is not mentioned.
  auto error_server = stalled(500);
  auto error = client_for(error_server->url()).get_tree(kId);
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error(), "API error 500 Internal Server Error: ");
}

// Both calls share one start time and must finish within 1 s together. Waiting for the body in
// either one would use up the 3 s body limit and break the bound.
TEST(ApiClientFrame, CallsThatNeedNoBodyDoNotWaitForIt) {
  // The head comes at once and the body never does: the 404 of get_cell and a 2xx of
  // mark_cell_read are complete with the head.
  auto head_only = [](int status) {
    return std::make_unique<StubServer>([status](const StubRequest&, StubConnection& c) {
      c.write(testing::response_head(status, "Content-Length: 50\r\n"));
      c.wait(std::chrono::milliseconds(4000));
    });
  };
  auto not_found = head_only(404);
  auto start = Clock::now();
  auto cell = client_for(not_found->url()).get_cell(kId);
  ASSERT_TRUE(cell.ok()) << cell.error();
  // The call succeeded, but the optional inside it is empty: a 404 means the cell does not exist.
  EXPECT_FALSE(*cell);
  auto read = head_only(200);
  EXPECT_TRUE(client_for(read->url()).mark_cell_read(kId).ok());
  EXPECT_LT(seconds_since(start), 1.0);
}

// A 500 still proves that something is listening, so it counts as running. The slow server would
// answer after 1 s, far beyond the 100 ms limit, and the bound of 0.6 s shows the probe gave up
// before that. A refused connection and a base URL that cannot be parsed both give false instead
// of an error.
TEST(ApiClientHealth, AnyAnswerWithin100MsCounts) {
  StubServer failing([](const StubRequest&, StubConnection& c) { c.respond(500, "down"); });
  EXPECT_TRUE(client_for(failing.url()).is_server_running());
  EXPECT_EQ(failing.requests().at(0).target, "/api/health");

  StubServer slow([](const StubRequest&, StubConnection& c) {
    if (c.wait(std::chrono::milliseconds(1000))) c.respond(200, "{}");
  });
  auto start = Clock::now();
  EXPECT_FALSE(client_for(slow.url()).is_server_running());
  EXPECT_LT(seconds_since(start), 0.6);

  EXPECT_FALSE(
      client_for(fmt::format("http://127.0.0.1:{}", testing::unused_port())).is_server_running());
  EXPECT_FALSE(client_for("::not a url::").is_server_running());
}

// Runs the blocking tree call on a copied client in a second thread while the original client
// makes another call. It does so for a copy-constructed and for a copy-assigned client, since both
// ways of copying must give an independent connection.
TEST(ApiClientFrame, CopiesDoNotWaitForEachOther) {
  // The tree request is held until the other copy's call has been answered: with a shared
  // connection that call would wait for the tree call, which would time out.
  std::atomic<bool> probe_answered{false};
  StubServer server([&](const StubRequest& request, StubConnection& c) {
    if (request.target.ends_with("/children")) {
      c.respond(200, R"({"success":true,"data":{"children":[]}})");
      probe_answered = true;
      return;
    }
    // Polls every 5 ms and gives up without an answer as soon as wait returns false, so this
    // handler does not loop on after its connection is to end.
    while (!probe_answered) {
      if (!c.wait(std::chrono::milliseconds(5))) return;
    }
    c.respond(200, R"({"success":true,"data":{"cells":[]}})");
  });
  ApiClient client = client_for(server.url());
  ApiClient copy = client;
  // Starts with a different base URL, so the assignment has to replace it: if the old one stayed,
  // the tree request would never reach this server.
  ApiClient assigned = client_for("http://127.0.0.1:1");
  assigned = copy;

  // The server's record is not cleared between rounds, so the number of tree requests to wait for
  // grows with each: 1 for the copy, 2 for the assigned client.
  long calls = 0;
  for (const ApiClient* other : {&copy, &assigned}) {
    // Has to be reset before the thread starts. Left true from the round before, it would let the
    // tree request be answered at once and the round would prove nothing.
    probe_answered = false;
    ++calls;
    // Starts as a failure that the thread overwrites. It may be read only after the join, which is
    // what makes the thread's write visible here.
    Result<std::vector<CellRecord>> tree = base::fail("not run");
    std::thread search([&] { tree = other->get_tree(kId); });
    auto target = "/api/v1/cells/" + kId.to_string() + "/tree";
    // Counts the tree requests the server has recorded. The loop below spins until this round's
    // has arrived, so the children call is sure to start while the tree call is being held.
    auto tree_requests = [&] {
      auto requests = server.requests();
      return std::count_if(requests.begin(), requests.end(),
                           [&](const StubRequest& r) { return r.target == target; });
    };
    while (tree_requests() < calls) std::this_thread::yield();

    auto children = client.find_children(kId);
    // A plain EXPECT, since ASSERT would return from the test with the thread still joinable, and
    // destroying such a thread terminates the program.
    EXPECT_TRUE(children.ok()) << children.error();
    search.join();
    EXPECT_TRUE(tree.ok()) << tree.error();
  }
}

// A listener whose accept queue is full: further connection attempts get no answer at all,
// as with a host that swallows packets.
class SilentListener {
 public:
  // Listens on loopback with a backlog of 0 and never accepts, then fills the queue with
  // connections of its own. The port is left at 0 in the address, so the system picks a free one
  // at bind.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 0);
    // Reads the chosen port back into addr, which the filler connections below then use as their
    // target.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The fillers are non-blocking because those that find the queue full get no answer, and a
    // blocking connect would hang the constructor. The pause after the loop gives the handshakes
    // time to take their places.
    for (int i = 0; i < 4; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM, 0);
      ::fcntl(c, F_SETFL, O_NONBLOCK);
      ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      // Kept open until the destructor, so that the places they hold in the queue are not given up
      // during the test.
      fillers_.push_back(c);
    }
    ::usleep(100'000);
  }
  ~SilentListener() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

// The error has the same prefix as a refused connection, so the elapsed time is what shows a
// timeout. The upper bound of 2.9 s lies below the 3 s limit for the response head, so that limit
// cannot be the one that ended the call.
TEST(ApiClientFrame, ConnectTimeoutIsTwoSeconds) {
  SilentListener listener;
  auto start = Clock::now();
  auto result = client_for(listener.url()).get_tree(kId);
  double elapsed = seconds_since(start);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), StartsWith("error sending request for url ("));
  EXPECT_GE(elapsed, 1.9);
  EXPECT_LT(elapsed, 2.9);
}

}  // namespace
}  // namespace ulvane::api
