// The server's records and the desktop's own readers and writer describe one wire: every record
// the server writes reads back on the desktop as the same value, and the one record the desktop
// writes (the cell) reads back on the server as the same value. The values cover every variant
// of the enumerations, absent and present optional members, nested records, empty lists and
// texts, and text outside ASCII.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "server/src/events/change_event.hpp"
#include "server/src/types/cell.hpp"
#include "server/src/types/codec.hpp"
#include "server/src/types/properties.hpp"
#include "server/src/types/response.hpp"
#include "server/src/types/search.hpp"
#include "src/api/records.hpp"
#include "src/api/server_event.hpp"

namespace ulvane::api {
namespace {

namespace srv = ulv_server::types;
namespace ev = ulv_server::events;

// --- The enumerations, variant by variant, with the server's wire form --------------------

struct StatusPair {
  srv::TaskStatus server;
  TaskStatus client;
  const char* word;
};
// The rows are paired by hand, so expected values never pass through the readers and writers under
// test. The test values are drawn from these rows too, so a new variant goes untested until it has
// a row.
constexpr std::array<StatusPair, 6> kStatuses = {{
    {srv::TaskStatus::Todo, TaskStatus::Todo, "todo"},
    {srv::TaskStatus::InProgress, TaskStatus::InProgress, "in_progress"},
    {srv::TaskStatus::Done, TaskStatus::Done, "done"},
    {srv::TaskStatus::Cancelled, TaskStatus::Cancelled, "cancelled"},
    {srv::TaskStatus::Hidden, TaskStatus::Hidden, "hidden"},
    {srv::TaskStatus::Delay, TaskStatus::Delay, "delay"},
}};

struct PriorityPair {
  srv::TaskPriority server;
  TaskPriority client;
  const char* word;
};
constexpr std::array<PriorityPair, 4> kPriorities = {{
    {srv::TaskPriority::Urgent, TaskPriority::Urgent, "urgent"},
    {srv::TaskPriority::High, TaskPriority::High, "high"},
    {srv::TaskPriority::Medium, TaskPriority::Medium, "medium"},
    {srv::TaskPriority::Low, TaskPriority::Low, "low"},
}};

struct TypePair {
  srv::CellType server;
  CellType client;
  const char* json;
};
// Content types travel as an object with one member and the rest as a bare string, so this column
// holds the whole JSON text and not just a word.
const std::array<TypePair, 6> kTypes = {{
    {srv::CellType::markdown(), CellType::markdown(), R"({"Content":"Markdown"})"},
    {srv::CellType::text(), CellType::text(), R"({"Content":"Text"})"},
    {srv::CellType::image(), CellType::image(), R"({"Content":"Image"})"},
    {srv::CellType::ref(), CellType::ref(), R"("Ref")"},
    {srv::CellType::embed(), CellType::embed(), R"("Embed")"},
    {srv::CellType::query(), CellType::query(), R"("Query")"},
}};

struct ChangePair {
  ev::CellChangeType server;
  CellChangeType client;
};
constexpr std::array<ChangePair, 4> kChanges = {{
    {ev::CellChangeType::Created, CellChangeType::Created},
    {ev::CellChangeType::Updated, CellChangeType::Updated},
    {ev::CellChangeType::Deleted, CellChangeType::Deleted},
    {ev::CellChangeType::Moved, CellChangeType::Moved},
}};

// Finds the row that holds the server's value and returns its desktop partner. It serves any table
// whose rows have server and client members.
template <typename Table, typename Server>
auto client_of(const Table& table, const Server& value) {
  for (const auto& pair : table)
    if (pair.server == value) return pair.client;
  // ADD_FAILURE marks the test as failed but does not return, and the gtest macros that do return
  // need a void function. The first row's partner is returned only so that there is a value.
  ADD_FAILURE() << "a variant missing from the table";
  return table[0].client;
}

// --- The server's values as the desktop is to read them -----------------------------------

CellType to_client(const srv::CellType& type) {
  return client_of(kTypes, type);
}

// Optional members are copied whole, so absent stays absent and present but empty stays present.
// Only status and priority are translated, because each side has its own enumeration; the priority
// starts absent and is filled in only when the server has one.
Properties to_client(const srv::Properties& p) {
  Properties out;
  if (p.task) {
    out.task = TaskData{client_of(kStatuses, p.task->status), std::nullopt, p.task->due_date};
    if (p.task->priority) out.task->priority = client_of(kPriorities, *p.task->priority);
  }
  out.marked = p.marked;
  out.depends_on = p.depends_on;
  out.custom = p.custom;
  return out;
}

// Members are given by position and must follow the order of the desktop's CellRecord. The three
// ids after the properties are alike, so swapping two of them here would compile and show only as
// failed comparisons.
CellRecord to_client(const srv::CellRecord& c) {
  return CellRecord{c.id,        to_client(c.type), c.content,
                    c.tags,      to_client(c.properties), c.ref_id,
                    c.parent_id, c.previous_sibling_id,   c.creator,
                    c.created_at, c.updated_at};
}

BreadcrumbItem to_client(const srv::BreadcrumbItem& b) {
  // The server keeps this id as text and the desktop as a Uuid. The result of parse is used
  // unchecked, so the text must be a valid id; the tests build it with id(n).to_string().
  return BreadcrumbItem{*Uuid::parse(b.id), b.content};
}

SearchResultItem to_client(const srv::SearchResultItem& s) {
  SearchResultItem out{*Uuid::parse(s.id), s.content, s.cell_type, std::nullopt,
                       s.updated_at,       s.task_status};
  if (s.breadcrumb) {
    // The list is made present before any crumb is added, so a present but empty breadcrumb would
    // not turn into an absent one.
    out.breadcrumb.emplace();
    for (const auto& crumb : *s.breadcrumb) out.breadcrumb->push_back(to_client(crumb));
  }
  return out;
}

// --- The table of values -------------------------------------------------------------------

Uuid id(int n) {
  // Writes n in hexadecimal at both ends of a well-formed version 4 UUID: id(100) is
  // 00000064-0000-4000-8000-000000000064. Different n give different ids, and n must not be
  // negative, or a minus sign would end up in the text.
  return *Uuid::parse(fmt::format("{:08x}-0000-4000-8000-{:012x}", n, n));
}

base::Timestamp at(std::int64_t seconds, std::uint32_t nanos) {
  return base::Timestamp{seconds, nanos};
}

// The empty text must stay in the list, since the values below use it for members that are present
// but empty. The fourth text holds characters that JSON requires to be escaped, up to 0x1f, the
// last of the control range; the fifth holds ones that may stand unescaped.
const std::vector<std::string> kTexts = {
    "",
    "plain",
    "中文 и кириллица, emoji 😀👍🏽, combining é",
    "quotes \" backslash \\ slash / controls \n\t\r\b\f \x01 \x1f",
    "\u2028 line separator, \u00a0 no-break space",
};

// Picks one of seven forms by i % 7 and uses i again to vary what is inside. The forms range from
// nothing set to everything set, with present but empty members in between.
srv::Properties properties_variant(std::size_t i) {
  srv::Properties p;
  switch (i % 7) {
    case 0:  // nothing set
      break;
    case 1:
      // Seven and six share no factor, so the six cells that land here (1, 8, 15, 22, 29, 36) take
      // statuses 1, 2, 3, 4, 5 and 0, each of them once.
      p.task = srv::TaskData{kStatuses[i % kStatuses.size()].server, std::nullopt, std::nullopt};
      break;
    case 2:
      p.task = srv::TaskData{kStatuses[i % kStatuses.size()].server,
                             kPriorities[i % kPriorities.size()].server, kTexts[i % kTexts.size()]};
      p.marked = false;
      break;
    case 3:
      p.marked = true;
      p.depends_on = std::vector<Uuid>{};  // present and empty stays present
      break;
    case 4:
      // The repeated id(90) shows that the list keeps its order and its duplicates. The empty
      // custom object must likewise stay apart from an absent one.
      p.depends_on = std::vector<Uuid>{id(90), id(91), id(90)};
      p.custom = nlohmann::ordered_json::object();
      break;
    case 5:
      // The keys are deliberately out of alphabetical order; ordered_json keeps z ahead of a.
      p.custom = nlohmann::ordered_json::parse(
          R"({"z":1,"a":[true,null,-2.5,"文字"],"nested":{"deep":{"k":"v"}},"e":""})");
      break;
    default:
      // Here i / 7 runs from 0 to 5 over the 42 cells, so a full record is made with every status
      // and every priority. The due date is present but empty.
      p.task = srv::TaskData{kStatuses[(i / 7) % kStatuses.size()].server,
                             kPriorities[(i / 7) % kPriorities.size()].server, ""};
      p.marked = true;
      p.depends_on = std::vector<Uuid>{id(92)};
      p.custom = nlohmann::ordered_json::parse(R"({"键":"值"})");
      break;
  }
  return p;
}

// Enough cells that every status and priority meets every properties form and every type.
std::vector<srv::CellRecord> cell_values() {
  std::vector<srv::CellRecord> cells;
  // 42 is 6 times 7, so each cell type meets each properties form exactly once. Cell 0 leaves
  // every optional member absent, because 0 divides evenly by each number below, while cell 1 sets
  // all of them.
  for (std::size_t i = 0; i < 42; ++i) {
    srv::CellRecord c;
    c.id = id(static_cast<int>(i) + 1);
    c.type = kTypes[i % kTypes.size()].server;
    c.content = kTexts[i % kTexts.size()];
    if (i % 3 == 1) c.tags = {"tag"};
    if (i % 3 == 2) c.tags = {"", "标签", "with space"};
    c.properties = properties_variant(i);
    // The three links have different values and different periods, so a reader or writer that
    // mixes up two of them gives an unequal record.
    if (i % 2) c.ref_id = id(100);
    if (i % 3) c.parent_id = id(101);
    if (i % 4) c.previous_sibling_id = id(102);
    // Cell 1 takes text 0 and so has a creator that is present but empty; cell 3 takes text 1,
    // "plain".
    if (i % 5) c.creator = i % 2 ? kTexts[(i / 2) % kTexts.size()] : "desktop";
    if (i % 6) c.created_at = at(1'700'000'000 + static_cast<std::int64_t>(i), 0);
    // The product is taken in 64 bits, since cell 41 gives 5,061,728,349, too large for 32. The
    // remainder, 61,728,349, is a valid count of nanoseconds below one second. created_at above
    // covers whole seconds.
    if (i % 7) c.updated_at = at(1'700'000'500, static_cast<std::uint32_t>(i * 123'456'789ull % 1'000'000'000));
    cells.push_back(std::move(c));
  }
  return cells;
}

std::string trace(const srv::CellRecord& c) {
  return "cell " + srv::to_json_text(c);
}

// --- The tests -----------------------------------------------------------------------------

TEST(WireModel, EnumerationsAgreeOnEveryVariant) {
  for (const auto& s : kStatuses) {
    EXPECT_EQ(srv::to_word(s.server), s.word);
    // Equal numbers mean both enumerations declare their variants in the same order, which the
    // words alone would not show.
    EXPECT_EQ(static_cast<int>(s.server), static_cast<int>(s.client)) << s.word;
    // The local variable does not hide the namespace of the same name: before :: the compiler
    // looks only for namespaces and types. The same holds in the tests below.
    auto read = decode(fmt::format("\"{}\"", s.word), read::task_status);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, s.client) << s.word;
  }
  for (const auto& p : kPriorities) {
    EXPECT_EQ(srv::to_word(p.server), p.word);
    EXPECT_EQ(static_cast<int>(p.server), static_cast<int>(p.client)) << p.word;
    auto read = decode(fmt::format("\"{}\"", p.word), read::task_priority);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, p.client) << p.word;
  }
  for (const auto& t : kTypes) {
    EXPECT_EQ(srv::to_json_text(t.server), t.json);
    auto read = decode(t.json, read::cell_type);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, t.client) << t.json;
  }
}

TEST(WireModel, CellsTravelBothWays) {
  for (const auto& cell : cell_values()) {
    // Both directions are judged against this converted value. The desktop also writes it, not the
    // record it has just read, so a mistake in its reader cannot cancel out one in its writer.
    const CellRecord expected = to_client(cell);
    // Server to desktop.
    auto read = decode(srv::to_json_text(cell), read::cell_record);
    // Stops at the first cell that fails to decode, because the next line reads through the
    // result.
    ASSERT_TRUE(read.ok()) << read.error() << "\n" << trace(cell);
    EXPECT_EQ(*read, expected) << trace(cell);
    // Desktop to server.
    const std::string written = to_json_text(expected);
    auto back = srv::from_json_text<srv::CellRecord>(written);
    ASSERT_TRUE(back.ok()) << back.error() << "\n" << written;
    EXPECT_EQ(*back, cell) << written;
  }
}

TEST(WireModel, ReplyRecordsReadBackOnTheDesktop) {
  const auto cells = cell_values();
  const std::vector<std::vector<Uuid>> id_lists = {{}, {id(1)}, {id(1), id(2), id(3)}};
  for (const auto& ids : id_lists) {
    // front() may not be called on an empty list, so id(7) stands in. Neither it nor any list
    // contains id(8), so new_cell_id cannot match by taking its value from another member.
    const Uuid first = ids.empty() ? id(7) : ids.front();

    auto convert = decode(srv::to_json_text(srv::ConvertCellResponse{first, id(8), ids}),
                          read::convert_cell_response);
    ASSERT_TRUE(convert.ok()) << convert.error();
    EXPECT_EQ(convert->new_cell_id, id(8));
    EXPECT_EQ(convert->affected_ids, ids);

    auto move = decode(srv::to_json_text(srv::MoveResponse{first, ids}), read::move_response);
    ASSERT_TRUE(move.ok()) << move.error();
    EXPECT_EQ(move->affected_ids, ids);

    auto deleted = decode(srv::to_json_text(srv::DeleteRecursiveResponse{first, ids}),
                          read::delete_recursive_response);
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    EXPECT_EQ(deleted->affected_ids, ids);
  }

  for (bool flag : {false, true}) {
    auto deleted = decode(srv::to_json_text(srv::DeleteResponse{flag}), read::delete_response);
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    EXPECT_EQ(deleted->deleted, flag);
  }

  // Any JSON value is kept as stored, a stored null included.
  for (const char* value : {"null", "0", "\"\"", "\"界\"", "[]", "{}", "[1,\"two\",{\"b\":null,\"a\":[]}]",
                            R"({"z":{"y":[false,1.5e300,-7]},"a":"😀"})"}) {
    const auto stored = nlohmann::ordered_json::parse(value);
    auto read = decode(srv::to_json_text(srv::AppDataResponse{"key ключ", stored}),
                       read::app_data_response);
    ASSERT_TRUE(read.ok()) << read.error() << " for " << value;
    // The dumped texts are compared, so the order of members counts: z must still come before a.
    // Numbers such as 1.5e300 are printed alike on both sides, whatever their spelling in the
    // source text.
    EXPECT_EQ(read->value.dump(), stored.dump()) << value;
  }

  // Trees: none, one cell, every cell of the table.
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, cells.size()}) {
    // A pair of iterators in braces builds the list from that range, so a count of 0 gives an
    // empty tree. The cast matches the signed offset that iterators take.
    srv::TreeResponse tree{id(1), {cells.begin(), cells.begin() + static_cast<long>(count)}};
    auto read = decode(srv::to_json_text(tree), read::tree_response);
    ASSERT_TRUE(read.ok()) << read.error();
    // A wrong size ends the test here, before the loop could index past the end of the list.
    ASSERT_EQ(read->cells.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(read->cells[i], to_client(cells[i])) << i;
  }
}

TEST(WireModel, SearchHitsReadBackOnTheDesktop) {
  std::vector<srv::SearchResultItem> hits;
  // Twelve hits let each breadcrumb form (none, one crumb, two crumbs) meet each remainder of i by
  // 4, which decides whether a status and a time are present. Every status still occurs at least
  // once.
  for (std::size_t i = 0; i < 12; ++i) {
    srv::SearchResultItem hit;
    hit.id = id(static_cast<int>(i) + 1).to_string();
    hit.content = kTexts[i % kTexts.size()];
    hit.cell_type = std::string(kTypes[i % kTypes.size()].server.db_word());
    // The shift by one gives the crumb a text other than the hit's own content, so the two cannot
    // be confused unnoticed. Hit 4 gets an empty crumb text.
    if (i % 3 == 1) hit.set_breadcrumb({{id(50).to_string(), kTexts[(i + 1) % kTexts.size()]}});
    if (i % 3 == 2)
      hit.set_breadcrumb({{id(50).to_string(), ""}, {id(51).to_string(), "父 \"级\""}});
    // The time is plain text here, and to_client passes it on unchanged, so its six decimals and
    // its offset must come back letter for letter.
    if (i % 2) hit.updated_at = "2024-05-06T07:08:09.123456+00:00";
    if (i % 4) hit.task_status = std::string(srv::to_word(kStatuses[i % kStatuses.size()].server));
    hits.push_back(std::move(hit));
  }
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, hits.size()}) {
    srv::RecentCellsResponse recent{{hits.begin(), hits.begin() + static_cast<long>(count)}};
    auto read = decode(srv::to_json_text(recent), read::recent_cells_response);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->results.size(), count);
    for (std::size_t i = 0; i < count; ++i)
      EXPECT_EQ(read->results[i], to_client(hits[i])) << srv::to_json_text(hits[i]);
  }
}

TEST(WireModel, EnvelopesReadBackOnTheDesktop) {
  struct Case {
    const char* what;
    srv::HttpReply reply;
    bool success;
    // Absent means that the envelope has no data, which differs from data whose flag is false. In
    // the same way an error may be present and empty, as in the last case.
    std::optional<bool> deleted;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"success with data", srv::into_response(200, srv::ApiResponse<srv::DeleteResponse>::success({true})),
       true, true, std::nullopt},
      {"success without data", srv::into_response(200, srv::ApiResponse<srv::Unit>::success({})),
       true, std::nullopt, std::nullopt},
      {"failure", srv::into_response(404, srv::ApiResponse<srv::DeleteResponse>::error("没有 \"cell\"")),
       false, std::nullopt, "没有 \"cell\""},
      {"failure with empty text", srv::into_response(500, srv::ApiResponse<srv::Unit>::error("")),
       false, std::nullopt, ""},
  };
  // Only the body is decoded. The status numbers passed to into_response take no part in the
  // comparison.
  for (const auto& c : cases) {
    auto json = parse_json(c.reply.body);
    ASSERT_TRUE(json.ok()) << json.error();
    // Declared outside the try block so that the checks after it can use it. envelope reports a
    // bad shape by throwing, unlike decode, and the catch turns that into a failure that names the
    // case.
    ApiResponse<DeleteResponse> read;
    try {
      read = read::envelope(*json, read::delete_response);
    } catch (const DecodeError& e) {
      FAIL() << c.what << ": " << e.what() << "\n" << c.reply.body;
    }
    EXPECT_EQ(read.success, c.success) << c.what;
    EXPECT_EQ(read.data ? std::optional<bool>(read.data->deleted) : std::nullopt, c.deleted)
        << c.what;
    EXPECT_EQ(read.error, c.error) << c.what;
  }
}

TEST(WireModel, ChangeEventsReadBackOnTheDesktop) {
  // Numbers the events across all three loops, from 0 to 23, so that each has its own timestamp.
  std::size_t n = 0;
  for (const auto& change : kChanges) {
    for (bool with_parent : {false, true}) {
      for (const std::vector<Uuid>& affected :
           {std::vector<Uuid>{}, std::vector<Uuid>{id(3)}, std::vector<Uuid>{id(3), id(4)}}) {
        ev::CellEvent sent{change.server, id(1), std::nullopt, affected, at(1'700'000'000, 0)};
        if (with_parent) sent.parent_id = id(2);
        // Event 0 falls on a whole second, and event 23 has 851,000,023 nanoseconds. The last
        // digits are not zero, so a wire form that rounded to microseconds would fail.
        sent.timestamp = at(1'700'000'000 + static_cast<std::int64_t>(n),
                            static_cast<std::uint32_t>(n * 37'000'001ull % 1'000'000'000));
        ++n;
        const std::string text = ev::to_json(sent);
        auto read = decode(text, read::cell_event);
        ASSERT_TRUE(read.ok()) << read.error() << "\n" << text;
        // The extra parentheses are needed because the macro would otherwise split its arguments
        // at the commas inside the braces.
        EXPECT_EQ(*read, (CellEvent{change.client, sent.cell_id, sent.parent_id, affected,
                                    sent.timestamp}))
            << text;
      }
    }
  }
  for (const char* key : {"", "main_window_current_page", "键 with \"quotes\""}) {
    ev::AppDataEvent sent{key, at(1'700'000'123, 456'000'000)};
    const std::string text = ev::to_json(sent);
    auto read = decode(text, read::app_data_event);
    ASSERT_TRUE(read.ok()) << read.error() << "\n" << text;
    EXPECT_EQ(*read, (AppDataEvent{key, sent.timestamp})) << text;
  }
}

}  // namespace
}  // namespace ulvane::api
