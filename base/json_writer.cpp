/*
 * Writes JSON by appending to one string, with no separate tree or formatting pass.
 * JsonWriter::value() walks a DOM recursively and sends each node to the same small writers that
 * encoders call directly, while strings and unusual member names go through append_json_string().
 * The writer keeps no record of open containers, so balanced brackets and commas depend on the
 * order of calls.
 */
#include "base/json_writer.hpp"

#include "base/json_reader.hpp"
#include "base/utf8.hpp"

#include <charconv>

namespace base {

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const std::size_t n = s.size();
  std::size_t run = 0;  // start of the pending run of bytes copied unchanged
  std::size_t i = 0;
  while (i < n) {
    i += plain_json_run(s, i);
    if (i >= n) break;
    const auto c = static_cast<unsigned char>(s[i]);
    // A valid multi-byte sequence joins the pending run. An invalid byte falls through to the
    // default case, which replaces that one byte.
    if (c >= 0x80) {
      const std::size_t len = utf8_multibyte_run(s, i);
      if (len != 0) {
        i += len;
        continue;
      }
    }
    // Flushes the unchanged bytes before the one to be replaced. For a, newline, b this appends a,
    // the switch adds \n, run moves to 2 and the final append adds b.
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += "\xEF\xBF\xBD";  // invalid UTF-8 byte
        }
    }
    ++i;
    run = i;
  }
  out.append(s.data() + run, n - run);
  out += '"';
}

void JsonWriter::key(std::string_view name, bool first) {
  if (!first) out_ += ',';
  if (plain_json_run(name, 0) == name.size()) {
    // The usual member name, with nothing to escape.
    out_ += '"';
    out_ += name;
    out_ += "\":";
    return;
  }
  append_json_string(out_, name);
  out_ += ':';
}

void JsonWriter::number(std::uint64_t v) {
  // The longest values, 18446744073709551615 and -9223372036854775808, take 20 characters, so
  // to_chars has room. It writes no terminator, hence the append up to r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::number(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::string(std::string_view s) {
  append_json_string(out_, s);
}

void JsonWriter::value(const nlohmann::ordered_json& v) {
  using Json = nlohmann::ordered_json;
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      null();
      return;
    case Json::value_t::boolean:
      boolean(v.get<bool>());
      return;
    case Json::value_t::number_integer:
      number(v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      // Kept apart from the signed case because values above the int64 maximum would not survive
      // get<std::int64_t>().
      number(v.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      out_ += v.dump();  // shortest text that reads back to the same double
      return;
    case Json::value_t::string:
      string(v.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      begin_array();
      bool first = true;
      for (const auto& e : v) {
        if (!first) comma();
        first = false;
        value(e);
      }
      end_array();
      return;
    }
    case Json::value_t::object: {
      begin_object();
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        key(k, first);
        first = false;
        value(e);
      }
      end_object();
      return;
    }
    case Json::value_t::binary:
      if (is_big_integer(v)) {
        const auto& digits = v.get_binary();
        // The stored bytes are the number's own text, so they go out without quotes.
        out_.append(digits.begin(), digits.end());
      } else {
        null();  // never produced by our reader
      }
      return;
  }
}

// Unlike nlohmann's dump(), which by default throws on invalid UTF-8, this replaces bad bytes, and
// it writes big integers as digits.
std::string dump_json(const nlohmann::ordered_json& v) {
  JsonWriter w;
  w.value(v);
  return w.take();
}

}  // namespace base
