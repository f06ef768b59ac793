#include "server/src/queries/linear_functions.hpp"

#include <string.h>  // memmem

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ulv_server::queries {

namespace {

bool continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

std::string_view text_of(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

std::string_view blob_of(sqlite3_value* value) {
  const auto* blob = static_cast<const char*>(sqlite3_value_blob(value));
  if (blob == nullptr) return {};
  return {blob, static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

// glibc's memmem is linear in what it is given whatever the needle. It is given a window that
// doubles until it holds a match, so that finding every match costs about the subject's length,
// however near to each other they are (and checkers that look at the whole range given do not
// make that quadratic).
const char* find(std::string_view haystack, std::size_t from, std::string_view needle) {
  const std::size_t m = needle.size();
  std::size_t window = 2 * m + 256;
  while (from <= haystack.size() && haystack.size() - from >= m) {
    std::size_t length = std::min(haystack.size() - from, window);
    if (const void* at = ::memmem(haystack.data() + from, length, needle.data(), m))
      return static_cast<const char*>(at);
    if (length == haystack.size() - from) return nullptr;
    from += length - (m - 1);  // a match across the window's end is in the next one
    window *= 2;
  }
  return nullptr;
}

// instr(X, Y): the 1-based place of the first Y in X, in characters for text and in bytes when
// both are blobs; 0 when there is none, NULL when either is NULL.
void instr_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  int type_x = sqlite3_value_type(argv[0]), type_y = sqlite3_value_type(argv[1]);
  if (type_x == SQLITE_NULL || type_y == SQLITE_NULL) return;
  bool text = !(type_x == SQLITE_BLOB && type_y == SQLITE_BLOB);
  auto haystack = text ? text_of(argv[0]) : blob_of(argv[0]);
  auto needle = text ? text_of(argv[1]) : blob_of(argv[1]);
  if (needle.empty()) {
    sqlite3_result_int(ctx, 1);
    return;
  }
  // Text is searched at character starts only, as the character count says: the first byte is
  // one whatever it holds, and a needle that begins inside a character can match only there.
  if (text && continuation(static_cast<unsigned char>(needle.front()))) {
    sqlite3_result_int(ctx, haystack.substr(0, needle.size()) == needle ? 1 : 0);
    return;
  }
  std::size_t from = 0;
  const char* at = nullptr;
  while ((at = find(haystack, from, needle)) != nullptr) {
    std::size_t offset = static_cast<std::size_t>(at - haystack.data());
    if (!text || !continuation(static_cast<unsigned char>(*at))) break;
    from = offset + 1;
  }
  if (at == nullptr) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  std::size_t offset = static_cast<std::size_t>(at - haystack.data());
  sqlite3_int64 place = 1;
  if (!text) {
    place += static_cast<sqlite3_int64>(offset);
  } else {
    for (std::size_t i = 1; i <= offset; ++i)
      if (!continuation(static_cast<unsigned char>(haystack[i]))) ++place;
  }
  sqlite3_result_int64(ctx, place);
}

// replace(X, Y, Z): X with every Y, left to right and not overlapping, replaced by Z; X itself
// when Y is empty; NULL when any is NULL.
void replace_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_text(argv[0]) == nullptr) return;
  auto subject = text_of(argv[0]);
  if (sqlite3_value_text(argv[1]) == nullptr) return;
  auto pattern = text_of(argv[1]);
  if (pattern.empty() || pattern.front() == '\0') {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  if (sqlite3_value_text(argv[2]) == nullptr) return;
  auto replacement = text_of(argv[2]);
  const auto limit =
      static_cast<std::size_t>(sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1));
  std::string out;
  std::size_t from = 0;
  while (const char* at = find(subject, from, pattern)) {
    auto offset = static_cast<std::size_t>(at - subject.data());
    out.append(subject.substr(from, offset - from));
    out.append(replacement);
    from = offset + pattern.size();
    if (out.size() > limit) {
      sqlite3_result_error_toobig(ctx);
      return;
    }
  }
  out.append(subject.substr(from));
  if (out.size() > limit) {
    sqlite3_result_error_toobig(ctx);
    return;
  }
  sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The characters of a trim set, each with its first place in the set: at every step the
// character that comes first in the set wins, as in SQLite's own loop.
class TrimSet {
 public:
  explicit TrimSet(std::string_view set) {
    // A character is a byte, and after a byte of 0xC0 or more its continuation bytes; the set
    // ends at its first NUL.
    std::size_t at = 0, place = 0;
    while (at < set.size() && set[at] != '\0') {
      std::size_t start = at++;
      if (static_cast<unsigned char>(set[start]) >= 0xC0)
        while (at < set.size() && continuation(static_cast<unsigned char>(set[at]))) ++at;
      // SQLite keeps a character's length in a byte.
      std::size_t length = (at - start) & 0xFF;
      if (length > 0) {
        first_.try_emplace(set.substr(start, length), place);
        if (std::find(lengths_.begin(), lengths_.end(), length) == lengths_.end())
          lengths_.push_back(length);
      }
      ++place;
    }
    for (auto length : lengths_) cost_ += length;
  }
  bool empty() const { return lengths_.empty(); }
  // Bytes looked at per step: small unless the set holds pieces of many different lengths,
  // which only broken UTF-8 does.
  std::size_t cost() const { return cost_; }
  // The length of the set's first character that `pick` finds at one end, 0 when none.
  template <typename Pick>
  std::size_t match(std::size_t left, Pick pick) const {
    std::size_t best_place = SIZE_MAX, best_length = 0;
    for (auto length : lengths_) {
      if (length > left) continue;
      auto found = first_.find(pick(length));
      if (found != first_.end() && found->second < best_place) {
        best_place = found->second;
        best_length = length;
      }
    }
    return best_length;
  }

 private:
  std::unordered_map<std::string_view, std::size_t> first_;
  std::vector<std::size_t> lengths_;
  std::size_t cost_ = 0;
};

constexpr std::size_t kTrimLeft = 1, kTrimRight = 2;
constexpr std::size_t kMaxTrimCost = 256;

// trim(X, Y), ltrim(X, Y), rtrim(X, Y): X without the characters of Y at its ends.
void trim_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
  if (sqlite3_value_text(argv[0]) == nullptr) return;
  auto subject = text_of(argv[0]);
  if (sqlite3_value_text(argv[1]) == nullptr) return;
  TrimSet set(text_of(argv[1]));
  if (set.cost() > kMaxTrimCost) {
    sqlite3_result_error(ctx, "trim: the set of characters is not valid UTF-8", -1);
    return;
  }
  auto ends = reinterpret_cast<std::size_t>(sqlite3_user_data(ctx));
  if (!set.empty()) {
    if (ends & kTrimLeft) {
      while (!subject.empty()) {
        auto n = set.match(subject.size(), [&](std::size_t l) { return subject.substr(0, l); });
        if (n == 0) break;
        subject.remove_prefix(n);
      }
    }
    if (ends & kTrimRight) {
      while (!subject.empty()) {
        auto n = set.match(subject.size(),
                           [&](std::size_t l) { return subject.substr(subject.size() - l); });
        if (n == 0) break;
        subject.remove_suffix(n);
      }
    }
  }
  sqlite3_result_text64(ctx, subject.data(), subject.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

bool install_linear_text_functions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  struct Trim {
    const char* name;
    std::size_t ends;
  };
  const Trim trims[] = {
      {"trim", kTrimLeft | kTrimRight}, {"ltrim", kTrimLeft}, {"rtrim", kTrimRight}};
  bool ok = sqlite3_create_function_v2(db, "instr", 2, kFlags, nullptr, instr_function, nullptr,
                                       nullptr, nullptr) == SQLITE_OK;
  ok = ok && sqlite3_create_function_v2(db, "replace", 3, kFlags, nullptr, replace_function,
                                        nullptr, nullptr, nullptr) == SQLITE_OK;
  for (const auto& t : trims) {
    ok = ok && sqlite3_create_function_v2(db, t.name, 2, kFlags,
                                          reinterpret_cast<void*>(t.ends), trim_function, nullptr,
                                          nullptr, nullptr) == SQLITE_OK;
  }
  return ok;
}

}  // namespace ulv_server::queries
