// The subscriber thread against a scripted server: stream splitting on the wire, keep-alives,
// drops, the reconnection schedule and the end of the thread.

#include <atomic>
#include <chrono>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/api/event_subscriber.hpp"
#include "src/api/log.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/api/stub_server.hpp"

namespace ulvane::api {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LogCapture;
using testing::StubConnection;
using testing::StubRequest;
using testing::StubServer;
using namespace std::chrono_literals;

// The one cell id used in all scripted cell events, so that log lines can be matched against it.
constexpr const char* kCell = "0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

// Records the retry delays instead of waiting them out, and ends the subscriber after `limit`.
struct RecordingSleeper {
  // The sleep callback runs on the subscriber's thread while the test reads the delays from its
  // own, so both take this lock.
  std::mutex mutex;
  std::vector<long> delays;  // seconds
  // Number of delays to record; the call that reaches it still records its delay but ends the
  // subscriber.
  size_t limit;

  explicit RecordingSleeper(size_t limit) : limit(limit) {}

  SubscriberOptions options() {
    SubscriberOptions o;
    // The callback keeps `this`, so the sleeper must stay in place and outlive the subscriber
    // thread. The tests declare it before the receiver and wait for the thread to end.
    o.sleep = [this](std::chrono::seconds delay) {
      std::lock_guard lock(mutex);
      delays.push_back(delay.count());
      // The delay is stored before the comparison: with a limit of 1 the first call records it and
      // returns false, and with 3 the third call does.
      return delays.size() < limit;
    };
    return o;
  }
  std::vector<long> recorded() {
    std::lock_guard lock(mutex);
    return delays;
  }
};

// Waits until the subscriber thread has ended (its sending end is gone).
bool wait_closed(EventReceiver& receiver, std::vector<ServerEvent>* events = nullptr,
                 std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Events are taken before the closed state is looked at, so whatever was queued when the
    // thread ended is still collected.
    if (auto event = receiver.recv_for(50ms)) {
      if (events) events->push_back(std::move(*event));
      continue;
    }
    // Reached only when 50 ms passed without an event. An open but quiet channel goes round again
    // until the deadline.
    if (receiver.is_closed()) return true;
  }
  return false;
}

std::string sse_head() {
  return testing::response_head(200, "Content-Type: text/event-stream\r\n");
}

std::string cell_change(const char* type) {
  // Doubled braces are literal braces in a fmt string. The blank line at the end completes the
  // message; without it the subscriber would go on waiting for more.
  return fmt::format(
      "event: cell_change\ndata: {{\"type\":\"{}\",\"cell_id\":\"{}\",\"parent_id\":null,"
      "\"affected_ids\":[],\"timestamp\":\"2025-03-04T05:06:07Z\"}}\n\n",
      type, kCell);
}

TEST(EventSubscriber, DeliversEventsInOrderWhateverTheChunking) {
  // Written as bytes so that the cuts below can fall inside a character. The space after \xA3 also
  // ends that escape, as a hex digit there would be read as part of it.
  const std::string key = "\xE7\xAA\x97\xE5\x8F\xA3 config";  // "窗口 config"
  const std::string app_data = "event: app_data_change\ndata: {\"key\":\"" + key +
                               "\",\"timestamp\":\"2025-03-04T05:06:07Z\"}\n\n";
  // Four complete messages besides the keep-alive, but three events: the "connected" message is
  // logged and not delivered. The last piece has no closing blank line.
  const std::string stream = "event: connected\ndata: SSE connection established\n\n" +
                             cell_change("created") + ":\n\n" + app_data + cell_change("deleted") +
                             "event: cell_change\ndata: {\"unfinished";
  // Cut points: inside "\n\n", inside the multi-byte key, inside a JSON payload, and one chunk
  // holding two whole messages.
  const size_t in_key = stream.find("\xE7\xAA") + 1;
  // The offsets must ascend, because each piece runs from the previous cut to the next. `in_key`
  // lies after the first byte of a three-byte character and the next cut after its second, so that
  // character arrives in three pieces.
  const size_t cuts[] = {10, stream.find("\n\n") + 1, in_key, in_key + 1,
                         stream.find("deleted") + 3};

  StubServer server([&](const StubRequest& request, StubConnection& c) {
    // Connections are numbered from 0, and only the first one is given the stream.
    if (request.connection > 0) return;
    c.write(sse_head());
    size_t from = 0;
    for (size_t cut : cuts) {
      c.write(std::string_view(stream).substr(from, cut - from));
      c.wait(30ms);  // so the pieces arrive as separate reads
      from = cut;
    }
    // The handler returns after this write, which ends the stream in the middle of the last
    // message.
    c.write(std::string_view(stream).substr(from));
  });
  LogCapture log(subscriber_log());
  RecordingSleeper sleeper(1);
  // The extra slash must not show up in the request, whose target is checked below.
  EventReceiver receiver = start_event_subscriber_with_url(server.url() + "/", sleeper.options());
  std::vector<ServerEvent> events;
  ASSERT_TRUE(wait_closed(receiver, &events));

  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<CellEvent>(events[0]).type, CellChangeType::Created);
  EXPECT_EQ(std::get<AppDataEvent>(events[1]).key, key);
  EXPECT_EQ(std::get<CellEvent>(events[2]).type, CellChangeType::Deleted);

  auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target, "/api/v1/events");
  EXPECT_EQ(requests[0].header("accept"), "text/event-stream");
  // The end of the stream is a normal close, retried after 1 s; the unfinished message is lost.
  EXPECT_THAT(sleeper.recorded(), ElementsAre(1));
  // One normal end gives one such line, although part of a message was still waiting for its end.
  EXPECT_THAT(log.lines_starting("info SSE connection closed normally"), ::testing::SizeIs(1));
  // The keep-alive is no info line.
  EXPECT_THAT(log.lines_starting("info 📨 Raw SSE message: "), ::testing::SizeIs(4));
  EXPECT_THAT(log.lines_starting("info 📨 Raw SSE message: :"), ::testing::IsEmpty());
  EXPECT_THAT(
      log.lines(),
      ::testing::Contains("info 📡 Connecting to SSE endpoint: " + server.url() + "/api/v1/events"));
  EXPECT_THAT(log.lines(), ::testing::Contains("info 📨 Parsed SSE cell event: Deleted for cell " +
                                               std::string(kCell)));
}

TEST(EventSubscriber, CrLfStreamDeliversNothing) {
  StubServer server([&](const StubRequest& request, StubConnection& c) {
    if (request.connection > 0) return;
    std::string crlf = cell_change("updated");
    // Cuts the JSON out of the ready-made message, from the first { to the last } inclusive, and
    // wraps it with CRLF line ends.
    crlf = "event: cell_change\r\ndata: " +
           crlf.substr(crlf.find('{'), crlf.rfind('}') - crlf.find('{') + 1) + "\r\n\r\n";
    c.write(sse_head());
    // The text contains \r\n\r\n but no two adjacent \n, so the subscriber finds no end of a
    // message in it, even with two of them in a row.
    c.write(crlf + crlf);
  });
  RecordingSleeper sleeper(1);
  EventReceiver receiver = start_event_subscriber_with_url(server.url(), sleeper.options());
  std::vector<ServerEvent> events;
  ASSERT_TRUE(wait_closed(receiver, &events));
  EXPECT_TRUE(events.empty());
}

TEST(EventSubscriber, RetryDelayDoublesToThirtySecondsWhileTheServerIsDown) {
  LogCapture log(subscriber_log());
  RecordingSleeper sleeper(8);
  EventReceiver receiver = start_event_subscriber_with_url(
      fmt::format("http://127.0.0.1:{}", testing::unused_port()), sleeper.options());
  ASSERT_TRUE(wait_closed(receiver));
  // The delay doubles from 1 to 16, and the next step, 32, is held at 30 and stays there.
  EXPECT_THAT(sleeper.recorded(), ElementsAre(1, 2, 4, 8, 16, 30, 30, 30));
  auto warnings = log.lines_starting("warning SSE connection error: ");
  ASSERT_EQ(warnings.size(), 8u);
  EXPECT_THAT(warnings[0], ::testing::EndsWith(", retrying in 1s"));
  // Index 5 is the sixth failure, the first one with the capped delay.
  EXPECT_THAT(warnings[5], ::testing::EndsWith(", retrying in 30s"));
}

TEST(EventSubscriber, UnusableUrlKeepsRetrying) {
  RecordingSleeper sleeper(3);
  // An empty URL does not end the thread at once: its attempts fail and follow the same schedule
  // as an unreachable server.
  EventReceiver receiver = start_event_subscriber_with_url("", sleeper.options());
  ASSERT_TRUE(wait_closed(receiver));
  EXPECT_THAT(sleeper.recorded(), ElementsAre(1, 2, 4));
}

TEST(EventSubscriber, NormalEndResetsTheDelayErrorsDoNot) {
  // Connections: 500, 500, a stream that ends normally, 500, a stream that stalls past the
  // idle limit.
  StubServer server([&](const StubRequest& request, StubConnection& c) {
    switch (request.connection) {
      case 2:
        c.write(sse_head());
        c.write(cell_change("moved"));
        // Returning from the handler ends the stream, which the subscriber takes as a normal
        // close.
        break;
      case 4:
        c.write(sse_head());
        c.write("event: connected\ndata: SSE connection established\n\n");
        // Silent for 3 s against an idle limit of 300 ms, so the subscriber gives up long before
        // the server does.
        c.wait(3s);
        break;
      // Connections 0, 1 and 3 end up here.
      default:
        c.respond(500, "no");
    }
  });
  LogCapture log(subscriber_log());
  RecordingSleeper sleeper(5);
  SubscriberOptions options = sleeper.options();
  options.idle_timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  EventReceiver receiver = start_event_subscriber_with_url(server.url(), options);
  std::vector<ServerEvent> events;
  ASSERT_TRUE(wait_closed(receiver, &events));
  // Less than the 3 s stall, so the test can pass only if the idle limit ended the connection.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // the stall was cut short

  // The first stream that opened brings its event; the next one first says that it resumed.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<CellEvent>(events[0]));
  // Connection 4 is the second stream to open, hence the notice; its "connected" message adds no
  // event of its own.
  EXPECT_TRUE(std::holds_alternative<StreamResumed>(events[1]));
  // Two errors give 1 and 2, the normal end goes back to 1, the next error doubles to 2, and the
  // stall makes it 4. Opening connection 4 successfully was not enough to reset the delay.
  EXPECT_THAT(sleeper.recorded(), ElementsAre(1, 2, 1, 2, 4));
  auto warnings = log.lines_starting("warning SSE connection error: ");
  // Five delays but four warnings, because the normal close is not logged as an error. Index 2 is
  // thus connection 3, and index 3 is the stall.
  ASSERT_EQ(warnings.size(), 4u);
  EXPECT_EQ(warnings[0],
            "warning SSE connection error: SSE request failed with status: 500 Internal Server "
            "Error, retrying in 1s");
  EXPECT_THAT(warnings[2], ::testing::EndsWith("retrying in 2s"));
  EXPECT_THAT(warnings[3], ::testing::EndsWith("retrying in 4s"));
}

TEST(EventSubscriber, BodyIsParsedOnlyAfterASuccessStatus) {
  // Head and event-shaped body in one write, so they arrive in one read.
  const std::string body = cell_change("created") + cell_change("deleted");
  for (int status : {200, 500, 404}) {
    SCOPED_TRACE(status);
    const bool success = status == 200;
    StubServer server([&](const StubRequest& request, StubConnection& c) {
      if (request.connection > 0) return;
      c.write(testing::response_head(status, "Content-Type: text/event-stream\r\n") + body);
    });
    LogCapture log(subscriber_log());
    RecordingSleeper sleeper(1);
    EventReceiver receiver = start_event_subscriber_with_url(server.url(), sleeper.options());
    std::vector<ServerEvent> events;
    ASSERT_TRUE(wait_closed(receiver, &events));

    // The body is the same in all three runs, so the status alone decides whether its two messages
    // become events.
    EXPECT_EQ(events.size(), success ? 2u : 0u);
    EXPECT_EQ(log.lines_starting("info ✅ SSE connection established").size(), success ? 1u : 0u);
    EXPECT_EQ(log.lines_starting("info 📨 Raw SSE message: ").size(), success ? 2u : 0u);
    auto warnings = log.lines_starting("warning SSE connection error: ");
    // After a 200 the stream just ends, which is no error; the other statuses give one warning
    // each.
    ASSERT_EQ(warnings.size(), success ? 0u : 1u);
    if (!success) {
      // The trailing space in the pattern makes sure that the number ends there and the reason
      // text follows.
      EXPECT_THAT(warnings[0], HasSubstr(fmt::format("failed with status: {} ", status)));
    }
  }
}

TEST(EventSubscriber, KeepAlivesKeepAnIdleStreamOpen) {
  // Keep-alives every 100 ms against an idle limit of 300 ms: the connection holds.
  StubServer server([&](const StubRequest& request, StubConnection& c) {
    if (request.connection > 0) return;
    c.write(sse_head());
    // Eight rounds of 100 ms make about 800 ms without an event, well over twice the idle limit.
    for (int i = 0; i < 8; ++i) {
      // If the client has gone, the handler stops here and the event below is not sent, so the
      // count check fails.
      if (!c.write(":\n\n") || !c.wait(100ms)) return;
    }
    c.write(cell_change("updated"));
  });
  RecordingSleeper sleeper(1);
  SubscriberOptions options = sleeper.options();
  options.idle_timeout = 300ms;
  EventReceiver receiver = start_event_subscriber_with_url(server.url(), options);
  std::vector<ServerEvent> events;
  ASSERT_TRUE(wait_closed(receiver, &events));
  EXPECT_EQ(events.size(), 1u);
  // A single connection proves that the stream was held, not dropped and opened again.
  EXPECT_EQ(server.connection_count(), 1);
}

TEST(EventSubscriber, StopsWhenTheReceiverIsGoneAndAnEventArrives) {
  // Shared between the test and the server's handler, which holds back its messages until the
  // receiver is gone.
  std::atomic<bool> receiver_dropped{false};
  StubServer server([&](const StubRequest&, StubConnection& c) {
    c.write(sse_head());
    while (!receiver_dropped) c.wait(10ms);
    c.write(":\n\n");                 // not an event: the subscriber goes on
    c.write(cell_change("created"));  // its send fails: the subscriber stops
    // Keeps the connection open after the event, so that the subscriber has to stop because of the
    // failed send and not because the server closed the stream.
    c.wait(2s);
  });
  LogCapture log(subscriber_log());
  std::atomic<int> sleeps{0};
  SubscriberOptions options;
  options.sleep = [&](std::chrono::seconds) {
    // A call would mean that the subscriber entered its retry schedule; the check below expects
    // none.
    ++sleeps;
    return false;
  };
  { EventReceiver receiver = start_event_subscriber_with_url(server.url(), options); }
  // Set after the block above has destroyed the receiver, so the event cannot be sent while
  // someone could still take it.
  receiver_dropped = true;
  // With the receiver gone, `wait_closed` cannot be used, so the end of the thread is seen through
  // its log line, for up to 5 s.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (log.lines_starting("info Event channel closed").empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_THAT(log.lines_starting("info Event channel closed, stopping SSE subscriber"),
              ::testing::SizeIs(1));
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(server.connection_count(), 1);
}

}  // namespace
}  // namespace ulvane::api
