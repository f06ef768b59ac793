#pragma once
// Strict JSON reading (RFC 8259): one value, whitespace around it, nesting at most 127 levels,
// duplicate member names refused. Two ways in:
//  - parse_json(): the whole text into a DOM (nlohmann::ordered_json, member order kept);
//  - JsonReader: a pull reader that record decoders walk member by member without a DOM.
// The reader reports faults by throwing JsonError; the throw never leaves this module's
// decoders: they catch it and hand back a Result or a classified body error.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace base {

// Syntax: the text is not well-formed JSON (or nests too deep, or has trailing characters).
// Data: well-formed JSON that does not fit the record being read.
enum class JsonErrorKind { Syntax, Data };

class JsonError : public std::exception {
 public:
  JsonError(JsonErrorKind kind, std::string message, std::size_t line, std::size_t column)
      : kind_(kind), message_(std::move(message)), line_(line), column_(column) {}

  JsonErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }  // without path and position
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }

  // Decoders add the member or element they were reading while the error passes through,
  // innermost first.
  void push_field(std::string_view name);
  void push_index(std::size_t index);
  std::string path() const;  // "cells[0].type", empty at the top

  // "cells[0].type: missing field `id` at line 1 column 42"
  std::string describe() const;
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  JsonErrorKind kind_;
  std::string message_;
  std::size_t line_, column_;
  std::vector<std::string> path_;  // innermost first
};

class JsonReader {
 public:
  static constexpr int kMaxDepth = 127;

  enum class Kind { Null, Bool, Number, String, Object, Array };

  explicit JsonReader(std::string_view text) : text_(text) {}

  // Kind of the next value (whitespace skipped). Syntax error at the end or on a character
  // that starts no value.
  Kind peek();

  bool try_null();  // consumes a null when it comes next
  bool read_bool();
  // The view stays valid until the next read call on this reader.
  std::string_view read_string_view();
  std::string read_string() {
    const std::string_view v = read_string_view();
    // A string with escapes was decoded into scratch_: hand that buffer over instead of
    // copying it.
    if (v.data() == scratch_.data() && v.size() == scratch_.size()) return std::move(scratch_);
    return std::string(v);
  }
  nlohmann::ordered_json read_value();  // any value, as a DOM
  // Integers beyond 64 bits read by read_value() keep their text (see big_integer()) instead
  // of turning into doubles.
  void keep_big_integers(bool keep) { keep_big_integers_ = keep; }
  void skip_value();  // any value, checked for well-formedness

  // Objects: begin_object(); while (next_key(key)) { ...read the value... }
  void begin_object();
  bool next_key(std::string_view& key);  // false after the closing brace
  // Arrays: begin_array(); while (next_element()) { ...read the element... }
  void begin_array();
  bool next_element();  // false after the closing bracket

  void finish();  // only whitespace may follow the value

  // Where the reader stands, to come back and read a member again (tagged unions whose tag
  // may follow the fields it selects).
  struct Mark {
    std::size_t pos;
    int depth;
    bool first;
  };
  Mark mark() const { return {pos_, depth_, first_[static_cast<std::size_t>(depth_)]}; }
  void reset(Mark m) {
    pos_ = m.pos;
    depth_ = m.depth;
    first_[static_cast<std::size_t>(depth_)] = m.first;
    consumed_end_ = 0;
  }

  [[noreturn]] void syntax_error(std::string message) const;
  [[noreturn]] void data_error(std::string message) const;
  // "invalid type: integer `17`, expected a string", describing the next value, or the value
  // just read when nothing was read after it (a string that names no variant, `{}`).
  [[noreturn]] void invalid_type(std::string_view expected);
  // "invalid length 2, expected struct X with 3 elements"
  [[noreturn]] void invalid_length(std::size_t length, std::string_view expected) const;
  [[noreturn]] void missing_field(std::string_view name) const;
  [[noreturn]] void duplicate_field(std::string_view name) const;
  [[noreturn]] void unknown_variant(std::string_view word, std::string_view expected_words) const;

  std::size_t position() const { return pos_; }
  std::string_view text() const { return text_; }

 private:
  void skip_ws();
  char next_char_or_eof(const char* eof_message);
  void note_empty_container();
  void enter();
  std::string_view scan_string();  // at the opening quote
  void decode_escaped(std::size_t start);
  void scan_number(bool& is_integer, bool& negative);
  void expect_literal(std::string_view word);
  nlohmann::ordered_json read_number_value();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool first_[kMaxDepth + 2] = {};
  std::string scratch_;
  // The last string value or empty container read, for invalid_type().
  std::size_t consumed_start_ = 0, consumed_end_ = 0;
  bool keep_big_integers_ = false;
};

// An integer too large for 64 bits held in a DOM with its text: a binary value of a subtype
// of ours, written back as the digits by JsonWriter (never by nlohmann's dump()).
inline constexpr std::uint64_t kBigIntegerSubtype = 0x42;
nlohmann::ordered_json big_integer(std::string_view digits);
bool is_big_integer(const nlohmann::ordered_json& v);

// The whole text as one DOM value, with the rules above.
Result<nlohmann::ordered_json> parse_json(std::string_view text);
// The same, keeping the text of integers beyond 64 bits.
Result<nlohmann::ordered_json> parse_json_keeping_big_integers(std::string_view text);

// Runs `read(reader)` over the whole text and requires nothing but whitespace after it;
// a JsonError becomes the error text (path, message, line and column).
template <typename T, typename Read>
Result<T> read_json_text(std::string_view text, Read&& read) {
  try {
    JsonReader reader(text);
    T value = read(reader);
    reader.finish();
    return value;
  } catch (const JsonError& e) {
    return fail(e.describe());
  }
}

}  // namespace base
