// The embedded file table, its lookup and content types, and the static-folder mode.

#include <fstream>

#include <gtest/gtest.h>

#include "server/src/embedded/web_assets.hpp"
#include "server/src/http/static_files.hpp"
#include "server/tests/http/http_client.hpp"
#include "server/tests/http/test_server.hpp"

namespace {

using namespace ulv_test;
using ulv_server::embedded::WebAssetEntry;

// The type is chosen by the text after the last dot alone, so "a.js.map" is typed as its "map"
// part, JSON, and not as JavaScript. An extension that is unknown or in upper case ends in
// application/octet-stream, as "INDEX.HTML" does.
TEST(EmbeddedAssets, ContentTypesFollowTheLastExtensionCaseSensitively) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"assets/index-AB.js", "application/javascript; charset=utf-8"},
      {"x.mjs", "application/javascript; charset=utf-8"},
      {"assets/index-C7.css", "text/css; charset=utf-8"},
      {"index.html", "text/html; charset=utf-8"},
      {"a.json", "application/json; charset=utf-8"},
      {"a.js.map", "application/json; charset=utf-8"},
      {"favicon.svg", "image/svg+xml"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.ico", "image/x-icon"},
      {"a.woff", "font/woff"},
      {"a.woff2", "font/woff2"},
      {"a.ttf", "font/ttf"},
      {"a.txt", "text/plain; charset=utf-8"},
      {"a.wasm", "application/wasm"},
      {"manifest.webmanifest", "application/octet-stream"},
      {"INDEX.HTML", "application/octet-stream"},
      {"js", "application/javascript; charset=utf-8"},  // no dot: the whole path is the extension
      {"README", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(ulv_server::embedded::content_type_for(c.path), c.type) << c.path;
}

// A small table shaped like the real one.
const unsigned char kCss[] = "body{}";
const unsigned char kIcon[] = "<svg/>";
const unsigned char kIndex[] = "<html></html>";
const unsigned char kManifest[] = "{}";
// Each length leaves out the terminating NUL that the array carries: "body{}" fills 7 bytes and is
// listed as 6. The paths stand in ascending byte order, the order BuiltTableIsSortedByBytes
// demands of the built table, and a new row has to keep it.
const WebAssetEntry kTable[] = {
    {"assets/index-C7RSXWan.css", 1, std::nullopt, {}, std::nullopt, {kCss, 6}},
    {"favicon.svg", 1, std::nullopt, {}, std::nullopt, {kIcon, 6}},
    {"index.html", 1, std::nullopt, {}, std::nullopt, {kIndex, 13}},
    {"manifest.webmanifest", 1, std::nullopt, {}, std::nullopt, {kManifest, 2}},
};

// The lookup turns a backslash into a slash and changes nothing else. It strips no leading slash,
// decodes no percent escape, resolves no ".." and guesses no extension, so a caller has to clean
// up a request target before asking.
TEST(EmbeddedAssets, LookupIsExactApartFromBackslashes) {
  using ulv_server::embedded::find_asset;
  EXPECT_TRUE(find_asset(kTable, "favicon.svg"));
  EXPECT_TRUE(find_asset(kTable, "assets\\index-C7RSXWan.css"));
  EXPECT_FALSE(find_asset(kTable, "/favicon.svg"));
  EXPECT_FALSE(find_asset(kTable, "Favicon.svg"));
  EXPECT_FALSE(find_asset(kTable, "favicon%2Esvg"));
  EXPECT_FALSE(find_asset(kTable, "assets/../favicon.svg"));
  EXPECT_FALSE(find_asset(kTable, "favicon"));
  // An empty table is valid input and simply holds no match.
  EXPECT_FALSE(find_asset(std::span<const WebAssetEntry>{}, "index.html"));
}

// Calls the handler directly, without a socket, which allows targets such as an empty string. The
// 11 is Beast's notation for HTTP/1.1.
ulv_server::http::Reply serve(std::span<const WebAssetEntry> table, const std::string& target,
                              boost::beast::http::verb method = boost::beast::http::verb::get) {
  ulv_server::http::Request request{method, target, 11};
  return ulv_server::embedded::serve_from_table(table, request);
}

TEST(EmbeddedAssets, FallbackServesFilesOrTheIndexPage) {
  struct Case {
    std::string target;
    std::string body;
    std::string type;
  };
  // Leading slashes and the query string are dropped before the lookup: "///favicon.svg" and
  // "/favicon.svg?v=3" both find "favicon.svg". A path that isn't in the table gets the index page
  // with status 200, so client-side routes work on reload. The price is that a stale script name
  // such as "/assets/index-OLDHASH.js" is answered with HTML.
  const Case cases[] = {
      {"/", "<html></html>", "text/html; charset=utf-8"},
      {"", "<html></html>", "text/html; charset=utf-8"},
      {"///favicon.svg", "<svg/>", "image/svg+xml"},
      {"/favicon.svg?v=3", "<svg/>", "image/svg+xml"},
      {"/manifest.webmanifest", "{}", "application/octet-stream"},
      {"/assets/index-C7RSXWan.css", "body{}", "text/css; charset=utf-8"},
      {"/assets/index-OLDHASH.js", "<html></html>", "text/html; charset=utf-8"},
      {"/some/client/route", "<html></html>", "text/html; charset=utf-8"},
      {"/FAVICON.svg", "<html></html>", "text/html; charset=utf-8"},
      {"/favicon%2Esvg", "<html></html>", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto reply = serve(kTable, c.target);
    EXPECT_EQ(reply.msg.result_int(), 200u) << c.target;
    EXPECT_EQ(reply.msg.body(), c.body) << c.target;
    EXPECT_EQ(reply.msg[boost::beast::http::field::content_type], c.type) << c.target;
    // No caching or validator headers: Content-Type is the only one.
    EXPECT_EQ(std::distance(reply.msg.begin(), reply.msg.end()), 1) << c.target;
  }
  // The method plays no part here: a POST gets the index page as well, whereas the static-folder
  // mode answers 405.
  auto posted = serve(kTable, "/anything", boost::beast::http::verb::post);
  EXPECT_EQ(posted.msg.body(), "<html></html>");
}

TEST(EmbeddedAssets, WithoutIndexPageUnknownPathsAre404) {
  // The span covers just the first two rows, the style sheet and the icon, so there is no index
  // page to fall back on. The 404 that results has a body but no header at all, not even
  // Content-Type.
  auto reply = serve(std::span<const WebAssetEntry>(kTable, 2), "/nowhere");
  EXPECT_EQ(reply.msg.result_int(), 404u);
  EXPECT_EQ(reply.msg.body(), "Not Found");
  EXPECT_EQ(std::distance(reply.msg.begin(), reply.msg.end()), 0);
}

// The strict comparison rules out duplicate paths as well as wrong order. A table with no entries
// passes, since the loop starts at 1 and compares with the size itself, without subtracting from
// it.
TEST(EmbeddedAssets, BuiltTableIsSortedByBytes) {
  auto entries = ulv_server::embedded::WebAssets::entries();
  for (size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].path, entries[i].path);
  for (const auto& e : entries) EXPECT_TRUE(ulv_server::embedded::WebAssets::get(e.path));
}

TEST(EmbeddedAssets, ServerFallsBackToTheEmbeddedClient) {
  TestServer server;
  auto reply = get(server.port, "/api/v1/no-such-route");
  // Whether the client is embedded depends on the build, so the test asks the table and then
  // expects either the index page or the plain 404.
  if (ulv_server::embedded::WebAssets::get("index.html")) {
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("content-type"), "text/html; charset=utf-8");
  } else {
    EXPECT_EQ(reply.status, 404u);
    EXPECT_EQ(reply.body, "Not Found");
  }
  // Fallback replies carry no CORS headers; Vary names the compression only.
  EXPECT_EQ(reply.header("vary").value_or("Accept-Encoding"), "Accept-Encoding");
  EXPECT_FALSE(reply.header("access-control-allow-origin"));
}

// Builds a site with "dist" as the served folder and "secret.txt" beside it, outside the folder.
// The link "leak.txt" lies inside "dist" but points out to that secret, so following it would show
// up in a reply body.
class StaticFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = site.path() / "dist";
    // Creates "dist" along with "assets". This has to come first, because an ofstream creates
    // files but no missing directories.
    std::filesystem::create_directories(root / "assets");
    write(root / "index.html", "<p>index</p>");
    write(root / "assets" / "app.js", "console.log(1)");
    write(root / "manifest.webmanifest", "{}");
    write(site.path() / "secret.txt", "secret");
    std::filesystem::create_symlink(site.path() / "secret.txt", root / "leak.txt");
  }
  static void write(const std::filesystem::path& p, const std::string& text) {
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before a server reads it.
    std::ofstream(p) << text;
  }
  TempDir site;
  std::filesystem::path root;
};

TEST_F(StaticFolder, ServesFilesAndTheIndexForEverythingElse) {
  // The capture has to exist before the server starts, or the startup line would be missed.
  LogCapture logs;
  TestServer server(root.string());
  EXPECT_EQ(logs.count("info", "📁 Serving static files from: " + root.string()), 1u);
  struct Case {
    std::string target;
    std::string body;
    std::string type;
  };
  // The types differ from those of the embedded table: no charset is given, scripts are
  // text/javascript, and the manifest has a type of its own.
  const Case cases[] = {
      {"/", "<p>index</p>", "text/html"},
      {"/assets/app.js", "console.log(1)", "text/javascript"},
      {"/manifest.webmanifest", "{}", "application/manifest+json"},
      {"/client/route", "<p>index</p>", "text/html"},
      {"/api/v1/cells/", "<p>index</p>", "text/html"},
      // Nothing outside the folder: parent segments, escaped separators, NUL and symlinks.
      {"/../secret.txt", "<p>index</p>", "text/html"},
      {"/assets/%2e%2e/%2e%2e/secret.txt", "<p>index</p>", "text/html"},
      {"/assets%2F..%2F..%2Fsecret.txt", "<p>index</p>", "text/html"},
      {"/..%5Csecret.txt", "<p>index</p>", "text/html"},
      {"/index.html%00.js", "<p>index</p>", "text/html"},
      {"/leak.txt", "<p>index</p>", "text/html"},
  };
  for (const auto& c : cases) {
    auto reply = get(server.port, c.target);
    // A refused path looks just like an unknown route: status 200 and the index page, never the
    // word "secret".
    EXPECT_EQ(reply.status, 200u) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
    EXPECT_EQ(reply.header("content-type"), c.type) << c.target;
  }
  auto posted = http(server.port, {"POST", "/client/route", "", {}});
  EXPECT_EQ(posted.status, 405u);
  auto head = http(server.port, {"HEAD", "/assets/app.js", "", {}});
  EXPECT_EQ(head.status, 200u);
  // HEAD reports the length GET would send, 14 for "console.log(1)", but sends no body.
  EXPECT_EQ(head.header("content-length"), "14");
  EXPECT_EQ(head.body, "");
}

TEST_F(StaticFolder, ChangesOnDiskShowWithoutRestart) {
  TestServer server(root.string());
  // The new text is as long as the old one, 14 bytes, so a server that compared sizes alone would
  // miss the change.
  write(root / "assets" / "app.js", "console.log(2)");
  EXPECT_EQ(get(server.port, "/assets/app.js").body, "console.log(2)");
}

TEST_F(StaticFolder, AFileInsteadOfAFolderFallsBackToTheEmbeddedClient) {
  LogCapture logs;
  // The path exists but names a regular file, which is treated like a missing folder: a warning,
  // then the embedded client.
  auto file = (root / "index.html").string();
  TestServer server(file);
  EXPECT_EQ(logs.count("warning", "📁 Static dir not found, skipping: " + file), 1u);
  EXPECT_EQ(logs.count("info", "📦 Serving embedded web frontend"), 1u);
  // The exact body depends on whether the build embeds a client, so the test only makes sure that
  // the file itself isn't served.
  EXPECT_NE(get(server.port, "/").body, "<p>index</p>");
}

}  // namespace
