/*
 * Reads JSON with one forward cursor, pos_, which the scanning functions move and the error
 * functions turn into a line and column. Callers walk containers with next_key() and
 * next_element(), or let read_value() build a DOM. Both rest on peek(), which tells the kind of a
 * value from one character, and on scanners that check the rest of the token. depth_ and one flag
 * per open level record whether a separator is due. Strings come back as views into the input or
 * into scratch_, so a view has to be copied before another string is read. Faults leave as
 * JsonError.
 */
#include "base/json_reader.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_set>

#include <fmt/format.h>

namespace base {
namespace {

// The four whitespace characters of the JSON grammar; std::isspace would also let form feed and
// vertical tab through.
bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A hex digit gives 0 to 15 ('b' gives 11); -1 marks anything else, which read_hex4 tests for.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string truncate_for_message(std::string_view s) {
  if (s.size() <= 60) return std::string(s);
  // Steps back over UTF-8 continuation bytes (10xxxxxx) so that the cut does not fall inside a
  // character. With a two-byte character at bytes 59 and 60, s[60] is a continuation byte, so cut
  // drops to 59 and the character is left out whole.
  std::size_t cut = 60;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "...";
}

}  // namespace

// ---- JsonError ----

void JsonError::push_field(std::string_view name) {
  path_.emplace_back(name);
}

void JsonError::push_index(std::size_t index) {
  // The brackets are stored with the number: path() tells an index from a field name by the first
  // character.
  path_.push_back(fmt::format("[{}]", index));
}

std::string JsonError::path() const {
  std::string out;
  // Reverses the stored order to start at the outermost step. With path_ holding "id", "[2]",
  // "rows", out grows to "rows", then "rows[2]" with no dot, then "rows[2].id".
  for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
    if (!out.empty() && it->front() != '[') out += '.';
    out += *it;
  }
  return out;
}

std::string JsonError::describe() const {
  std::string p = path();
  if (p.empty()) return fmt::format("{} at line {} column {}", message_, line_, column_);
  return fmt::format("{}: {} at line {} column {}", p, message_, line_, column_);
}

// ---- JsonReader: errors ----

namespace {
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < pos; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, pos - line_start + 1};
}
}  // namespace

// The position is pos_ at the moment of the call, so a caller that wants the error to point
// elsewhere moves pos_ first, as read_number_value() does.
void JsonReader::syntax_error(std::string message) const {
  auto [line, column] = line_and_column(text_, pos_);
  throw JsonError(JsonErrorKind::Syntax, std::move(message), line, column);
}

void JsonReader::data_error(std::string message) const {
  auto [line, column] = line_and_column(text_, pos_);
  throw JsonError(JsonErrorKind::Data, std::move(message), line, column);
}

void JsonReader::invalid_type(std::string_view expected) {
  // Has to run before peek(), whose whitespace skipping could move pos_ off consumed_end_. When
  // the cursor stands right behind the last recorded value, it goes back to the start of that
  // value, which is then the one described. An end of 0 means nothing is recorded, since no value
  // can end there.
  if (consumed_end_ != 0 && pos_ == consumed_end_) pos_ = consumed_start_;
  std::string what;
  switch (peek()) {
    case Kind::Null:
      what = "null";
      break;
    case Kind::Bool:
      what = fmt::format("boolean `{}`", text_[pos_] == 't' ? "true" : "false");
      break;
    case Kind::Number: {
      std::size_t start = pos_;
      bool is_integer = false, negative = false;
      // Scanning is what finds the end of the number. A malformed one such as 1.x raises a syntax
      // error here, in place of the type error.
      scan_number(is_integer, negative);
      what = fmt::format("{} `{}`", is_integer ? "integer" : "floating point",
                         truncate_for_message(text_.substr(start, pos_ - start)));
      break;
    }
    case Kind::String:
      what = fmt::format("string \"{}\"", truncate_for_message(read_string_view()));
      break;
    case Kind::Object:
      what = "map";
      break;
    case Kind::Array:
      what = "sequence";
      break;
  }
  data_error(fmt::format("invalid type: {}, expected {}", what, expected));
}

void JsonReader::invalid_length(std::size_t length, std::string_view expected) const {
  data_error(fmt::format("invalid length {}, expected {}", length, expected));
}

void JsonReader::missing_field(std::string_view name) const {
  data_error(fmt::format("missing field `{}`", name));
}

void JsonReader::duplicate_field(std::string_view name) const {
  data_error(fmt::format("duplicate field `{}`", name));
}

void JsonReader::unknown_variant(std::string_view word, std::string_view expected_words) const {
  data_error(
      fmt::format("unknown variant `{}`, expected {}", truncate_for_message(word), expected_words));
}

// ---- JsonReader: scanning ----

void JsonReader::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Looks at one character and consumes only whitespace: the word nope counts as Null here and fails
// later in expect_literal(). On return pos_ is on the first character of the value, so callers may
// read text_[pos_] without a bounds check.
JsonReader::Kind JsonReader::peek() {
  skip_ws();
  if (pos_ >= text_.size()) syntax_error("EOF while parsing a value");
  switch (text_[pos_]) {
    case 'n':
      return Kind::Null;
    case 't':
    case 'f':
      return Kind::Bool;
    case '"':
      return Kind::String;
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    default:
      if (text_[pos_] == '-' || is_digit(text_[pos_])) return Kind::Number;
      syntax_error("expected value");
  }
}

// Stops at the first character that differs, which is where the error then points. It does not
// look behind the word: in nullx the x is left for the next step, such as next_key() or finish(),
// to refuse.
void JsonReader::expect_literal(std::string_view word) {
  for (char c : word) {
    if (pos_ >= text_.size()) syntax_error("EOF while parsing a value");
    if (text_[pos_] != c) syntax_error("expected ident");
    ++pos_;
  }
}

// False means that a value of another kind comes next and is still unread. The end of the text or
// a broken word such as nul throws.
bool JsonReader::try_null() {
  if (peek() != Kind::Null) return false;
  expect_literal("null");
  return true;
}

bool JsonReader::read_bool() {
  if (peek() != Kind::Bool) invalid_type("a boolean");
  if (text_[pos_] == 't') {
    expect_literal("true");
    return true;
  }
  expect_literal("false");
  return false;
}

std::string_view JsonReader::read_string_view() {
  if (peek() != Kind::String) invalid_type("a string");
  // peek() has skipped the whitespace, so this is the opening quote. The recorded range lets
  // invalid_type() return to the string when a decoder rejects it after reading. Keys go straight
  // to scan_string() and leave the range alone.
  consumed_start_ = pos_;
  std::string_view out = scan_string();
  consumed_end_ = pos_;
  return out;
}

// Without escapes the result is a view into text_ and nothing is copied. The first backslash hands
// the whole string to decode_escaped(), and the result is then a view of scratch_. Either way pos_
// ends just past the closing quote.
std::string_view JsonReader::scan_string() {
  const std::size_t start = ++pos_;  // past the opening quote
  const std::size_t n = text_.size();
  const char* data = text_.data();
  while (pos_ < n) {
    pos_ += plain_json_run(text_, pos_);
    if (pos_ >= n) break;
    const auto c = static_cast<unsigned char>(data[pos_]);
    if (c == '"') {
      ++pos_;
      return text_.substr(start, pos_ - 1 - start);
    }
    if (c == '\\') {
      decode_escaped(start);
      return scratch_;
    }
    if (c < 0x20) syntax_error("control character (\\u0000-\\u001F) found while parsing a string");
    // A length of 0 is taken as invalid UTF-8; otherwise the sequence is stepped over as a unit.
    const std::size_t len = utf8_multibyte_run(text_, pos_);
    if (len == 0) syntax_error("invalid unicode code point");
    pos_ += len;
  }
  syntax_error("EOF while parsing a string");
}

// Slow path of scan_string: copies into scratch_, resolving escapes.
void JsonReader::decode_escaped(std::size_t start) {
  const std::size_t n = text_.size();
  // Escapes only shorten the text, so its length up to the closing quote (one not escaped)
  // bounds the decoded length: one allocation instead of one per doubling.
  std::size_t end = pos_;
  // A quote behind an odd number of backslashes is escaped and the search goes on. In a\"b" the
  // first quote has one backslash before it and is passed over, the second has none and ends the
  // search. This only sizes the buffer; the decoding loop finds the closing quote for itself.
  while (end < n) {
    const void* quote = std::memchr(text_.data() + end, '"', n - end);
    if (quote == nullptr) {
      end = n;
      break;
    }
    end = static_cast<std::size_t>(static_cast<const char*>(quote) - text_.data());
    std::size_t backslashes = 0;
    while (end - backslashes > pos_ && text_[end - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) break;
    ++end;
  }
  scratch_.clear();
  scratch_.reserve(end - start);
  // The bytes before the first backslash have already passed the checks in scan_string().
  scratch_.append(text_.data() + start, pos_ - start);
  auto read_hex4 = [&]() -> std::uint32_t {
    // With fewer than four characters left, pos_ moves to the end so that the error is reported
    // there.
    if (pos_ + 4 > n) {
      pos_ = n;
      syntax_error("EOF while parsing a string");
    }
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(text_[pos_]);
      if (h < 0) syntax_error("invalid escape");
      // Each digit adds four bits: 00e9 goes through 0, 0, 0xE and ends as 0xE9.
      v = v << 4 | static_cast<std::uint32_t>(h);
      ++pos_;
    }
    return v;
  };
  while (pos_ < n) {
    const std::size_t run = plain_json_run(text_, pos_);
    scratch_.append(text_.data() + pos_, run);
    pos_ += run;
    if (pos_ >= n) break;
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c == '\\') {
      ++pos_;
      if (pos_ >= n) syntax_error("EOF while parsing a string");
      const char e = text_[pos_++];
      switch (e) {
        case '"':
          scratch_ += '"';
          break;
        case '\\':
          scratch_ += '\\';
          break;
        case '/':
          scratch_ += '/';
          break;
        case 'b':
          scratch_ += '\b';
          break;
        case 'f':
          scratch_ += '\f';
          break;
        case 'n':
          scratch_ += '\n';
          break;
        case 'r':
          scratch_ += '\r';
          break;
        case 't':
          scratch_ += '\t';
          break;
        case 'u': {
          std::uint32_t cp = read_hex4();
          // An escape holds one UTF-16 unit. A trailing surrogate is valid only right after a
          // leading one, and that case is consumed below, so one met here stands alone.
          if (cp >= 0xDC00 && cp <= 0xDFFF) syntax_error("lone trailing surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 2 > n) {
              pos_ = n;
              syntax_error("EOF while parsing a string");
            }
            if (text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
              syntax_error("unexpected end of hex escape");
            pos_ += 2;
            const std::uint32_t lo = read_hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) syntax_error("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(scratch_, cp);
          break;
        }
        default:
          // pos_ is already past the character after the backslash; stepping back makes the error
          // point at it.
          --pos_;
          syntax_error("invalid escape");
      }
      continue;
    }
    if (c < 0x20) syntax_error("control character (\\u0000-\\u001F) found while parsing a string");
    const std::size_t len = utf8_multibyte_run(text_, pos_);
    if (len == 0) syntax_error("invalid unicode code point");
    scratch_.append(text_.data() + pos_, len);
    pos_ += len;
  }
  syntax_error("EOF while parsing a string");
}

// Checks the grammar and moves pos_ past the number without computing a value. Expects pos_ on a
// minus sign or a digit, as peek() leaves it. is_integer follows the spelling, so 1.0 and 1e2 are
// not integers.
void JsonReader::scan_number(bool& is_integer, bool& negative) {
  const std::size_t n = text_.size();
  is_integer = true;
  negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= n) syntax_error("EOF while parsing a value");
  // A leading zero has to be the whole integer part: 0 and 0.5 pass, 01 does not.
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < n && is_digit(text_[pos_])) syntax_error("invalid number");
  } else if (is_digit(text_[pos_])) {
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  } else {
    syntax_error("invalid number");
  }
  if (pos_ < n && text_[pos_] == '.') {
    is_integer = false;
    ++pos_;
    if (pos_ >= n) syntax_error("EOF while parsing a value");
    if (!is_digit(text_[pos_])) syntax_error("invalid number");
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_integer = false;
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n) syntax_error("EOF while parsing a value");
    if (!is_digit(text_[pos_])) syntax_error("invalid number");
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
}

nlohmann::ordered_json JsonReader::read_number_value() {
  const std::size_t start = pos_;
  bool is_integer = false, negative = false;
  scan_number(is_integer, negative);
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  if (is_integer) {
    // The sign picks the type: -5 is stored as int64 and 5 as uint64, so positive values reach
    // 18446744073709551615. An integer that does not fit fails from_chars and falls through.
    if (negative) {
      std::int64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) return nlohmann::ordered_json(v);
    } else {
      std::uint64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) return nlohmann::ordered_json(v);
    }
  }
  // 18446744073709551616 arrives here, one past the uint64 range: it keeps its digits when the
  // flag is set and otherwise becomes a double.
  if (is_integer && keep_big_integers_) return big_integer(std::string_view(first, last - first));
  double d = 0;
  auto r = std::from_chars(first, last, d);
  if (r.ec != std::errc() || r.ptr != last) {
    // Back to the first character of the number, so that the error points at it and not behind it.
    pos_ = start;
    syntax_error("number out of range");
  }
  return nlohmann::ordered_json(d);
}

// Expects pos_ on the opening bracket and steps past it. The limit bounds the recursion of
// read_value() and skip_value() and keeps depth_ a valid index into first_.
void JsonReader::enter() {
  if (depth_ >= kMaxDepth) syntax_error("recursion limit exceeded");
  ++depth_;
  first_[static_cast<std::size_t>(depth_)] = true;
  ++pos_;
}

void JsonReader::begin_object() {
  if (peek() != Kind::Object) invalid_type("a map");
  enter();
}

void JsonReader::begin_array() {
  if (peek() != Kind::Array) invalid_type("a sequence");
  enter();
}

// At the closing bracket of a container without members: notes where it began and ends.
void JsonReader::note_empty_container() {
  // Only whitespace lies between the brackets, so walking back ends just behind the opening one.
  // For { } at the start of the text pos_ is 2, open drops to 1 and the range is 0 to 3. The
  // caller then moves pos_ to 3, the match invalid_type() looks for.
  std::size_t open = pos_;
  while (open > 0 && is_ws(text_[open - 1])) --open;
  consumed_start_ = open - 1;
  consumed_end_ = pos_ + 1;
}

char JsonReader::next_char_or_eof(const char* eof_message) {
  skip_ws();
  if (pos_ >= text_.size()) syntax_error(eof_message);
  return text_[pos_];
}

// The caller has to consume the value before calling again, because the next call expects a comma
// or the closing brace.
bool JsonReader::next_key(std::string_view& key) {
  // The slot of the innermost open container. Nested containers use higher slots, so this flag
  // still holds when they close.
  bool& first = first_[static_cast<std::size_t>(depth_)];
  char c = next_char_or_eof("EOF while parsing an object");
  if (c == '}') {
    if (first) note_empty_container();
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (c != ',') syntax_error("expected `,` or `}`");
    ++pos_;
    c = next_char_or_eof("EOF while parsing an object");
    if (c == '}') syntax_error("trailing comma");
  }
  first = false;
  if (c != '"') syntax_error("key must be a string");
  // The key may be a view of scratch_, which reading the value can overwrite.
  key = scan_string();
  c = next_char_or_eof("EOF while parsing an object");
  if (c != ':') syntax_error("expected `:`");
  ++pos_;
  return true;
}

// Leaves the element itself unread. For [,] it returns true at the comma, and the read of the
// element then fails in peek().
bool JsonReader::next_element() {
  bool& first = first_[static_cast<std::size_t>(depth_)];
  char c = next_char_or_eof("EOF while parsing a list");
  if (c == ']') {
    if (first) note_empty_container();
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (c != ',') syntax_error("expected `,` or `]`");
    ++pos_;
    c = next_char_or_eof("EOF while parsing a list");
    if (c == ']') syntax_error("trailing comma");
  }
  first = false;
  return true;
}

// Recurses through containers and checks the grammar, but does not compare member names, so
// duplicates pass here, unlike in read_value().
void JsonReader::skip_value() {
  switch (peek()) {
    case Kind::Null:
      expect_literal("null");
      return;
    case Kind::Bool:
      read_bool();
      return;
    case Kind::Number: {
      bool is_integer, negative;
      scan_number(is_integer, negative);
      return;
    }
    case Kind::String:
      scan_string();
      return;
    case Kind::Object: {
      enter();
      std::string_view key;
      while (next_key(key)) skip_value();
      return;
    }
    case Kind::Array:
      enter();
      while (next_element()) skip_value();
      return;
  }
}

nlohmann::ordered_json JsonReader::read_value() {
  using Json = nlohmann::ordered_json;
  switch (peek()) {
    case Kind::Null:
      expect_literal("null");
      return Json(nullptr);
    case Kind::Bool:
      return Json(read_bool());
    case Kind::Number:
      return read_number_value();
    case Kind::String:
      return Json(std::string(scan_string()));
    case Kind::Array: {
      enter();
      Json out = Json::array();
      while (next_element()) out.push_back(read_value());
      return out;
    }
    case Kind::Object: {
      enter();
      Json out = Json::object();
      // ordered_map looks keys up linearly; we check duplicates ourselves (with a hash set once
      // the object is large) and append to the underlying vector directly.
      auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(
          out.get_ref<Json::object_t&>());
      std::unordered_set<std::string> seen;
      std::string_view key_view;
      while (next_key(key_view)) {
        // Copied before the value is read, since a string inside the value may reuse scratch_.
        std::string key(key_view);
        bool duplicate = false;
        // Up to 16 members the names are compared one by one. The next key finds seen empty and
        // first loads the 16 names; from then on the insert that tests a key also records it.
        if (members.size() < 16) {
          for (const auto& m : members) duplicate = duplicate || m.first == key;
        } else {
          if (seen.empty())
            for (const auto& m : members) seen.insert(m.first);
          duplicate = !seen.insert(key).second;
        }
        if (duplicate) data_error(fmt::format("duplicate field `{}`", truncate_for_message(key)));
        Json value = read_value();
        members.emplace_back(std::move(key), std::move(value));
      }
      return out;
    }
  }
  return Json();
}

void JsonReader::finish() {
  skip_ws();
  // Catches a second value, as in 1 2, which read_value() leaves untouched.
  if (pos_ < text_.size()) syntax_error("trailing characters");
}

Result<nlohmann::ordered_json> parse_json(std::string_view text) {
  return read_json_text<nlohmann::ordered_json>(
      text, [](JsonReader& reader) { return reader.read_value(); });
}

Result<nlohmann::ordered_json> parse_json_keeping_big_integers(std::string_view text) {
  return read_json_text<nlohmann::ordered_json>(text, [](JsonReader& reader) {
    // Has to be set before read_value(), which consults the flag at each integer that does not fit
    // 64 bits.
    reader.keep_big_integers(true);
    return reader.read_value();
  });
}

// Stores the characters as bytes, a minus sign included, without checking them;
// read_number_value() passes text that scan_number() has accepted.
nlohmann::ordered_json big_integer(std::string_view digits) {
  return nlohmann::ordered_json::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()),
                                        kBigIntegerSubtype);
}

bool is_big_integer(const nlohmann::ordered_json& v) {
  // is_binary() has to come first, as get_binary() throws on a value of another type.
  return v.is_binary() && v.get_binary().has_subtype() &&
         v.get_binary().subtype() == kBigIntegerSubtype;
}

}  // namespace base
