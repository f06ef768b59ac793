#include "server/src/queries/search_index.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <thread>

#include "base/utf8.hpp"
#include "server/src/queries/search.hpp"
#include "server/src/queries/search_text.hpp"
#include "server/tests/queries/query_fixture.hpp"

namespace ulv_server::queries {
namespace {

using testing::at_minute;
using testing::RowSpec;
using testing::StoreDb;

void drop_index(StoreDb& db) {
  db.exec(
      "DROP TRIGGER cells_search_insert; DROP TRIGGER cells_search_delete;"
      " DROP TRIGGER cells_search_update; DROP TABLE cells_search;"
      " DROP TABLE cells_search_pending; DROP VIEW cells_search_text;");
}

// Whether the index holds exactly the trigrams of the stored text of every row.
bool index_matches_cells(StoreDb& db) {
  return catch_up_search_index(db.conn).ok() &&
         db.conn
             .execute("INSERT INTO cells_search(cells_search, rank) VALUES ('integrity-check', 1)")
             .ok();
}

RowSpec text_cell(std::string content, int minute) {
  RowSpec row;
  row.content = std::move(content);
  row.created_at = row.updated_at = at_minute(minute);
  return row;
}

std::vector<std::string> contents(const Result<std::vector<types::SearchResultItem>>& hits) {
  std::vector<std::string> out;
  if (!hits.ok()) return {"error: " + hits.error()};
  for (const auto& hit : *hits) out.push_back(hit.content);
  return out;
}

TEST(SearchIndex, TrigramsOfLiteralRunsOfThreeOrMore) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    MatchKind kind;
    V expected;
  };
  const std::vector<Case> cases = {
      {"ab", MatchKind::Like, {}},
      {"abcd", MatchKind::Like, {"abc", "bcd"}},
      {"aaaaa", MatchKind::Like, {"aaa"}},
      {"%a_bcd%ef%", MatchKind::Like, {"bcd"}},  // wildcards split runs
      {"a_bcd%ef", MatchKind::Literal, {"a_b", "_bc", "bcd", "cd%", "d%e", "%ef"}},
      {"你好世界", MatchKind::Like, {"你好世", "好世界"}},
      {"a😀b", MatchKind::Like, {"a😀b"}},
      {std::string("abc\0def", 7), MatchKind::Like, {"abc"}},  // LIKE stops at a NUL
      {"ab\xff"
       "cd",
       MatchKind::Literal,
       {}},  // not UTF-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trigrams(c.text, c.kind), c.expected) << c.text;
  }
}

TEST(SearchIndex, QueriesQuoteTheirTerms) {
  StoreDb db;
  db.add(text_cell(R"(say "hi" now)", 1));
  db.add(text_cell("say hi now", 2));
  EXPECT_EQ(contents(search_with_type(db.conn, R"("hi")", SearchType::Fuzzy, 10, 0, false)),
            std::vector<std::string>{R"(say "hi" now)"});
  EXPECT_EQ(contents(search_with_type(db.conn, R"(say "hi" now)", SearchType::Exact, 10, 0, false)),
            std::vector<std::string>{R"(say "hi" now)"});
  auto query = index_query(db.conn, {{R"(y ")", "abc"}, {"xyz"}}, true);
  ASSERT_TRUE(query.ok()) << query.error();
  EXPECT_EQ(*query, R"(("y """ "abc") OR ("xyz"))");
  auto none = index_query(db.conn, {{"abc"}, {}}, true);  // one part cannot narrow
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "");
}

// A query keeps the rarest trigrams of a word. A trigram in a tenth of the rows and one in most
// of them must not count as equally common: asking for the common one reads far more rows.
TEST(SearchIndex, QueriesKeepTheRarestTrigrams) {
  StoreDb db;
  db.exec("BEGIN");
  for (int i = 0; i < 3000; ++i) {
    const int share = i % 100;
    std::string text = "row";
    if (share == 0) text += " qwe";
    if (share < 12) text += " wer";
    if (share < 60) text += " ert";
    if (share < 15) text += " rty";
    db.add(text_cell(text, 1));
  }
  db.exec("COMMIT");
  ASSERT_TRUE(catch_up_search_index(db.conn).ok());
  auto query = index_query(db.conn, {trigrams("qwerty", MatchKind::Like)}, false);
  ASSERT_TRUE(query.ok()) << query.error();
  EXPECT_EQ(*query, R"(("qwe" "wer" "rty"))");
}

TEST(SearchIndex, TriggersKeepItCurrentThroughEveryWrite) {
  StoreDb db;
  auto a = db.add(text_cell("first text", 1));
  auto b = db.add(text_cell("second text", 2));
  db.add(text_cell("third", 3));
  db.exec("UPDATE cells SET content = 'changed words' WHERE id = '" + a.to_string() + "'");
  db.exec("UPDATE cells SET properties = '{}', deleted_at = '" + at_minute(9) + "' WHERE id = '" +
          b.to_string() + "'");
  db.exec("DELETE FROM cells WHERE content = 'third'");
  // The store's save: an upsert that rewrites the text of an existing row.
  db.exec("INSERT INTO cells (id, content) VALUES ('" + b.to_string() +
          "', 'ignored') ON CONFLICT(id) DO UPDATE SET content = 'upserted text'");
  db.exec("UPDATE cells SET deleted_at = NULL");
  ASSERT_TRUE(index_matches_cells(db));

  EXPECT_EQ(contents(search_with_type(db.conn, "text", SearchType::Fuzzy, 10, 0, false)),
            std::vector<std::string>{"upserted text"});
  EXPECT_EQ(contents(search_with_type(db.conn, "first", SearchType::Fuzzy, 10, 0, false)),
            std::vector<std::string>{});
  EXPECT_EQ(contents(search_with_type(db.conn, "Changed", SearchType::Smart, 10, 0, false)),
            std::vector<std::string>{"changed words"});
}

// Saves one at a time past several batches: every batch the index takes in goes in as one new
// segment (old texts out and new ones in, in one pass), and the index stays equal to the table.
TEST(SearchIndex, EachBatchOfSavesGoesInAsOneSegment) {
  StoreDb db;
  std::vector<base::Uuid> ids;
  db.exec("BEGIN");
  for (int i = 0; i < 400; ++i) {
    ids.push_back(db.add(text_cell("first text " + std::to_string(i), 1)));
  }
  db.exec("COMMIT");
  ASSERT_TRUE(catch_up_search_index(db.conn).ok());
  auto segments = [&] { return db.count("SELECT COUNT(DISTINCT segid) FROM cells_search_idx"); };
  auto pending = [&] { return db.count("SELECT COUNT(*) FROM cells_search_pending"); };
  int batches = 0;
  for (int i = 0; i < 800; ++i) {
    const int64_t before = segments();
    const std::string id = ids[static_cast<size_t>(i) % ids.size()].to_string();
    switch (i % 4) {
      case 0:
      case 1:  // an edit, of some cells more than once
        ASSERT_TRUE(db.conn
                        .execute("UPDATE cells SET content = ?1 WHERE id = ?2",
                                 "edited text " + std::to_string(i), id)
                        .ok());
        break;
      case 2:
        db.add(text_cell("new text " + std::to_string(i), 2));
        break;
      default:
        db.exec("DELETE FROM cells WHERE id = '" + id + "'");
        break;
    }
    if (pending() == 0) {
      ++batches;
      EXPECT_LE(segments(), before + 1) << "save " << i;
    }
  }
  EXPECT_GE(batches, 2);
  ASSERT_GT(pending(), 0);
  ASSERT_TRUE(index_matches_cells(db));
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM cells WHERE content LIKE '%edited%'"),
            static_cast<int64_t>(
                search_with_type(db.conn, "edited", SearchType::Fuzzy, 10'000, 0, false)->size()));
}

TEST(SearchIndex, SearchesReadCandidatesAndScanForShortTokens) {
  StoreDb db;
  db.add(text_cell("hello there", 1));
  db.add(text_cell("ok hello", 2));
  // Emptying the index shows which searches consult it: they now find nothing.
  ASSERT_TRUE(catch_up_search_index(db.conn).ok());
  db.exec("INSERT INTO cells_search(cells_search) VALUES ('delete-all')");
  EXPECT_EQ(contents(search_with_type(db.conn, "hello", SearchType::Smart, 10, 0, false)),
            std::vector<std::string>{});
  EXPECT_EQ(contents(search_with_type(db.conn, "Hello there", SearchType::Exact, 10, 0, false)),
            std::vector<std::string>{});
  EXPECT_EQ(
      contents(search_with_type(db.conn, "hello there", SearchType::TokenizedOr, 10, 0, false)),
      std::vector<std::string>{});
  // Tokens too short for a trigram, and an OR with one such token, scan the table.
  EXPECT_EQ(contents(search_with_type(db.conn, "ok", SearchType::Fuzzy, 10, 0, false)),
            std::vector<std::string>{"ok hello"});
  EXPECT_EQ(contents(search_with_type(db.conn, "he%lo", SearchType::Fuzzy, 10, 0, false)),
            (std::vector<std::string>{"ok hello", "hello there"}));
  EXPECT_EQ(contents(search_with_type(db.conn, "there ok", SearchType::TokenizedOr, 10, 0, false)),
            (std::vector<std::string>{"ok hello", "hello there"}));
}

TEST(SearchIndex, BuiltOnceForAnExistingFile) {
  StoreDb db;
  drop_index(db);  // a file from before the index
  db.add(text_cell("older cell text", 1));
  ASSERT_TRUE(init_database(db.conn).ok());
  ASSERT_TRUE(search_index_ready(db.conn).value_or(false));
  ASSERT_TRUE(index_matches_cells(db));
  EXPECT_EQ(contents(search_with_type(db.conn, "older", SearchType::Smart, 10, 0, false)),
            std::vector<std::string>{"older cell text"});

  // A later start finds it complete and leaves it alone.
  ASSERT_TRUE(catch_up_search_index(db.conn).ok());
  db.exec("INSERT INTO cells_search(cells_search) VALUES ('delete-all')");
  ASSERT_TRUE(init_database(db.conn).ok());
  EXPECT_EQ(contents(search_with_type(db.conn, "older", SearchType::Smart, 10, 0, false)),
            std::vector<std::string>{});

  // An index of another definition (an older build's) is replaced at the next start.
  db.exec(
      "DROP TRIGGER cells_search_update; CREATE TRIGGER cells_search_update AFTER UPDATE OF"
      " content ON cells BEGIN SELECT 1; END");
  ASSERT_FALSE(search_index_ready(db.conn).value_or(true));
  ASSERT_TRUE(init_database(db.conn).ok());
  ASSERT_TRUE(search_index_ready(db.conn).value_or(false));
  ASSERT_TRUE(index_matches_cells(db));
  EXPECT_EQ(contents(search_with_type(db.conn, "older", SearchType::Smart, 10, 0, false)),
            std::vector<std::string>{"older cell text"});

  // An older build's catch-up, of another batch: the index and the rows it has noted are kept
  // (a new index would start with none noted), and they go in with the next batch.
  ASSERT_TRUE(catch_up_search_index(db.conn).ok());
  db.exec(
      "DROP TRIGGER cells_search_catch_up; CREATE TRIGGER cells_search_catch_up AFTER INSERT ON"
      " cells_search_pending WHEN (SELECT COUNT(*) FROM cells_search_pending) >= 64 BEGIN"
      " INSERT INTO cells_search(cells_search, rowid, content) SELECT 'delete', cell_rowid,"
      " indexed FROM cells_search_pending WHERE indexed IS NOT NULL ORDER BY cell_rowid;"
      " INSERT INTO cells_search(rowid, content) SELECT cell_rowid, content FROM"
      " cells_search_text WHERE cell_rowid IN (SELECT cell_rowid FROM cells_search_pending)"
      " ORDER BY cell_rowid; DELETE FROM cells_search_pending; END;"
      " INSERT INTO cells_search(cells_search, rank) VALUES ('automerge', 4);");
  db.exec("UPDATE cells SET content = 'noted text' WHERE content = 'older cell text'");
  ASSERT_FALSE(search_index_ready(db.conn).value_or(true));
  ASSERT_TRUE(init_database(db.conn).ok());
  ASSERT_TRUE(search_index_ready(db.conn).value_or(false));
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM cells_search_pending"), 1);
  EXPECT_EQ(db.count("SELECT v FROM cells_search_config WHERE k = 'automerge'"), 8);
  EXPECT_EQ(contents(search_with_type(db.conn, "noted", SearchType::Fuzzy, 10, 0, false)),
            std::vector<std::string>{"noted text"});
  ASSERT_TRUE(index_matches_cells(db));
  db.exec("UPDATE cells SET content = 'older cell text'");

  // A cells table created again drops the triggers with it; the next start rebuilds.
  db.exec("CREATE TABLE saved AS SELECT * FROM cells; DROP TABLE page_roots; DROP TABLE cells;");
  ASSERT_TRUE(init_database(db.conn).ok());
  db.exec("INSERT INTO cells SELECT * FROM saved");
  ASSERT_TRUE(search_index_ready(db.conn).value_or(false));
  ASSERT_TRUE(index_matches_cells(db));
  EXPECT_EQ(contents(search_with_type(db.conn, "older", SearchType::Smart, 10, 0, false)),
            std::vector<std::string>{"older cell text"});
}

// A one-word smart search ranks exact texts, then texts that start with the word, then roots,
// then the rest; the index finds the first three kinds by marks that follow the text's start
// and the row's parent, so a page of any size must come out as the scan's would.
TEST(SearchIndex, OneWordSmartSearchRanksEveryKindOfRow) {
  StoreDb db;
  const base::Uuid parent = db.add(text_cell("parent", 0));
  std::vector<std::pair<std::string, base::Uuid>> labels;
  auto add = [&](const std::string& label, const std::string& content, bool root) {
    RowSpec row = text_cell(content, 1);
    row.type = "text";
    if (!root) row.parent = parent;
    labels.emplace_back(label, db.add(row));
  };
  add("plain", "x kalo y", false);          // 200
  add("starts", "kalo first", false);       // 500
  add("blanks", "\t KALO \u3000", false);   // 1000: equal once trimmed
  add("root", "y kalo", true);              // 300
  add("orphan", "z kalo", false);           // 300: its parent is no id
  add("upper", "w kalo", false);            // 200: an id in capitals is an id
  add("ideographic", "\u3000kalo", false);  // 1000
  add("exact root", "Kalo", true);          // 1100
  db.exec("UPDATE cells SET parent_id = 'orphan' WHERE content = 'z kalo'");
  db.exec("UPDATE cells SET parent_id = upper(parent_id) WHERE content = 'w kalo'");

  auto page = [&](uint64_t limit, uint64_t offset) {
    std::vector<std::string> out;
    auto hits = search_with_type(db.conn, "kalo", SearchType::Smart, limit, offset, false);
    if (!hits.ok()) return std::vector<std::string>{"error: " + hits.error()};
    for (const auto& hit : *hits) {
      for (const auto& [label, id] : labels) {
        if (id.to_string() == hit.id) out.push_back(label);
      }
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(page(20, 0), (V{"exact root", "blanks", "ideographic", "starts", "root", "orphan",
                            "plain", "upper"}));
  EXPECT_EQ(page(3, 0), (V{"exact root", "blanks", "ideographic"}));
  EXPECT_EQ(page(2, 4), (V{"root", "orphan"}));
  EXPECT_EQ(page(1, 6), (V{"plain"}));

  // A cell moved to the top level ranks as a root from then on.
  db.exec("UPDATE cells SET parent_id = NULL WHERE content = 'x kalo y'");
  ASSERT_TRUE(index_matches_cells(db));
  EXPECT_EQ(page(5, 0), (V{"exact root", "blanks", "ideographic", "starts", "plain"}));
  EXPECT_EQ(page(3, 5), (V{"root", "orphan", "upper"}));
}

TEST(SearchIndex, ShortQueriesTakeTheFirstMatchesInTableOrder) {
  StoreDb db;
  const base::Uuid parent = db.add(text_cell("parent", 0));
  auto child = [&](std::string content) {
    RowSpec row = text_cell(std::move(content), 1);
    row.parent = parent;
    return row;
  };
  // Early rows: a common two-letter query is answered from these.
  db.add(child("ab one"));        // 500
  db.add(text_cell("xab", 1));    // 300
  db.add(child("zz ab"));         // 200
  db.add(text_cell("AB", 1));     // 1100
  db.exec("BEGIN");
  for (int i = 0; i < 2 * kShortQueryTableRows; ++i) db.add(child("filler text " + std::to_string(i)));
  db.exec("COMMIT");
  // Rare queries met only far into the table, where the index's terms find them: at the end of
  // a text, in upper case, a kana pair and a single ideograph.
  db.add(child("ends with qz"));
  db.add(child("QZ upper"));
  db.add(child("notes \u4f1a\u8bae"));
  db.add(child("\u3042\u3044 kana"));
  const base::Uuid stale = db.add(child("was qz before"));
  ASSERT_TRUE(catch_up_search_index(db.conn).ok());
  // Saves the index has not taken in: a text that now holds the query, one that no longer does.
  db.add(child("saved qz"));
  db.exec("UPDATE cells SET content = 'now plain' WHERE id = '" + stale.to_string() + "'");
  ASSERT_GT(db.count("SELECT COUNT(*) FROM cells_search_pending"), 0);

  using V = std::vector<std::string>;
  auto smart = [&](const std::string& query, uint64_t limit, uint64_t offset = 0) {
    return contents(search_with_type(db.conn, query, SearchType::Smart, limit, offset, false));
  };
  // The first three matches in table order, ranked; "AB", the best match of all, is the fourth
  // and is left out.
  EXPECT_EQ(smart("ab", 3), (V{"ab one", "xab", "zz ab"}));
  EXPECT_EQ(smart("Ab", 2, 1), (V{"xab", "zz ab"}));
  EXPECT_EQ(smart("ab", 4), (V{"AB", "ab one", "xab", "zz ab"}));
  // Ranked as well: "qz upper" starts with the query.
  const V rare = {"QZ upper", "ends with qz", "saved qz"};
  EXPECT_EQ(smart("qz", 10), rare);
  EXPECT_EQ(smart("q", 2), (V{"QZ upper", "ends with qz"}));
  EXPECT_EQ(smart("\u4f1a\u8bae", 10), V{"notes \u4f1a\u8bae"});
  EXPECT_EQ(smart("\u8bae", 10), V{"notes \u4f1a\u8bae"});
  EXPECT_EQ(smart("\u3042\u3044", 10), V{"\u3042\u3044 kana"});
  // A wildcard: read from the table, the same rows, none starting with "q_" itself.
  EXPECT_EQ(smart("q_", 10), (V{"ends with qz", "QZ upper", "saved qz"}));

  // Without the index the table is read to its end, with the same answers.
  db.exec("INSERT INTO cells_search(cells_search) VALUES ('delete-all')");
  EXPECT_EQ(smart("qz", 10), V{"saved qz"});  // the index is consulted past the first rows
  drop_index(db);
  EXPECT_EQ(smart("qz", 10), rare);
  EXPECT_EQ(smart("\u3042\u3044", 10), V{"\u3042\u3044 kana"});
  EXPECT_EQ(smart("ab", 3), (V{"ab one", "xab", "zz ab"}));
}

std::string utf8(char32_t code) {
  std::string out;
  base::append_utf8(out, code);
  return out;
}

// A word that many texts start with is answered by reading those texts in table order only
// until the page is settled. What outranks them must still come first wherever it is in the
// table: texts equal to the word with any white space around it, roots that start with it (also
// spelled with the Kelvin sign, or ending on a capital I with a dot), and saves the index has
// not taken in.
TEST(SearchIndex, WordsManyTextsStartWithRankAsTheScanRanksThem) {
  StoreDb indexed;
  StoreDb scanned;
  drop_index(scanned);
  std::vector<std::string> labels;
  auto add = [&](const std::string& content, bool root) {
    RowSpec row = text_cell(content, static_cast<int>(labels.size() % 50));
    row.type = "text";
    if (!root) row.parent = base::Uuid::parse(labels.empty() ? "" : labels.front());
    const std::string id = base::Uuid::generate_v4().to_string();
    indexed.add_with_id(id, row);
    scanned.add_with_id(id, row);
    labels.push_back(id);
    return id;
  };
  add("parent", true);
  // Early in the table: more texts that start with each word than a page holds.
  for (int i = 0; i < 30; ++i) {
    add("kalo " + std::to_string(i), false);
    add("kai " + std::to_string(i), false);
    add("okapi " + std::to_string(i), false);
    add("x kalo " + std::to_string(i), i % 3 == 0);
  }
  const std::string early = add("kalo early", false);
  ASSERT_TRUE(catch_up_search_index(indexed.conn).ok());
  // Late in the table: what outranks them.
  for (char32_t code = 0; code <= 0x10FFFF; ++code) {
    if (base::is_unicode_white_space(static_cast<int32_t>(code))) {
      add(utf8(code) + "Kalo" + utf8(code), false);
    }
  }
  add("kalo", false);
  add("kalo root", true);
  add("\u212Aalo root, kalo", true);
  add("\u212Aalo, kalo", false);
  add("o\u212Aay root, okapi", true);
  add("\u212Aa\u0130 root, kai", true);
  add("KAI", true);
  ASSERT_TRUE(catch_up_search_index(indexed.conn).ok());
  // Saves the index has not taken in: a new root that starts with the word, an early text that
  // now equals it.
  add("kalo saved", true);
  for (StoreDb* db : {&indexed, &scanned}) {
    db->exec("UPDATE cells SET content = ' KALO ' WHERE id = '" + early + "'");
  }
  ASSERT_GT(indexed.count("SELECT COUNT(*) FROM cells_search_pending"), 0);

  auto answer = [](db::Connection& conn, const std::string& query, uint64_t limit,
                   uint64_t offset) {
    std::string out;
    auto hits = search_with_type(conn, query, SearchType::Smart, limit, offset, false);
    if (!hits.ok()) return "error " + hits.error();
    for (const auto& hit : *hits) out += hit.content + "\n";
    return out;
  };
  for (const std::string query : {"kalo", "KaLo", "kal", "kai", "oka", "alo"}) {
    for (auto [limit, offset] :
         {std::pair<uint64_t, uint64_t>{20, 0}, {3, 0}, {10, 27}, {200, 0}}) {
      EXPECT_EQ(answer(indexed.conn, query, limit, offset),
                answer(scanned.conn, query, limit, offset))
          << query << " limit " << limit << " offset " << offset;
    }
  }
  // The answers hold what the early rows would push out of a page read in table order alone.
  const std::string kalo = answer(indexed.conn, "kalo", 30, 0);
  EXPECT_NE(kalo.find("\u3000Kalo\u3000\n"), std::string::npos) << kalo;
  EXPECT_NE(kalo.find(" KALO \n"), std::string::npos) << kalo;
  EXPECT_NE(kalo.find("kalo saved\n"), std::string::npos) << kalo;
  EXPECT_NE(answer(indexed.conn, "oka", 3, 0).find("o\u212Aay root, okapi"), std::string::npos);
  EXPECT_NE(answer(indexed.conn, "kai", 3, 0).find("\u212Aa\u0130 root, kai"), std::string::npos);
}

// Those searches rely on what lower-casing does beyond ASCII: only the Kelvin sign and the
// capital I with a dot lower-case to anything that holds ASCII, and only white space to white
// space, which lower-cases to itself.
TEST(SearchIndex, LowerCaseBeyondAsciiAsTheIndexQueriesAssume) {
  std::vector<uint32_t> to_ascii;
  for (char32_t code = 0x80; code <= 0x10FFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    const std::string text = utf8(code);
    const std::string lower = to_lower_unicode(text);
    if (std::any_of(lower.begin(), lower.end(),
                    [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
      to_ascii.push_back(code);
    }
    if (base::is_unicode_white_space(static_cast<int32_t>(code))) {
      EXPECT_EQ(lower, text) << std::hex << static_cast<uint32_t>(code);
    } else {
      EXPECT_EQ(trim_unicode_whitespace(lower), lower) << std::hex << static_cast<uint32_t>(code);
    }
  }
  EXPECT_EQ(to_ascii, (std::vector<uint32_t>{0x130, 0x212A}));
}

// Differential test: the same random database with and without the index must answer every
// search identically, hits, order and errors alike.
class Differential {
 public:
  explicit Differential(uint32_t seed) : rng_(seed) {}

  std::string piece() {
    static const std::vector<std::string> kPieces = {
        "apple",    "Apple",   "APPLE",  "banana", "note",     "Notes", "meeting",     "plan",
        "hello",    "world",   "todo",   "x",      "ab",       "a",     "Äpfel",       "äpfel",
        "straße",   "STRASSE", "Привет", "привет", "ΣΟΦΙΑ",    "σοφία", "ς",           "İstanbul",
        "istanbul", "ǅ",       "ǆ",      "café",   "CAFÉ",     "你好",  "世界",        "会议记录",
        "日本語",   "한국어",  "😀",      "🍎",      "👍🏽", "🇩🇪",    "❤️",      "%",
        "_",        "50%",     "a_b",    "!",      "?",        ",",     ".",           ";",
        ":",        "、",      "。",     "**",     "# ",       "\"",    "\u212Aelvin",
    };
    return kPieces[pick(kPieces.size())];
  }

  std::string separator() {
    static const std::vector<std::string> kSeparators = {" ",  " ",  " ",      "",   "  ",
                                                         "\t", "\n", "\u3000", ", ", ". "};
    return kSeparators[pick(kSeparators.size())];
  }

  std::string text(size_t max_pieces) {
    std::string out;
    size_t n = 1 + pick(max_pieces);
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out += separator();
      out += piece();
    }
    return out;
  }

  // A run of whole code points from `text`, so that queries hit real cells.
  std::string slice(const std::string& source) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < source.size(); ++i) {
      if ((static_cast<unsigned char>(source[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    starts.push_back(source.size());
    size_t first = pick(starts.size() - 1);
    // Mostly long enough for the index; now and then too short for it.
    size_t length = pick(10) == 0 ? 1 + pick(2) : 3 + pick(8);
    size_t last = std::min(starts.size() - 1, first + length);
    return source.substr(starts[first], starts[last] - starts[first]);
  }

  // The first three or more code points of a piece: a word that many texts start with.
  std::string prefix() {
    const std::string source = piece();
    size_t end = 0;
    for (size_t points = 0, wanted = 3 + pick(4); end < source.size() && points < wanted;
         ++points) {
      end += static_cast<unsigned char>(source[end]) < 0x80
                 ? 1
                 : std::max<size_t>(1, base::utf8_sequence_length(source, end));
    }
    return source.substr(0, end);
  }

  std::string vary_case(std::string text) {
    switch (pick(4)) {
      case 0:
        for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return text;
      case 1:
        return to_lower_unicode(text);
      default:
        return text;
    }
  }

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

 private:
  std::mt19937 rng_;
};

TEST(SearchIndex, AnswersExactlyAsTheScan) {
  constexpr int kCells = 20'000;
  constexpr int kQueries = 2'000;
  Differential gen(14);
  StoreDb indexed;
  StoreDb scanned;
  drop_index(scanned);

  static const char* kTypes[] = {"markdown", "markdown", "text", "query", "image", "ref", "embed"};
  std::vector<std::string> texts;
  std::vector<std::string> ids;
  indexed.exec("BEGIN");
  scanned.exec("BEGIN");
  for (int i = 0; i < kCells; ++i) {
    RowSpec row;
    row.type = kTypes[gen.pick(std::size(kTypes))];
    if (i > 0 && gen.pick(10) == 0) {
      row.content = texts[gen.pick(texts.size())];  // equal texts for the exact modes
    } else if (row.type == std::string("query")) {
      row.content = R"({"sql":"SELECT * FROM cells WHERE content LIKE '%)" + gen.piece() +
                    R"(%'","view":"list"})";
    } else {
      row.content = gen.text(8);
    }
    // Leading blanks of every kind: ASCII, a tab or line break, an ideographic space.
    if (gen.pick(8) == 0) row.content = gen.separator() + row.content + "  ";
    // Few distinct times, so that ties are common and their order is tested too.
    row.created_at = at_minute(static_cast<int>(gen.pick(40)));
    row.updated_at = at_minute(static_cast<int>(gen.pick(40)));
    if (gen.pick(10) == 0) row.deleted_at = at_minute(59);
    if (gen.pick(6) == 0) row.properties = R"({"task":{"status":"todo"}})";
    if (!ids.empty() && gen.pick(3) != 0) {
      row.parent = base::Uuid::parse(ids[gen.pick(ids.size())]);
    }
    std::string id = base::Uuid::generate_v4().to_string();
    indexed.add_with_id(id, row);
    scanned.add_with_id(id, row);
    ids.push_back(id);
    texts.push_back(row.content);
  }
  // Parent ids in other spellings, and parents that are no id at all (such cells rank as roots).
  for (StoreDb* db : {&indexed, &scanned}) {
    db->exec(
        "UPDATE cells SET parent_id = CASE rowid % 5 WHEN 0 THEN upper(parent_id)"
        " WHEN 1 THEN '{' || parent_id || '}' WHEN 2 THEN replace(parent_id, '-', '')"
        " WHEN 3 THEN 'orphan' ELSE substr(parent_id, 2) || 'x' END"
        " WHERE parent_id IS NOT NULL AND rowid % 9 = 0");
  }
  indexed.exec("COMMIT");
  scanned.exec("COMMIT");
  ASSERT_TRUE(index_matches_cells(indexed));
  // Saves the index has not taken in yet: new texts (some queries look for them), moves to the
  // top level, a deletion.
  std::vector<std::string> saved;
  for (int64_t rowid = 600; rowid <= kCells; rowid += 600) {
    saved.push_back(gen.text(8));
    for (StoreDb* db : {&indexed, &scanned}) {
      ASSERT_TRUE(
          db->conn.execute("UPDATE cells SET content = ?1 WHERE rowid = ?2", saved.back(), rowid)
              .ok());
    }
  }
  for (StoreDb* db : {&indexed, &scanned}) {
    db->exec(
        "UPDATE cells SET parent_id = NULL WHERE rowid % 900 = 7;"
        " DELETE FROM cells WHERE rowid = 1000;");
  }
  ASSERT_GT(indexed.count("SELECT COUNT(*) FROM cells_search_pending"), 30);

  struct Probe {
    std::string query;
    int mode;  // a SearchType, or 8 for the plain list search
    uint64_t limit, offset;
    bool deleted;
  };
  std::vector<Probe> probes;
  for (int q = 0; q < kQueries; ++q) {
    std::string query;
    switch (gen.pick(7)) {
      case 0:
        query = texts[gen.pick(texts.size())];  // a whole text, for the exact modes
        break;
      case 1:
        query = gen.text(3);
        break;
      case 2:
        query = gen.slice(texts[gen.pick(texts.size())]) + gen.separator() +
                gen.slice(texts[gen.pick(texts.size())]);
        break;
      case 3:
        query = gen.slice(saved[gen.pick(saved.size())]);
        break;
      case 4:
        query = gen.prefix();
        break;
      default:
        query = gen.slice(texts[gen.pick(texts.size())]);
        break;
    }
    Probe probe;
    probe.query = gen.vary_case(query);
    probe.limit = gen.pick(8) == 0 ? 200 : 1 + gen.pick(30);
    probe.offset = gen.pick(3) == 0 ? gen.pick(20) : 0;
    probe.mode = static_cast<int>(gen.pick(9));
    probe.deleted = gen.pick(5) == 0;
    probes.push_back(std::move(probe));
  }

  // Each answer as text: ids, texts, types and statuses in order, or the error.
  auto answer = [](db::Connection& conn, const Probe& p) {
    std::string out;
    if (p.mode == 8) {
      auto cells = search_cells(conn, p.query, p.limit, p.offset);
      if (!cells.ok()) return "error " + cells.error();
      for (const auto& cell : *cells) out += cell.id.to_string() + "\n";
      return out;
    }
    const SearchType type(static_cast<SearchType::Value>(p.mode));
    auto hits = search_with_type(conn, p.query, type, p.limit, p.offset, p.deleted);
    if (!hits.ok()) return "error " + hits.error();
    for (const auto& hit : *hits) {
      out += hit.id + " " + hit.cell_type + " " + hit.task_status.value_or("-") + " " +
             hit.content + "\n";
    }
    return out;
  };

  // The scans dominate the run time; a few threads, each on connections of its own.
  constexpr size_t kThreads = 4;
  std::vector<std::string> mismatches(kThreads);
  std::vector<int> with_hits(kThreads, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      db::Connection a = testing::open_db(indexed.path());
      db::Connection b = testing::open_db(scanned.path());
      for (size_t i = t; i < probes.size() && mismatches[t].empty(); i += kThreads) {
        const Probe& p = probes[i];
        const std::string expected = answer(b, p);
        if (answer(a, p) != expected) {
          mismatches[t] = "query '" + p.query + "' mode " + std::to_string(p.mode) + " limit " +
                          std::to_string(p.limit) + " offset " + std::to_string(p.offset) +
                          " deleted " + std::to_string(p.deleted);
        }
        with_hits[t] += !expected.empty() && !expected.starts_with("error");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& mismatch : mismatches) EXPECT_EQ(mismatch, "");
  // Many queries must find something, or the comparison proves little.
  const int found = std::accumulate(with_hits.begin(), with_hits.end(), 0);
  EXPECT_GT(found, kQueries / 3) << found;
}

}  // namespace
}  // namespace ulv_server::queries
