// Answers are gzip-compressed for clients that ask for it, whole or streamed, and only for them;
// event streams stay as they are.

#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "server/src/embedded/web_assets.hpp"
#include "server/src/http/compression.hpp"
#include "server/tests/http/api_fixture.hpp"

namespace ulv_test {
namespace {

// The bytes of a gzip stream; empty (and a failure) when it is not one whole stream.
std::string gunzip(const std::string& packed) {
  // Zeroed fields make zlib use its own allocator; inflateInit2 reads them, so they must be set
  // before it.
  z_stream z{};
  // 15 is the largest window, and the added 16 makes inflate take the gzip format alone, so a raw
  // or zlib stream fails.
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  int rc = Z_OK;
  // Each round adds the bytes just written, the buffer size less avail_out. A stream cut short
  // ends in Z_BUF_ERROR once no input is left, so the loop stops instead of spinning and the check
  // below fails.
  while (rc == Z_OK) {
    char buf[65536];
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  EXPECT_EQ(rc, Z_STREAM_END) << "not a whole gzip stream";
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the gzip stream";
  return rc == Z_STREAM_END ? out : std::string();
}

HttpResult get_with(std::uint16_t port, const std::string& target, const std::string& accept) {
  return http(port, {"GET", target, "", {{"Accept-Encoding", accept}}});
}

TEST(Compression, AcceptEncodingNegotiation) {
  struct Case {
    const char* header;  // nullptr: no header
    bool gzip;
  };
  // Where gzip is named, its own weight decides over the star: "gzip;q=0.0, *" is a refusal. A
  // weight of zero and one that is no number both refuse, and x-gzip counts as gzip.
  const Case cases[] = {
      {nullptr, false},
      {"gzip", true},
      {"GZIP", true},
      {"gzip, deflate, br", true},
      {"br;q=1.0, gzip;q=0.8", true},
      {"x-gzip", true},
      {"*", true},
      {"gzip;q=0", false},
      {"gzip;q=0.0, *", false},
      {"*;q=0", false},
      {"deflate, br", false},
      {"identity", false},
      {"gzip;q=abc", false},
      {"", false},
  };
  for (const auto& c : cases) {
    ulv_server::http::Request r;
    // A null leaves the field unset, which is a different case from a field set to an empty text.
    if (c.header) r.set(boost::beast::http::field::accept_encoding, c.header);
    EXPECT_EQ(ulv_server::http::accepts_gzip(r), c.gzip) << (c.header ? c.header : "(none)");
  }
}

class CompressionTest : public ApiTest {
 protected:
  // Raw connections are given the request text itself, so the Host line that HTTP/1.1 demands is
  // written by hand, with its line end so that more headers can follow.
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(server.port) + "\r\n"; }
};

TEST_F(CompressionTest, JsonAnswersAreCompressedOnlyForClientsThatAsk) {
  // Forty roots make the answer long enough to be packed; the short health answer at the end of
  // the test is not.
  for (int i = 0; i < 40; ++i) create("a root with some words in it, number " + std::to_string(i));
  const std::string target = "/api/v1/cells/roots";
  auto plain = get(target);
  ASSERT_EQ(plain.status, 200u);
  EXPECT_FALSE(plain.header("content-encoding"));
  EXPECT_EQ(parse(plain)["data"].size(), 40u);
  // The answer differs by client: caches are told so even when this one is plain.
  EXPECT_NE(plain.header("vary").value_or("").find("Accept-Encoding"), std::string::npos);

  auto packed = get_with(server.port, target, "gzip, deflate");
  ASSERT_EQ(packed.status, 200u);
  EXPECT_EQ(packed.header("content-encoding"), "gzip");
  EXPECT_EQ(packed.header("content-type"), "application/json");
  EXPECT_NE(packed.header("vary").value_or("").find("Accept-Encoding"), std::string::npos);
  EXPECT_LT(packed.body.size(), plain.body.size() / 3);
  // The length is that of the packed bytes, not of the JSON inside.
  EXPECT_EQ(packed.header("content-length"), std::to_string(packed.body.size()));
  EXPECT_EQ(gunzip(packed.body), plain.body);

  auto refused = get_with(server.port, target, "gzip;q=0, br");
  EXPECT_FALSE(refused.header("content-encoding"));
  EXPECT_EQ(refused.body, plain.body);

  // HEAD tells the length the compressed GET has.
  auto head = http(server.port, {"HEAD", target, "", {{"Accept-Encoding", "gzip"}}});
  EXPECT_EQ(head.header("content-encoding"), "gzip");
  EXPECT_EQ(head.header("content-length"), std::to_string(packed.body.size()));

  // A small answer is not worth the frame.
  auto small = get_with(server.port, "/api/health", "gzip");
  EXPECT_FALSE(small.header("content-encoding"));
}

TEST_F(CompressionTest, StreamedAnswersAreCompressedAsTheyGo) {
  std::string root = create("root");
  // 300 letters and the 6 characters of the ending make 306; 3000 such texts are 918,000, above
  // the 900,000 checked below even before any JSON is added.
  add_children(server, root, 3000, std::string(300, 'x') + " words");
  const std::string target = "/api/v1/cells/" + root + "/tree";
  auto plain = get(target);
  // Chunked shows that the answer is streamed; a whole one would leave the streaming path
  // untested.
  ASSERT_EQ(plain.header("transfer-encoding").value_or(""), "chunked");
  ASSERT_GT(plain.body.size(), 900'000u);

  auto packed = get_with(server.port, target, "gzip");
  EXPECT_EQ(packed.status, 200u);
  EXPECT_EQ(packed.header("transfer-encoding").value_or(""), "chunked");
  EXPECT_EQ(packed.header("content-encoding"), "gzip");
  EXPECT_LT(packed.body.size(), plain.body.size() / 10);
  // EXPECT_TRUE rather than EXPECT_EQ keeps a mismatch from printing both long bodies.
  EXPECT_TRUE(gunzip(packed.body) == plain.body);

  // HTTP/1.0: no chunks, the compressed body ends with its trailer before the close.
  RawConnection old(server.port);
  old.send("GET " + target + " HTTP/1.0\r\n" + host() + "Accept-Encoding: gzip\r\n\r\n");
  ASSERT_TRUE(old.read_until_closed());
  auto split = old.received().find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  EXPECT_NE(old.received().substr(0, split).find("Content-Encoding: gzip"), std::string::npos);
  // Skipping the 4 characters of the blank line leaves the body. With no chunk sizes in it, it
  // unpacks as it stands; a stray byte after the stream would fail gunzip().
  EXPECT_TRUE(gunzip(old.received().substr(split + 4)) == plain.body);
}

TEST_F(CompressionTest, EventStreamsStayUncompressed) {
  RawConnection stream(server.port);
  stream.send("GET /api/v1/events HTTP/1.1\r\n" + host() + "Accept-Encoding: gzip\r\n\r\n");
  ASSERT_TRUE(stream.read_until("SSE connection established"));
  const std::string& got = stream.received();
  // The greeting comes after the head, so by now the head is complete; cutting there keeps the
  // search off the events.
  auto head = got.substr(0, got.find("\r\n\r\n"));
  EXPECT_NE(head.find("text/event-stream"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Encoding"), std::string::npos) << head;
  // Events written after the head arrive readable too.
  create("announced");
  EXPECT_TRUE(stream.read_until("event: cell_change"));
}

TEST_F(CompressionTest, ClientFilesAreCompressed) {
  // The largest file of the built client, when the server carries one.
  const ulv_server::embedded::WebAssetEntry* largest = nullptr;
  // Takes .js files alone, since the content type checked below is JavaScript's; on equal sizes
  // the first is kept.
  for (const auto& e : ulv_server::embedded::WebAssets::entries())
    if (e.path.ends_with(".js") && (!largest || e.data.size() > largest->data.size())) largest = &e;
  if (!largest) GTEST_SKIP() << "no client built into the server";
  const std::string target = "/" + std::string(largest->path);
  for (int twice = 0; twice < 2; ++twice) {  // the second answer comes from the kept copy
    auto packed = get_with(server.port, target, "gzip");
    EXPECT_EQ(packed.status, 200u);
    EXPECT_EQ(packed.header("content-encoding"), "gzip");
    EXPECT_EQ(packed.header("content-type"), "application/javascript; charset=utf-8");
    EXPECT_TRUE(gunzip(packed.body) == std::string(largest->data.begin(), largest->data.end()));
  }
  auto plain = get(target);
  EXPECT_FALSE(plain.header("content-encoding"));
  EXPECT_EQ(plain.body.size(), largest->data.size());
}

}  // namespace
}  // namespace ulv_test
