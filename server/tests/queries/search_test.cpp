/*
 * Runs the search queries against small SQLite stores and compares hits by content, and mostly by
 * order. The mode tests share one fixture whose rows differ in parent, time, type, case and
 * deletion, so that a wrong filter or sort key changes an expected list. The smart search tests
 * build their own stores, where rank comes from a score, and the last test covers the plain list
 * search. Minutes passed to the row helper stand in for timestamps, which makes recency order
 * predictable.
 */
#include "server/src/queries/search.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "server/tests/queries/query_fixture.hpp"

namespace ulv_server::queries {
namespace {

using testing::at_minute;
using testing::RowSpec;
using testing::StoreDb;

// Keeps the order of the hits, so comparing the result with a list checks ranking as well as
// membership.
std::vector<std::string> contents(const std::vector<types::SearchResultItem>& hits) {
  std::vector<std::string> out;
  for (const auto& hit : hits) out.push_back(hit.content);
  return out;
}

// Sets both timestamps to the same minute; a test that needs them to differ, or needs another
// type, properties or a deletion time, changes the returned spec before adding it. Without a
// parent the row is a root.
RowSpec cell(std::string content, int minute, std::optional<base::Uuid> parent = std::nullopt) {
  RowSpec row_spec;
  row_spec.content = std::move(content);
  row_spec.parent = parent;
  row_spec.created_at = row_spec.updated_at = at_minute(minute);
  return row_spec;
}

TEST(SearchType, FromStr) {
  // Matching ignores case but does not trim: " fuzzy" with its leading blank is an unknown word
  // and falls back to Smart, as does the empty string.
  const std::vector<std::pair<std::string, SearchType>> cases = {
      {"fuzzy", SearchType::Fuzzy},
      {"FUZZY", SearchType::Fuzzy},
      {"exact", SearchType::Exact},
      {"exact_root", SearchType::ExactRoot},
      {"Exact_Root_CI", SearchType::ExactRootCi},
      {"exact_ci_root_priority", SearchType::ExactCiRootPriority},
      {"tokenized_and", SearchType::TokenizedAnd},
      {"tokenized_or", SearchType::TokenizedOr},
      {" fuzzy", SearchType::Smart},
      {"Smart", SearchType::Smart},
      {"anything", SearchType::Smart},
      {"", SearchType::Smart},
  };
  for (const auto& [word, type] : cases) {
    EXPECT_EQ(SearchType::from_str(word), type) << "'" << word << "'";
  }
}

// GoogleTest builds a new fixture object for each test and runs SetUp on it, so one test may add
// rows or drop tables without affecting the next.
class ModeSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto a = db.add(cell("Hello world", 1));
    auto b_spec = cell("say hello", 2, a);
    // Created at minute 2 but updated at minute 50. The fuzzy case expects this row first, which
    // holds only if the order follows updated_at and not created_at.
    b_spec.updated_at = at_minute(50);
    db.add(b_spec);
    auto c_spec = cell("hello there", 3);
    c_spec.type = "text";
    db.add(c_spec);
    db.add(cell("world, hello", 4, a));
    db.add(cell("Привет", 5));
    // This pair differs only in the case of a non-ASCII letter. A search for "ä" must find one of
    // them, since the case-insensitive root mode folds ASCII letters only.
    db.add(cell("Ä", 6));
    db.add(cell("ä", 7));
    // These two rows tell a LIKE pattern from a literal: "_" stands for any one character, so "50_
    // off" finds both in fuzzy mode and neither in exact mode.
    db.add(cell("50% off", 8));
    db.add(cell("50x off", 9));
    // Ends in a line feed, which SQLite's TRIM leaves in place by default, so "line" must not
    // match it. The next row has blanks around the word and does match.
    auto j = cell("line\n", 10);
    j.type = "text";
    db.add(j);
    db.add(cell(" line ", 11));
    auto l = cell("**Done** item", 12, a);
    l.properties = R"({"task":{"status":"todo"}})";
    db.add(l);
    auto m = cell("hello deleted", 13);
    // A row with a deletion time shows up only when the deleted flag is true, and then the live
    // rows are left out.
    m.deleted_at = at_minute(40);
    db.add(m);
    auto n = cell("hello bad props", 14);
    n.properties = "{bad";
    db.add(n);
    // The child is older than both roots of the same text, so an order by age alone would put it
    // first and break the root priority case.
    db.add(cell("dup", 15, a));
    db.add(cell("dup", 16));
    db.add(cell("DUP", 17));
  }

  StoreDb db;
};

TEST_F(ModeSearch, ConditionsAndOrders) {
  struct Case {
    SearchType type;
    std::string query;
    bool deleted;
    std::vector<std::string> expected;
  };
  // Expected lists are in result order. For "there world" the roots from minutes 3 and 1 precede
  // the child from minute 4, so neither a purely newest-first nor a purely oldest-first order
  // would pass.
  const std::vector<Case> cases = {
      {SearchType::Fuzzy,
       "HELLO",
       false,
       {"say hello", "hello bad props", "world, hello", "hello there", "Hello world"}},
      {SearchType::Fuzzy, "hello", true, {"hello deleted"}},
      {SearchType::Fuzzy, "привет", false, {}},  // SQLite folds ASCII only
      {SearchType::Fuzzy, "50_ off", false, {"50x off", "50% off"}},
      {SearchType::Exact, "50_ off", false, {}},  // literal in the exact modes
      {SearchType::Exact, "50% off", false, {"50% off"}},
      {SearchType::Exact, "line", false, {"line"}},  // TRIM drops blanks, not line feeds
      {SearchType::Exact, "hello world", false, {}},
      {SearchType::Exact, "say hello", false, {"say hello"}},
      {SearchType::ExactRoot, "say hello", false, {}},
      {SearchType::ExactRootCi, "hello WORLD", false, {"Hello world"}},
      {SearchType::ExactRootCi, "ä", false, {"ä"}},
      {SearchType::ExactCiRootPriority, "Dup", false, {"dup", "DUP", "dup"}},
      {SearchType::TokenizedAnd, "hello, world", false, {"Hello world", "world, hello"}},
      {SearchType::TokenizedOr,
       "there world",
       false,
       {"hello there", "Hello world", "world, hello"}},
      {SearchType::TokenizedOr, "hello", true, {"hello deleted"}},
  };
  for (const Case& c : cases) {
    // The limit of 50 exceeds the 17 rows of the fixture, so no expected hit can be lost to
    // paging.
    auto hits = search_with_type(db.conn, c.query, c.type, 50, 0, c.deleted);
    ASSERT_TRUE(hits.ok()) << hits.error();
    EXPECT_EQ(contents(*hits), c.expected)
        << c.type.as_str() << " '" << c.query << "' deleted=" << c.deleted;
  }
  // Roots first, then oldest first: the root "dup" (16) precedes "DUP" (17) and the child.
  auto priority = search_with_type(db.conn, "dup", SearchType::ExactCiRootPriority, 50, 0, false);
  ASSERT_TRUE(priority.ok());
  ASSERT_EQ(priority->size(), 3u);
}

TEST_F(ModeSearch, HitsCarryPlainTextTypeAndStatusOnly) {
  auto hits = search_with_type(db.conn, "done", SearchType::Fuzzy, 10, 0, false);
  ASSERT_TRUE(hits.ok()) << hits.error();
  ASSERT_EQ(hits->size(), 1u);
  const auto& hit = hits->front();
  // The stored text is "**Done** item"; the markup is removed from the hit because the cell is
  // markdown.
  EXPECT_EQ(hit.content, "Done item");
  EXPECT_EQ(hit.cell_type, "markdown");
  // Read from the nested task.status value of the properties JSON.
  EXPECT_EQ(hit.task_status, std::optional<std::string>("todo"));
  EXPECT_FALSE(hit.breadcrumb.has_value());
  EXPECT_FALSE(hit.updated_at.has_value());
  EXPECT_EQ(hit.id.size(), 36u);

  // A text cell keeps its markup.
  db.add(cell("**Done** text", 30));
  // Changes the type in place, so the same stored text is now read as plain text and its asterisks
  // must survive.
  db.exec("UPDATE cells SET type = 'text' WHERE content = '**Done** text'");
  auto text_hits = search_with_type(db.conn, "**done** text", SearchType::Exact, 10, 0, false);
  ASSERT_TRUE(text_hits.ok());
  EXPECT_EQ(contents(*text_hits), std::vector<std::string>{});  // exact is case-sensitive
  text_hits = search_with_type(db.conn, "**Done** text", SearchType::Exact, 10, 0, false);
  ASSERT_TRUE(text_hits.ok());
  EXPECT_EQ(contents(*text_hits), std::vector<std::string>{"**Done** text"});
}

TEST_F(ModeSearch, WhiteSpaceOnlyQueryNeverTouchesTheDatabase) {
  db.exec("DROP TABLE page_roots; DROP TABLE cells");  // any statement would now fail
  // Steps through the numeric enum values, so it relies on the modes from Fuzzy to TokenizedOr
  // being numbered without gaps; a mode numbered outside that range is not visited.
  for (int t = SearchType::Fuzzy; t <= SearchType::TokenizedOr; ++t) {
    // U+3000 is the ideographic space. A blank check limited to ASCII would see a non-empty query
    // here and run into the dropped tables.
    auto hits = search_with_type(db.conn, " \t\n\u3000",
                                 SearchType(static_cast<SearchType::Value>(t)), 10, 0, false);
    ASSERT_TRUE(hits.ok()) << hits.error();
    EXPECT_TRUE(hits->empty());
  }
}

TEST_F(ModeSearch, BadRowsFailOrDegradeAsDocumented) {
  // Malformed properties never break a search (the row simply has no status).
  auto smart = search_with_type(db.conn, "bad props", SearchType::Smart, 10, 0, false);
  ASSERT_TRUE(smart.ok()) << smart.error();
  EXPECT_EQ(contents(*smart), std::vector<std::string>{"hello bad props"});
  EXPECT_FALSE(smart->front().task_status.has_value());

  // An id that is no UUID fails the whole search, naming column 0.
  db.add_with_id("not-a-uuid", cell("hello broken id", 60));
  // Only the row with the bad id contains "broken", so a single unreadable match is enough to turn
  // the result into an error instead of being skipped.
  auto broken = search_with_type(db.conn, "broken", SearchType::Fuzzy, 10, 0, false);
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().find("index: 0"), std::string::npos) << broken.error();
}

TEST(SmartSearch, ScoresRankTheHits) {
  StoreDb db;
  auto root = db.add(cell("Hello world", 1));
  db.add(cell("say hello", 2, root));
  db.add(cell("world, hello", 3, root));
  db.add(cell("hello there", 4, root));
  db.add(cell("hello!", 5, root));

  auto one = smart_search(db.conn, "hello", 10, 0, false);
  ASSERT_TRUE(one.ok()) << one.error();
  ASSERT_EQ(one->size(), 5u);
  // 500 for starting with the query in any case, plus 100 for being a root.
  EXPECT_EQ((*one)[0].content, "Hello world");  // 500 + 100
  // 'hello there' and 'hello!' start with the query (500), the others only contain it (200).
  std::vector<std::string> middle = {(*one)[1].content, (*one)[2].content};
  std::sort(middle.begin(), middle.end());
  EXPECT_EQ(middle, (std::vector<std::string>{"hello there", "hello!"}));

  auto two = smart_search(db.conn, "hello world", 10, 0, false);
  ASSERT_TRUE(two.ok());
  // "world, hello" does not contain the phrase but holds both words, while the rows with only
  // "hello" drop out.
  EXPECT_EQ(contents(*two), (std::vector<std::string>{"Hello world", "world, hello"}));

  // One token: the whole query, mark included, is the pattern.
  auto marked = smart_search(db.conn, "Hello!", 10, 0, false);
  ASSERT_TRUE(marked.ok());
  // If the mark were stripped, all five rows would match "hello".
  EXPECT_EQ(contents(*marked), std::vector<std::string>{"hello!"});
}

TEST(SmartSearch, OffsetAndLimitApplyAfterRanking) {
  StoreDb db;
  auto parent = db.add(cell("parent", 0));
  // Inserted worst first, so that storage order is the reverse of the ranking.
  db.add(cell("red apple", 1, parent));   // 200
  db.add(cell("green apple", 2));         // 300
  db.add(cell("apple tart", 3, parent));  // 500
  db.add(cell("apple pie", 4));           // 600
  db.add(cell("apple", 5, parent));       // 1000
  db.add(cell("apple", 6));               // 1100
  // Scores are 1000 for equal text, 500 for a leading match and 200 for a match elsewhere, each
  // with 100 more for a root: "green apple" gets 200 + 100 = 300.
  const std::vector<std::string> ranking = {"apple",      "apple",       "apple pie",
                                            "apple tart", "green apple", "red apple"};
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    uint64_t limit, offset;
    std::vector<std::string> expected;
  };
  // With wrapping arithmetic, kMax + 5 would be 4, an end before the start at 5, and the last case
  // would lose "red apple".
  const std::vector<Case> cases = {
      {10, 0, ranking},
      {1, 0, {"apple"}},
      {2, 2, {"apple pie", "apple tart"}},
      {5, 4, {"green apple", "red apple"}},
      {5, 6, {}},
      {0, 0, {}},
      {kMax, 0, ranking},  // limit + offset saturates instead of wrapping
      {kMax, kMax, {}},
      {kMax, 5, {"red apple"}},
  };
  for (const Case& c : cases) {
    auto hits = smart_search(db.conn, "apple", c.limit, c.offset, false);
    ASSERT_TRUE(hits.ok()) << hits.error();
    EXPECT_EQ(contents(*hits), c.expected) << "limit " << c.limit << " offset " << c.offset;
  }
  // The root "apple" is the better of the two equal texts.
  auto best = smart_search(db.conn, "apple", 1, 0, false);
  ASSERT_TRUE(best.ok());
  // The two texts are identical, so only the id can show which row won; a count of 1 means the hit
  // has no parent.
  auto record = db.count("SELECT COUNT(*) FROM cells WHERE id = '" + best->front().id +
                         "' AND parent_id IS NULL");
  EXPECT_EQ(record, 1);
}

TEST(SmartSearch, BestMatchIsNeverCutOffByTheFetchLimit) {
  StoreDb db;
  auto parent = db.add(cell("parent", 0));
  // The 300 weaker matches are stored ahead of the best one, so a fetch capped in storage order
  // before scoring could miss it.
  for (int i = 0; i < 300; ++i) db.add(cell("xapple " + std::to_string(i), 1, parent));
  db.add(cell("apple", 2));
  // The second query has two tokens and occurs in no row as a phrase, so it checks the
  // word-by-word path as well.
  for (const char* query : {"apple", "apple apple"}) {
    auto hits = smart_search(db.conn, query, 1, 0, false);
    ASSERT_TRUE(hits.ok()) << hits.error();
    EXPECT_EQ(contents(*hits), std::vector<std::string>{"apple"}) << query;
  }
}

TEST(SearchCells, PlainListSearch) {
  StoreDb db;
  db.add(cell("Alpha", 1));
  db.add(cell("beta", 2));
  db.add(cell("ALPHABET", 3));
  auto gone = cell("alpha gone", 4);
  gone.deleted_at = at_minute(9);
  db.add(gone);

  // An empty query matches every live row, newest first; the deleted row would otherwise lead the
  // list.
  auto all = search_cells(db.conn, "", 100, 0);
  ASSERT_TRUE(all.ok()) << all.error();
  std::vector<std::string> texts;
  for (const auto& record : *all) texts.push_back(record.content);
  EXPECT_EQ(texts, (std::vector<std::string>{"ALPHABET", "beta", "Alpha"}));

  // "ALPHABET" and "Alpha" both match regardless of case, and offset 1 skips the newer one.
  auto paged = search_cells(db.conn, "alpha", 1, 1);
  ASSERT_TRUE(paged.ok());
  ASSERT_EQ(paged->size(), 1u);
  EXPECT_EQ(paged->front().content, "Alpha");

  // SQLite integers are signed 64-bit, so these values exceed what it can hold; the call must
  // still succeed, with an offset past every row.
  auto wildcard = search_cells(db.conn, "a_p", std::numeric_limits<uint64_t>::max(),
                               std::numeric_limits<uint64_t>::max());
  ASSERT_TRUE(wildcard.ok()) << wildcard.error();
  EXPECT_TRUE(wildcard->empty());
}

}  // namespace
}  // namespace ulv_server::queries
