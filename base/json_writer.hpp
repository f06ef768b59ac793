#pragma once
// Compact JSON writing straight into a string: the encoders of the API records use it so the
// member order is exactly the order in which they write, with no DOM in between.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace base {

class JsonWriter {
 public:
  JsonWriter() = default;
  explicit JsonWriter(std::size_t reserve) { out_.reserve(reserve); }

  // Structure. Commas between members and elements are the caller's: see key() and comma().
  void begin_object() { out_ += '{'; }
  void end_object() { out_ += '}'; }
  void begin_array() { out_ += '['; }
  void end_array() { out_ += ']'; }
  void comma() { out_ += ','; }
  // "name": — `name` is written escaped; pass first=false to get the leading comma.
  void key(std::string_view name, bool first = false);

  void null() { out_ += "null"; }
  void boolean(bool v) { out_ += v ? "true" : "false"; }
  void number(std::uint64_t v);
  void number(std::int64_t v);
  // Standard escapes; bytes outside ASCII are written as they are, except that invalid
  // UTF-8 becomes U+FFFD so the output is always valid JSON.
  void string(std::string_view s);
  void value(const nlohmann::ordered_json& v);
  void raw(std::string_view json) { out_ += json; }

  std::string& buffer() { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

void append_json_string(std::string& out, std::string_view s);

// Any DOM value, compact, member order kept.
std::string dump_json(const nlohmann::ordered_json& v);

}  // namespace base
