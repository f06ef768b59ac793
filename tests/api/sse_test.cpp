/*
 * Checks the steps that lead from the bytes of an event stream to typed events. SseMessageBuffer
 * collects chunks and hands out messages cut at blank lines, utf8_lossy replaces broken byte
 * sequences, and parse_sse_message turns one message into a cell event, an app data event or
 * nothing. The parser cases also watch the subscriber log, because some refused messages must
 * leave a warning and others must pass silently.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/api/log.hpp"
#include "src/api/server_event.hpp"
#include "src/api/sse_stream.hpp"
#include "tests/api/log_capture.hpp"

namespace ulvane::api {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LogCapture;

constexpr const char* kCell = "0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kOther = "11111111-2222-4333-8444-555555555555";

TEST(SseMessageBuffer, CutsAtBlankLinesWhereverChunksEnd) {
  // Three finished messages and a tail. The tail has no blank line after it, so it is not handed
  // out and stays in pending().
  const std::string stream = "event: a\ndata: 1\n\n:\n\nevent: b\ndata: 2\n\nevent: c\ndata: tail";
  // Every way of cutting the stream in two, and byte by byte, gives the same messages.
  std::vector<std::vector<std::string>> splits;
  // Both ends are included, so an empty first or second chunk is tried as well. A cut of 17 falls
  // between the two newlines of the first separator, which is then complete only after the second
  // feed.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SseMessageBuffer buffer;
    auto first = buffer.feed(stream.substr(0, cut));
    auto second = buffer.feed(stream.substr(cut));
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_THAT(first, ElementsAre("event: a\ndata: 1", ":", "event: b\ndata: 2")) << cut;
    EXPECT_EQ(buffer.pending(), "event: c\ndata: tail");
  }
  SseMessageBuffer bytewise;
  std::vector<std::string> all;
  for (char c : stream) {
    for (auto& m : bytewise.feed(std::string(1, c))) all.push_back(m);
  }
  EXPECT_THAT(all, ElementsAre("event: a\ndata: 1", ":", "event: b\ndata: 2"));
}

TEST(SseMessageBuffer, CrLfLinesDoNotSeparate) {
  SseMessageBuffer buffer;
  // In \r\n\r\n no two \n are adjacent, so nothing is cut. The next feed puts a \n directly after
  // the last one held, and the cut falls there; the \r before it stays at the end of the message.
  EXPECT_TRUE(buffer.feed("event: a\r\ndata: 1\r\n\r\n").empty());
  EXPECT_THAT(buffer.feed("\n\n"), ElementsAre("event: a\r\ndata: 1\r\n\r"));
}

TEST(SseMessageBuffer, MultiByteCharacterSplitAcrossChunksArrivesIntact) {
  const std::string message =
      "event: app_data_change\ndata: {\"key\":\"\xE7\xAA\x97\xE5\x8F\xA3\"}";
  const std::string stream = message + "\n\n";
  const size_t inside = message.find("\xE7") + 1;  // between the bytes of the first character
  // The cuts fall after the first and second byte of the first character and after the first byte
  // of the second one. If each chunk were decoded by itself, replacement characters would appear,
  // so the bytes have to be joined first.
  for (size_t cut : {inside, inside + 1, inside + 3}) {
    SseMessageBuffer buffer;
    EXPECT_TRUE(buffer.feed(stream.substr(0, cut)).empty());
    EXPECT_THAT(buffer.feed(stream.substr(cut)), ElementsAre(message)) << cut;
  }
}

// EF BF BD is the UTF-8 form of U+FFFD. A sequence that starts well but is cut short gives one of
// them, while in the overlong and surrogate cases each byte gives its own.
TEST(Utf8Lossy, ReplacesInvalidSequences) {
  EXPECT_EQ(utf8_lossy("plain \xE4\xB8\xAD"), "plain \xE4\xB8\xAD");
  EXPECT_EQ(utf8_lossy("a\xE4\xB8"), "a\xEF\xBF\xBD");  // cut short
  // The literal is split because a b right after \xFF would be read as another hex digit of the
  // escape.
  EXPECT_EQ(utf8_lossy("\xFF"
                       "b"),
            "\xEF\xBF\xBD"
            "b");                                                                 // never valid
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

// No blank line at the end: the buffer has already removed the separator by the time a message is
// parsed.
std::string cell_change(const std::string& payload) {
  return "event: cell_change\ndata: " + payload;
}

TEST(ParseSseMessage, CellEvents) {
  // The timestamp has an offset of two hours, so 07:06:07.5 is expected back as 05:06:07.5 UTC.
  auto full = parse_sse_message(cell_change(
      fmt::format(R"({{"type":"moved","cell_id":"{}","parent_id":"{}","affected_ids":["{}"],)"
                  R"("timestamp":"2025-03-04T07:06:07.5+02:00"}})",
                  kCell, kOther, kOther)));
  ASSERT_TRUE(full);
  const auto& event = std::get<CellEvent>(*full);
  EXPECT_EQ(event.type, CellChangeType::Moved);
  EXPECT_EQ(event.cell_id.to_string(), kCell);
  EXPECT_EQ(event.parent_id->to_string(), kOther);
  ASSERT_EQ(event.affected_ids.size(), 1u);
  EXPECT_EQ(event.timestamp, Timestamp::from_civil(2025, 3, 4, 5, 6, 7, 500'000'000));

  // No space after the colons, CRLF line ends, parent null, affected list missing.
  auto bare = parse_sse_message(fmt::format(
      "event:cell_change\r\ndata:{{\"type\":\"created\",\"cell_id\":\"{}\",\"parent_id\":null,"
      "\"timestamp\":\"2025-03-04T05:06:07Z\"}}\r\n",
      kCell));
  ASSERT_TRUE(bare);
  EXPECT_EQ(std::get<CellEvent>(*bare).type, CellChangeType::Created);
  EXPECT_FALSE(std::get<CellEvent>(*bare).parent_id);
  EXPECT_TRUE(std::get<CellEvent>(*bare).affected_ids.empty());
}

TEST(ParseSseMessage, AppDataEvents) {
  // The id line and the extra member are both passed over.
  auto event = parse_sse_message(
      "id: 7\nevent: app_data_change\ndata: {\"key\":\"focus_window_config\",\"extra\":1,"
      "\"timestamp\":\"2025-03-04T05:06:07Z\"}");
  ASSERT_TRUE(event);
  EXPECT_EQ(std::get<AppDataEvent>(*event).key, "focus_window_config");
}

TEST(ParseSseMessage, MessagesThatGiveNothingAndWhetherTheyWarn) {
  LogCapture log(subscriber_log());
  struct Case {
    std::string message;
    const char* warning;  // nullptr: no log line
  };
  const std::string good = fmt::format(
      R"({{"type":"updated","cell_id":"{}","timestamp":"2025-03-04T05:06:07Z"}})", kCell);
  // Messages without a known event name or without data are ignored quietly; a warning is due only
  // when a known event carries data that cannot be read. In the row that splits the object after
  // 20 characters, data lines are not joined: the later one replaces the earlier, and half an
  // object fails to parse.
  const Case cases[] = {
      {"event: connected\ndata: SSE connection established", nullptr},
      {":", nullptr},
      {"", nullptr},
      {"data: " + good, nullptr},                      // no event name
      {"event: cell_change", nullptr},                 // no data
      {"Event: cell_change\ndata: " + good, nullptr},  // prefixes are case-sensitive
      {"event: cell_change\ndata: " + good.substr(0, 20) + "\ndata: " + good.substr(20),
       "Failed to parse SSE cell event data: "},
      {cell_change(fmt::format(
           R"({{"type":"renamed","cell_id":"{}","timestamp":"2025-03-04T05:06:07Z"}})", kCell)),
       "unknown variant `renamed`"},
      {cell_change(fmt::format(R"({{"type":"updated","cell_id":"{}","timestamp":"noon"}})", kCell)),
       "Failed to parse SSE cell event data: "},
      {cell_change(fmt::format(
           R"({{"type":"updated","cell_id":"{}","affected_ids":null,"timestamp":"2025-03-04T05:06:07Z"}})",
           kCell)),
       "Failed to parse SSE cell event data: "},
      {"event: app_data_change\ndata: {\"timestamp\":\"2025-03-04T05:06:07Z\"}",
       "Failed to parse SSE app_data event data: missing field `key`"},
  };
  for (const Case& c : cases) {
    // One capture spans all rows, so each row is judged by how many lines it adds.
    size_t before = log.lines().size();
    EXPECT_FALSE(parse_sse_message(c.message)) << c.message;
    auto lines = log.lines();
    if (c.warning) {
      // Exactly one new line is required, and stopping here on failure keeps lines.back() from
      // being called on an empty list.
      ASSERT_EQ(lines.size(), before + 1) << c.message;
      EXPECT_THAT(lines.back(), HasSubstr(c.warning));
      EXPECT_EQ(lines.back().rfind("warning ", 0), 0u) << lines.back();
    } else {
      EXPECT_EQ(lines.size(), before) << c.message;
    }
  }
  // The later of two data lines wins.
  EXPECT_TRUE(parse_sse_message("event: cell_change\ndata: garbage\ndata: " + good));
}

}  // namespace
}  // namespace ulvane::api
