// Route matching, methods, HEAD, path rejections, CORS for our own origins, body limits and
// the framework-style rejections of undecodable inputs.

#include <fmt/format.h>

#include "server/tests/http/api_fixture.hpp"

namespace {

using namespace ulv_test;

// A well-formed id that these tests do not create, so a lookup ends in 404 and not in a parse
// error.
const std::string kId = "3f2b8c1e-8d7a-4c55-9e21-0c6b2a7d9e10";

TEST_F(ApiTest, LiteralSegmentsWinAndUnknownMethodsGet405) {
  struct Case {
    std::string method, target;
    unsigned status;
    std::string body_start;
  };
  // If the id route took recent or roots, the answer would be the UUID error. PUT on save is 405
  // although cells accept PUT by id, so a literal match does not fall through to the id route.
  // Braces, missing hyphens, capitals and the urn prefix all reach the lookup and end in 404. The
  // escaped slash in a%2Fb stays inside the key, so the path is split before it is decoded.
  const Case cases[] = {
      {"GET", "/api/v1/cells/recent", 200, R"({"success":true,"data":{"results":[])"},
      {"GET", "/api/v1/cells/roots", 200, R"({"success":true,"data":[])"},
      {"PUT", "/api/v1/cells/save", 405, ""},
      {"PATCH", "/api/v1/pages/unread-counts", 405, ""},
      {"GET", "/api/v1/pages/unread-counts", 200, R"({"success":true,"data":{"counts":[],"count":0}})"},
      {"DELETE", "/api/health", 405, ""},
      {"GET", "/api/v1/cells/not-a-uuid", 400, "Invalid URL: UUID parsing failed: "},
      {"GET", "/api/v1/cells/" + kId, 404, fmt::format(R"({{"success":false,"error":"Cell {} not found"}})", kId)},
      {"GET", "/api/v1/cells/%7B" + kId + "%7D", 404, ""},
      {"GET", "/api/v1/cells/3F2B8C1E8D7A4C559E210C6B2A7D9E10", 404, ""},
      {"GET", "/api/v1/cells/urn:uuid:" + kId, 404, ""},
      {"DELETE", "/api/v1/pages/" + kId + "/roots/zzz", 400, "Invalid URL: UUID parsing failed: "},
      {"DELETE", "/api/v1/pages/zzz/roots/" + kId, 400, "Invalid URL: UUID parsing failed: "},
      {"GET", "/api/v1/app-data/my%20key", 404, R"({"success":false,"error":"App data 'my key' not found"})"},
      {"GET", "/api/v1/app-data/a%2Fb", 404, R"({"success":false,"error":"App data 'a/b' not found"})"},
  };
  for (const auto& c : cases) {
    auto r = http(server.port, {c.method, c.target, "", {}});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << ": " << r.body;
    // Only the start of the body is compared. An empty expectation therefore matches whatever
    // came, and such a case checks the status alone.
    EXPECT_EQ(r.body.substr(0, c.body_start.size()), c.body_start) << c.method << " " << c.target;
  }
  EXPECT_EQ(http(server.port, {"GET", "/api/v1/cells/x", "", {}}).header("content-type"),
            "text/plain; charset=utf-8");
  // The 405 names the method the literal route does accept.
  EXPECT_EQ(http(server.port, {"PUT", "/api/v1/cells/save", "", {}}).header("allow"), "POST");
}

TEST_F(ApiTest, UnroutedPathsReachTheFallbackWhateverTheMethod) {
  for (std::string target : {"/api/v1/cells/", "/api/v1/nothing", "/api/health/"}) {
    auto got = get(target);
    auto posted = http(server.port, {"POST", target, "", {}});
    // The answer for the root path is the yardstick, so the test holds whatever that page's status
    // and body are. A trailing slash makes a path unrouted here, even after a valid route.
    auto embedded = get("/");
    EXPECT_EQ(got.status, embedded.status) << target;
    EXPECT_EQ(got.body, embedded.body) << target;
    EXPECT_EQ(posted.status, embedded.status) << target;
    // The vary header may be absent, but if present it must not be the cross-origin one that the
    // API routes send.
    EXPECT_EQ(got.header("vary").value_or("Accept-Encoding"), "Accept-Encoding") << target;
  }
}

TEST_F(ApiTest, HeadIsGetWithoutBody) {
  auto full = get("/api/health");
  auto head = http(server.port, {"HEAD", "/api/health", "", {}});
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.body, "");
  // The length is that of the body GET would send, although none follows.
  EXPECT_EQ(head.header("content-length"), std::to_string(full.body.size()));
  EXPECT_EQ(head.header("content-type"), "application/json");
}

TEST_F(ApiTest, CrossOriginUseIsLimitedToOurOwnOrigins) {
  const std::string own = fmt::format("http://127.0.0.1:{}", server.port);
  const std::string local = fmt::format("http://localhost:{}", server.port);
  const std::string vary = "origin, access-control-request-method, access-control-request-headers";
  auto cell = create("x");
  auto path = "/api/v1/cells/" + cell;
  // A browser sends such an OPTIONS request before a cross-origin PUT. It needs both headers: the
  // page's origin and the method the page wants to use.
  auto preflight = [&](const std::string& origin) {
    return http(server.port, {"OPTIONS", path, "", {{"Origin", origin}, {"Access-Control-Request-Method", "PUT"}}});
  };

  // Both loopback names count as ours, and the answer repeats the very origin that asked, not a
  // wildcard.
  for (const auto& origin : {own, local}) {
    auto ok = preflight(origin);
    EXPECT_EQ(ok.status, 200u);
    EXPECT_EQ(ok.body, "");
    EXPECT_EQ(ok.header("access-control-allow-origin"), origin);
    EXPECT_EQ(ok.header("access-control-allow-methods"), "*");
    EXPECT_EQ(ok.header("access-control-allow-headers"), "*");
    EXPECT_EQ(ok.header("vary"), vary);
  }
  // A foreign preflight also gets 200. The refusal lies in the missing allow headers, without
  // which a browser does not send the real request.
  auto foreign = preflight("http://evil.example");
  EXPECT_EQ(foreign.status, 200u);
  EXPECT_FALSE(foreign.header("access-control-allow-origin"));
  EXPECT_FALSE(foreign.header("access-control-allow-methods"));
  EXPECT_FALSE(foreign.header("access-control-allow-headers"));

  // A write from a foreign page is refused and changes nothing; reads are answered without
  // allowing the page to see them.
  auto refused = http(server.port, {"PUT", path, R"({"content":"pwned"})",
                                    {{"Content-Type", "application/json"}, {"Origin", "http://evil.example"}}});
  EXPECT_EQ(refused.status, 403u);
  // One read settles two points: the content is still x, so the refused write had no effect, and a
  // foreign origin gets the data without the header that would let its page read it.
  auto read = http(server.port, {"GET", path, "", {{"Origin", "http://evil.example"}}});
  EXPECT_EQ(parse(read)["data"]["content"], "x");
  EXPECT_FALSE(read.header("access-control-allow-origin"));

  auto allowed = http(server.port, {"PUT", path, R"({"content":"y"})",
                                    {{"Content-Type", "application/json"}, {"Origin", own}}});
  EXPECT_EQ(allowed.status, 200u);
  EXPECT_EQ(allowed.header("access-control-allow-origin"), own);
  EXPECT_EQ(allowed.header("vary"), vary);
  // Without Origin (the desktop client) nothing changes but the vary header.
  auto plain = send("PUT", path, R"({"content":"z"})");
  // A client that sends no Origin is not held to the origin check, so its write goes through.
  EXPECT_EQ(plain.status, 200u);
  EXPECT_FALSE(plain.header("access-control-allow-origin"));
  EXPECT_EQ(plain.header("vary"), vary);
}

TEST_F(ApiTest, UndecodableInputsAreRefusedBeforeTheStore) {
  struct Case {
    std::string method, target, content_type, body;
    unsigned status;
    std::string body_start;
  };
  // The status tells how far decoding got. 415 is a missing or wrong content type, 400 is broken
  // JSON or a bad query string, and 422 is valid JSON of the wrong shape, such as a missing
  // content or a number in its place. The media type is matched without regard to case and may
  // carry a charset.
  const Case cases[] = {
      {"POST", "/api/v1/cells", "text/plain", R"({"content":"a"})", 415, ""},
      {"POST", "/api/v1/cells", "", R"({"content":"a"})", 415, ""},
      {"POST", "/api/v1/cells", "application/json", R"({"content":)", 400, ""},
      {"POST", "/api/v1/cells", "application/json", R"({"parent_id":null})", 422, ""},
      {"POST", "/api/v1/cells", "application/json", R"({"content":5})", 422, ""},
      {"POST", "/api/v1/cells", "Application/JSON; charset=utf-8", R"({"content":"ok"})", 201, R"({"success":true)"},
      {"GET", "/api/v1/search", "", "", 400, "Failed to deserialize query string: missing field `q`"},
      {"GET", "/api/v1/search?q=a&limit=-1", "", "", 400, "Failed to deserialize query string: invalid digit found in string"},
      {"GET", "/api/v1/search?q=a&breadcrumb=TRUE", "", "", 400, "Failed to deserialize query string: provided string was not `true` or `false`"},
      {"GET", "/api/v1/cells?q=a&format=xml", "", "", 400, "Failed to deserialize query string: unknown variant `xml`"},
  };
  for (const auto& c : cases) {
    HttpRequest request{c.method, c.target, c.body, {}};
    // An empty type in the table means that no Content-Type header is added at all, which is a
    // case of its own.
    if (!c.content_type.empty()) request.headers.push_back({"Content-Type", c.content_type});
    auto r = http(server.port, request);
    EXPECT_EQ(r.status, c.status) << c.target << " " << c.body << ": " << r.body;
    EXPECT_EQ(r.body.substr(0, c.body_start.size()), c.body_start) << c.target;
  }
  // Only the one valid request wrote a cell.
  EXPECT_EQ(parse(get("/api/v1/cells/roots"))["data"].size(), 1u);
}

TEST_F(ApiTest, BodiesAboveTwoMebibytesGet413AndTheServerGoesOn) {
  // The JSON around the content takes 14 bytes, so the body comes to 2097150, two bytes under the
  // limit.
  std::string content(2'097'152 - 16, 'a');
  std::string fits = R"({"content":")" + content + R"("})";
  ASSERT_LE(fits.size(), 2'097'152u);
  EXPECT_EQ(send("POST", "/api/v1/cells", fits).status, 201u);
  // Declared larger than the limit: refused before the body is read.
  auto over = http(server.port, {"POST", "/api/v1/cells", R"({"content":"a"})",
                                 {{"Content-Type", "application/json"}, {"Content-Length", "2097153"}}});
  // The declared length is one byte over the limit while the real body has only 15 bytes, so the
  // answer has to come from the header alone.
  EXPECT_EQ(over.status, 413u);
  EXPECT_EQ(get("/api/health").status, 200u);
}

}  // namespace
