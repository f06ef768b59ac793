// The linear instr(), replace() and trim() functions answer exactly what SQLite's own do.

#include "server/src/queries/linear_functions.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// One in-memory database, with either SQLite's own text functions or the linear ones installed
// over them. It owns the connection, so copying is disabled to keep it from being closed twice.
class Db {
 public:
  explicit Db(bool linear) {
    sqlite3_open(":memory:", &db_);
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, 4 << 20);  // as on the connections of query cells
    if (linear) {
      EXPECT_TRUE(ulv_server::queries::install_linear_text_functions(db_));
    }
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // The value as typeof() and quote() show it, or the error's text.
  std::string eval(const std::string& expression) {
    // typeof() and quote() bring out differences that plain text would hide, such as the integer 1
    // against the text '1', or a blob against text with the same bytes.
    std::string sql = "SELECT typeof(v) || ':' || quote(v) FROM (SELECT " + expression + " AS v)";
    sqlite3_stmt* stmt = nullptr;
    // SQLite leaves the statement null when preparing fails, so there is nothing to finalize on
    // this path.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      return std::string("prepare: ") + sqlite3_errmsg(db_);
    std::string out;
    // The column text belongs to the statement and is gone after sqlite3_finalize, so it is copied
    // into the string first.
    if (sqlite3_step(stmt) == SQLITE_ROW)
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    else
      out = std::string("error: ") + sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST(LinearTextFunctions, AnswerAsSqliteDoes) {
  const char* expressions[] = {
      // instr: characters for text, bytes for two blobs, NULL for a NULL.
      "instr('hello world', 'o')", "instr('hello', 'z')", "instr('hello', '')", "instr('', '')",
      "instr('', 'a')", "instr('héllo wörld', 'wö')", "instr('日本語の本', '本')",
      "instr(NULL, 'a')", "instr('a', NULL)", "instr(12345, 34)", "instr(1.5, '.')",
      "instr(x'00010203', x'0203')", "instr(x'c3a9c3a9', x'a9')", "instr('éé', x'a9')",
      "instr(x'61626364', 'cd')", "instr('ab' || char(0) || 'cd', 'cd')", "instr('aaa', 'aa')",
      "instr(x'a9a9a9', x'a9a9')", "instr(x'a9c3a9', x'c3a9')",
      // replace: left to right, not overlapping; X unchanged for an empty pattern.
      "replace('aaaa', 'aa', 'b')", "replace('hello', 'l', 'LL')", "replace('hello', '', 'x')",
      "replace(123, '', 'x')", "replace(x'6162', '', 'x')", "replace('hello', 'z', 'x')",
      "replace('hello', 'hello', '')", "replace(NULL, 'a', 'b')", "replace('a', NULL, 'b')",
      "replace('a', 'a', NULL)", "replace(12321, 2, 9)", "replace('a' || char(0) || 'b', 'a', 'c')",
      "replace('abc', char(0) || 'b', 'x')", "replace('ééé', 'é', 'e')",
      // trim: characters of the set at either end, the first of the set winning.
      "trim('xxhixx', 'x')", "ltrim('xxhixx', 'x')", "rtrim('xxhixx', 'x')",
      "trim('abcba', 'ab')", "trim('hi', '')", "trim('', 'a')", "trim(NULL, 'a')",
      "trim('a', NULL)", "trim('ééhéé', 'é')", "trim('日本日', '日')", "trim(12321, 1)",
      "trim('aa' || char(0) || 'aa', 'a')", "trim('aba', 'a' || char(0) || 'b')",
      "trim(x'c3a9c3', x'c3')", "rtrim(x'c3a9c3a9', x'a9')", "ltrim(x'c3a9', x'c3a9c3')",
      "trim(x'c0808080', x'c080')", "trim('  hi  ')", "ltrim('  hi  ')",
  };
  Db plain(false), linear(true);
  // Expected answers come from the plain database and aren't written out, so the comparison
  // follows whichever SQLite is linked.
  for (const char* e : expressions) EXPECT_EQ(linear.eval(e), plain.eval(e)) << e;
}

TEST(LinearTextFunctions, LongArgumentsTakeLinearTime) {
  Db linear(true);
  const std::string subject = "printf('%.*c', 4000000, 'a')";
  // The needle is 2,000,000 times "a" and then "b". A simple search would compare all those
  // letters at each of the 2,000,000 possible starts before it failed.
  const std::string needle = "printf('%.*c', 2000000, 'a') || 'b'";
  // In the trim case the matching "a" stands last in the set, behind 2,000,000 "b"s, so scanning
  // the set afresh for each character would take far too long.
  const std::string expressions[] = {
      "instr(" + subject + ", " + needle + ")",
      "length(replace(" + subject + ", " + needle + ", 'x'))",
      "length(trim(" + subject + ", printf('%.*c', 2000000, 'b') || 'a'))",
      "length(replace(" + subject + ", 'a', 'aa'))",
  };
  // Nothing matches in the first two, so instr gives 0 and replace keeps all 4,000,000 characters,
  // while trim removes everything. Doubling each "a" would need 8,000,000 bytes, over the limit of
  // 4,194,304 set in the constructor, and has to end in SQLite's usual error.
  const std::string expected[] = {"integer:0", "integer:4000000", "integer:0",
                                  "error: string or blob too big"};
  for (std::size_t i = 0; i < std::size(expressions); ++i) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(linear.eval(expressions[i]), expected[i]) << expressions[i];
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2))
        << expressions[i];
  }
}

}  // namespace
