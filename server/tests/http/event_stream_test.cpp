// The event stream over HTTP: greeting, exact frames, escaping, keep-alive, lag and
// disconnects.

#include <thread>

#include <gtest/gtest.h>

#include "server/src/events/broadcaster.hpp"
#include "server/src/events/event_stream.hpp"
#include "server/src/queries/log.hpp"
#include "server/tests/http/http_client.hpp"
#include "server/tests/http/test_server.hpp"

namespace {

using namespace ulv_test;
using base::Uuid;

const std::string kConnected = "event: connected\ndata: SSE connection established\n\n";
// Replaces the event's timestamp by "T" after checking its form: RFC 3339 in UTC ending in Z,
// with no fraction or one of 3, 6 or 9 digits.
std::string mask_time(std::string message) {
  const std::string key = "\"timestamp\":\"";
  auto at = message.find(key);
  if (at == std::string::npos) return message;
  auto begin = at + key.size(), end = message.find('"', begin);
  std::string t = message.substr(begin, end - begin);
  // The size test stands first so that the indexing after it stays in range.
  bool ok = t.size() >= 20 && t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' &&
            t[16] == ':' && t.back() == 'Z';
  // A stamp without a fraction, such as 2024-01-01T00:00:00Z, has 20 characters, so this is the
  // length of the fraction with its dot: 24 characters give 4, a dot and three digits. For a
  // shorter text the unsigned subtraction wraps, but ok is false by then and the wrapped value is
  // never looked at.
  auto fraction = t.size() - 20;
  ok =
      ok && (fraction == 0 || ((fraction == 4 || fraction == 7 || fraction == 10) && t[19] == '.'));
  if (!ok) return message;
  return message.replace(begin, end - begin, "T");
}

TEST(EventStream, GreetsAndForwardsEachChangeAsOneMessage) {
  TestServer server;
  EventStreamClient stream(server.port);
  EXPECT_EQ(stream.status(), 200u);
  EXPECT_EQ(stream.content_type(), "text/event-stream");
  // The greeting is read before anything is published, because events from before a stream opened
  // do not reach it.
  EXPECT_EQ(stream.next(), kConnected);

  auto a = Uuid::parse("11111111-2222-4333-8444-555555555555").value();
  auto p = Uuid::parse("66666666-7777-4888-8999-aaaaaaaaaaaa").value();
  auto& b = *server.broadcaster;
  b.cell_updated(a);
  // With no parent and no affected ids, both fields are left out of the frame instead of being
  // sent as null or an empty list.
  b.cell_created(a, std::nullopt, {});
  b.cell_moved(a, p, {p});
  b.cell_deleted(a, {p, a});
  // The key holds one quote and one backslash. On the wire each gains a backslash in front, as the
  // last expected frame spells out.
  b.app_data_changed("quote\" back\\slash");

  const std::string id = R"("cell_id":"11111111-2222-4333-8444-555555555555")";
  const std::string pid = "66666666-7777-4888-8999-aaaaaaaaaaaa";
  const std::string time = R"("timestamp":"T")";
  // The frames are written out as text, not compared as parsed JSON, so field order, spacing and
  // the closing blank line are checked too.
  const std::vector<std::string> expected = {
      "event: cell_change\ndata: {\"type\":\"updated\"," + id + "," + time + "}\n\n",
      "event: cell_change\ndata: {\"type\":\"created\"," + id + "," + time + "}\n\n",
      "event: cell_change\ndata: {\"type\":\"moved\"," + id + ",\"parent_id\":\"" + pid +
          "\",\"affected_ids\":[\"" + pid + "\"]," + time + "}\n\n",
      "event: cell_change\ndata: {\"type\":\"deleted\"," + id + ",\"affected_ids\":[\"" + pid +
          "\",\"11111111-2222-4333-8444-555555555555\"]," + time + "}\n\n",
      "event: app_data_change\ndata: {\"key\":\"quote\\\" back\\\\slash\"," + time + "}\n\n",
  };
  for (const auto& want : expected) {
    auto message = stream.next();
    ASSERT_TRUE(message);
    EXPECT_EQ(mask_time(*message), want);
  }
}

TEST(EventStream, NothingIsReplayedToALaterClient) {
  TestServer server;
  server.broadcaster->cell_updated(Uuid::generate_v4());
  EventStreamClient stream(server.port);
  EXPECT_EQ(stream.next(), kConnected);
  // The 300 ms wait is far below the fifteen-second keep-alive, so a comment frame cannot arrive
  // here and be taken for a replayed event.
  EXPECT_EQ(stream.next(std::chrono::milliseconds(300)), std::nullopt);
}

TEST(EventStream, SilenceBringsAKeepAliveCommentEveryFifteenSeconds) {
  TestServer server;
  EventStreamClient stream(server.port);
  EXPECT_EQ(stream.next(), kConnected);
  auto start = std::chrono::steady_clock::now();
  // The wait must outlast the fifteen-second interval, or next would give up before the comment
  // comes. The bounds below then allow half a second early and a second and a half late.
  EXPECT_EQ(stream.next(std::chrono::seconds(17)), ":\n\n");
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GT(waited, std::chrono::milliseconds(14500));
  EXPECT_LT(waited, std::chrono::milliseconds(16500));
}

TEST(EventStream, AStreamThatFallsBehindEndsAfterItsLastWholeEvent) {
  LogCapture logs;
  ulv_server::http::ServerLimits limits;
  limits.event_capacity = 100;
  TestServer server(std::nullopt, limits);
  EventStreamClient slow(server.port);
  EXPECT_EQ(slow.next(), kConnected);
  // Large events fill the socket buffers while this client reads nothing.
  auto& b = *server.broadcaster;
  // Only the warning matters here, not one info line per event.
  ulv_server::queries::logger("ulv_server::events")->set_level(spdlog::level::warn);
  std::string key(8000, 'k');
  const int sent = 4000;
  // The number at the end tells the events apart. In all about 32 MB are published, against a
  // capacity of 100 events.
  for (int i = 0; i < sent; ++i) b.app_data_changed(key + std::to_string(i));
  // Reading starts only after the lag is logged. A client that read earlier might keep up, and the
  // stream would then not end.
  EXPECT_TRUE(logs.wait_for("SSE client lagged, missed", 10000));
  // What arrives is whole events, in order, and then the end of the stream.
  int received = 0;
  while (auto message = slow.next(std::chrono::seconds(10))) {
    // A find from the back limited to position 0 is a prefix test. The quote after the number
    // keeps event 1 from matching event 10, and counting up by one shows that no event is skipped
    // before the end.
    EXPECT_EQ(
        message->rfind(
            "event: app_data_change\ndata: {\"key\":\"" + key + std::to_string(received) + "\"", 0),
        0u);
    ++received;
  }
  // The loop above also stops after ten silent seconds, so this tells a real end of the stream
  // from a stall.
  EXPECT_TRUE(slow.ended());
  EXPECT_LT(received, sent);
  // Reconnecting gives a stream that follows again.
  EventStreamClient again(server.port);
  EXPECT_EQ(again.next(), kConnected);
  b.app_data_changed("after");
  auto after = again.next();
  ASSERT_TRUE(after);
  EXPECT_NE(after->find("\"after\""), std::string::npos);
}

TEST(EventStream, AReadingStreamMissesNothingOfALargeBatch) {
  TestServer server;
  ulv_server::queries::logger("ulv_server::events")->set_level(spdlog::level::warn);
  EventStreamClient stream(server.port);
  EXPECT_EQ(stream.next(), kConnected);
  const int count = 20'000;
  std::string ops;
  for (int i = 0; i < count; ++i)
    ops += std::string(i ? "," : "") + R"({"op":"create","content":"c"})";
  auto r = send_json(server.port, "POST", "/api/v1/batch", R"({"operations":[)" + ops + "]}");
  ASSERT_EQ(r.status, 200u) << r.body.substr(0, 200);
  int created = 0;
  while (created < count) {
    auto message = stream.next(std::chrono::seconds(10));
    // A missing event ends the loop here and fails the count below, instead of leaving the test
    // waiting forever.
    if (!message) break;
    if (message->find("\"type\":\"created\"") != std::string::npos) ++created;
  }
  EXPECT_EQ(created, count);
  // Falling behind would have ended the stream, so an open one confirms that it kept up.
  EXPECT_FALSE(stream.ended());
  ulv_server::queries::logger("ulv_server::events")->set_level(spdlog::level::info);
}

TEST(EventStream, ClientsThatGoAwayLeaveTheServerServing) {
  TestServer server;
  for (int i = 0; i < 20; ++i) {
    EventStreamClient stream(server.port);
    // Taking the greeting first makes sure that the server has answered the stream before the
    // client goes away.
    stream.next();
    stream.close();
  }
  // Publishing right after the disconnects makes the broadcaster run while it may still hold
  // streams of departed clients.
  server.broadcaster->cell_updated(Uuid::generate_v4());
  EventStreamClient stream(server.port);
  EXPECT_EQ(stream.next(), kConnected);
  server.broadcaster->cell_updated(Uuid::generate_v4());
  EXPECT_TRUE(stream.next());
  EXPECT_EQ(get(server.port, "/api/health").status, 200u);
}

}  // namespace
