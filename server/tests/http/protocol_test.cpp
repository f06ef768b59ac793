// What reaches the server besides well-formed requests: malformed framing, foreign Host
// names, HEAD and HTTP/1.0 on the event stream; and what it answers when the database fails.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/tests/http/http_client.hpp"
#include "server/tests/http/test_server.hpp"

namespace {

using namespace ulv_test;

// The line carries the port and its own CRLF, so it can be pasted straight into a raw request. The
// port matters: the Host table further down expects 421 for the bare address.
std::string host_line(std::uint16_t port) {
  return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

TEST(Protocol, MalformedRequestsGetAnAnswerAndTheConnectionCloses) {
  TestServer server;
  // Each request below includes this valid Host line, so a refusal comes from the framing and not
  // from the name.
  const std::string host = host_line(server.port);
  struct Case {
    std::string name, request;
    unsigned status;
  };
  // Two kinds of refusal are told apart. Contradictory or unreadable framing (two lengths, a
  // length beside chunks, a chunk size of zz) gets 400, while a transfer coding other than chunked
  // gets 501, even when chunked follows it on the same or the next line. Size is split too: an
  // overlong request line is 400, but a short one followed by a 30000-byte header is 431.
  const Case cases[] = {
      {"duplicate length",
       "POST /api/v1/cells HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nContent-Length: 2\r\n"
           "Content-Length: 2\r\n\r\n{}",
       400},
      {"length not a number",
       "POST /api/v1/cells HTTP/1.1\r\n" + host + "Content-Length: 1x\r\n\r\n{}", 400},
      {"length and chunks",
       "POST /api/v1/cells HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nContent-Length: 2\r\n"
           "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       400},
      {"bad chunk size",
       "POST /api/v1/cells HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
           "zz\r\n{}\r\n0\r\n\r\n",
       400},
      {"another coding before chunks",
       "POST /api/v1/cells HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
           "e\r\n{\"content\":\"g\"}\r\n0\r\n\r\n",
       501},
      {"another coding alone",
       "POST /api/v1/cells HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nTransfer-Encoding: gzip\r\n\r\n{}",
       501},
      {"codings on two lines",
       "POST /api/v1/cells HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nTransfer-Encoding: identity\r\n"
           "Transfer-Encoding: chunked\r\n\r\ne\r\n{\"content\":\"g\"}\r\n0\r\n\r\n",
       501},
      {"HTTP/2.0 request line", "GET /api/health HTTP/2.0\r\n" + host + "\r\n", 400},
      {"target too long",
       "GET /api/health?" + std::string(10000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 400},
      {"request line above the head limit",
       "GET /api/health?" + std::string(20000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 400},
      {"head too large",
       "GET /api/health HTTP/1.1\r\n" + host + "X-Big: " + std::string(30000, 'b') + "\r\n\r\n",
       431},
  };
  // Each case needs a fresh connection, because the server is expected to close the one that
  // carried the bad request.
  for (const auto& c : cases) {
    RawConnection conn(server.port);
    conn.send(c.request);
    EXPECT_TRUE(conn.read_until_closed()) << c.name;
    EXPECT_EQ(conn.status(), c.status) << c.name << ": " << conn.received().substr(0, 200);
  }
  // The list must still be empty: a POST that was answered with an error may not have stored a
  // cell on the way.
  EXPECT_EQ(nlohmann::json::parse(get(server.port, "/api/v1/cells/roots").body)["data"].size(), 0u);
}

TEST(Protocol, OnlyHostNamesOfOurOwnListenersAreServed) {
  TestServer server;
  const std::string port = std::to_string(server.port);
  struct Case {
    std::string host_lines;
    unsigned status;
  };
  // A well-formed name that is not ours gets 421, and the port is part of the name, so localhost:1
  // fails. Letter case is not, so LocalHost passes. A Host that is missing, empty, malformed or
  // given twice gets 400, even if the first of the two is right.
  const Case cases[] = {
      {"Host: 127.0.0.1:" + port + "\r\n", 200},
      {"Host: localhost:" + port + "\r\n", 200},
      {"Host: LocalHost:" + port + "\r\n", 200},
      {"Host: rebound.example:" + port + "\r\n", 421},
      {"Host: 127.0.0.1\r\n", 421},
      {"Host: localhost:1\r\n", 421},
      {"", 400},
      {"Host: \r\n", 400},
      {"Host: a b:" + port + "\r\n", 400},
      {"Host: 127.0.0.1:" + port + "\r\nHost: rebound.example\r\n", 400},
  };
  // The same table runs against an API route, the event stream and the page at the root, so the
  // Host check has to hold for all three kinds of answer.
  for (const auto& target : {"/api/v1/cells/roots", "/api/v1/events", "/"}) {
    for (const auto& c : cases) {
      RawConnection conn(server.port);
      conn.send(std::string("GET ") + target + " HTTP/1.1\r\n" + c.host_lines +
                "Connection: close\r\n\r\n");
      // Only the head is awaited. An accepted event stream stays open, so waiting for the close
      // would not end in that case.
      EXPECT_TRUE(conn.read_until("\r\n\r\n")) << target << " " << c.host_lines;
      EXPECT_EQ(conn.status(), c.status) << target << " " << c.host_lines;
    }
  }
}

TEST(Protocol, EventStreamHonoursHeadAndHttp10) {
  TestServer server;
  const std::string host = host_line(server.port);
  // HEAD: the head only, and the connection serves the next request.
  RawConnection head(server.port);
  // Both requests go out in one write. The second asks for a close, which is what lets the read
  // below come to an end.
  head.send("HEAD /api/v1/events HTTP/1.1\r\n" + host + "\r\nGET /api/health HTTP/1.1\r\n" + host +
            "Connection: close\r\n\r\n");
  EXPECT_TRUE(head.read_until_closed());
  const auto& got = head.received();
  ASSERT_EQ(head.status(), 200u) << got;
  // The search starts at offset 1 to step over the first status line, so a match has to be the
  // answer to the second request.
  auto second = got.find("HTTP/1.1 200", 1);
  ASSERT_NE(second, std::string::npos) << got;
  // The five bytes right after the first blank line must begin the next status line. A body sent
  // for HEAD would stand there instead.
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4, 5), "HTTP/") << got;
  EXPECT_EQ(got.find("event:"), std::string::npos);
  // A HEAD request must not leave a subscriber behind in the broadcaster.
  EXPECT_EQ(server.broadcaster->stream_count(), 0u);

  // HTTP/1.0: no chunks; the messages come bare and the stream ends by closing.
  RawConnection old(server.port);
  old.send("GET /api/v1/events HTTP/1.0\r\n" + host + "\r\n");
  ASSERT_TRUE(old.read_until("SSE connection established\n\n")) << old.received();
  // Everything after the head is compared as a whole, so a chunk size in front of the greeting
  // would show up here.
  auto body = old.received().substr(old.received().find("\r\n\r\n") + 4);
  EXPECT_EQ(body, "event: connected\ndata: SSE connection established\n\n");
  EXPECT_EQ(old.received().find("chunked"), std::string::npos) << old.received();
  EXPECT_EQ(old.received().rfind("HTTP/1.0 200", 0), 0u) << old.received();
}

TEST(Answers, TextIsValidUtf8AndA500LogsOneErrorLine) {
  // The capture is declared before the server, so it is in place when the server starts and is
  // destroyed after it.
  LogCapture logs;
  TestServer server;
  auto created = nlohmann::json::parse(
      send_json(server.port, "POST", "/api/v1/cells", R"({"content":"x"})").body);
  std::string id = created["data"]["id"];

  // The bytes are written past the API. 61 and 62 are the letters a and b, FF cannot occur in
  // UTF-8, and C3 opens a two-byte sequence that the end of the text cuts off.
  exec_sql(server.db_path,
           "UPDATE cells SET content = CAST(X'61FF62C3' AS TEXT) WHERE id = '" + id + "'");
  auto text = get(server.port, "/api/v1/cells/" + id + "?format=text");
  EXPECT_EQ(text.status, 200u);
  // Each bad byte becomes one U+FFFD, which is EF BF BD. The literal is split because a hex escape
  // takes in every hex digit that follows, and b is one.
  EXPECT_EQ(text.body,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");

  // With the table renamed, the next read fails inside the database, which is the way to a 500
  // here.
  exec_sql(server.db_path, "ALTER TABLE cells RENAME TO cells_elsewhere");
  auto before = logs.lines().size();
  auto failed = get(server.port, "/api/v1/cells/" + id);
  EXPECT_EQ(failed.status, 500u);
  ASSERT_TRUE(logs.wait_for("finished processing request", 5000));
  auto lines = logs.lines();
  std::size_t errors = 0;
  // Only lines added after the count was taken are looked at, and each one that starts with the
  // error level adds one.
  for (auto i = before; i < lines.size(); ++i) errors += lines[i].rfind("error ", 0) == 0;
  EXPECT_EQ(errors, 1u);
  // Latency in plain decimals, three places.
  auto plain_latency = [](const std::string& line) {
    // For "latency=12.345 ms", at is the index of the 1, eight characters past the start of the
    // label, and dot is two further on. The text at dot + 4 must then be " ms", and all between at
    // and there except the dot must be digits. An exponent such as 1.2e-05 fails.
    auto at = line.find("latency=") + 8, dot = line.find('.', at);
    if (dot == std::string::npos || dot == at || line.compare(dot + 4, 3, " ms") != 0) return false;
    for (auto i = at; i < dot + 4; ++i)
      if (i != dot && !std::isdigit(static_cast<unsigned char>(line[i]))) return false;
    return true;
  };
  std::size_t checked = 0;
  for (const auto& line : lines)
    if (line.find("latency=") != std::string::npos) {
      EXPECT_TRUE(plain_latency(line)) << line;
      ++checked;
    }
  // Without this the loop would also pass on a log that holds no latency at all.
  EXPECT_GT(checked, 0u);
}

}  // namespace
