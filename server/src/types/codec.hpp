#pragma once
// Shared machinery of the record codecs: reading a record given as an object (members by
// name, any order) or as an array (members by position), and the text-level entry points.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "server/src/util/json_reader.hpp"
#include "server/src/util/json_writer.hpp"
#include "server/src/util/result.hpp"
#include "server/src/util/uuid.hpp"

namespace ulv_server::types {

struct FieldSpec {
  std::string_view name;
  bool required;  // in the object form: absence is an error
};

// Reads one record. `expecting` is the record's description ("struct CellRecord"); in the
// array form at least `min_elements` values must be given and at most fields.size().
// `read_field(i)` reads the value of field i at the reader's position.
template <std::size_t N, typename ReadField>
void read_record(util::JsonReader& r, std::string_view expecting,
                 const std::array<FieldSpec, N>& fields, std::size_t min_elements,
                 ReadField&& read_field) {
  static_assert(N <= 32);
  const auto kind = r.peek();
  if (kind == util::JsonReader::Kind::Object) {
    r.begin_object();
    std::uint32_t seen = 0;
    std::string_view key;
    while (r.next_key(key)) {
      std::size_t i = 0;
      while (i < N && fields[i].name != key) ++i;
      if (i == N) {
        r.skip_value();
        continue;
      }
      if (seen & (1u << i)) r.duplicate_field(fields[i].name);
      seen |= 1u << i;
      try {
        read_field(i);
      } catch (util::JsonError& e) {
        e.push_field(fields[i].name);
        throw;
      }
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].required && !(seen & (1u << i))) r.missing_field(fields[i].name);
    }
  } else if (kind == util::JsonReader::Kind::Array) {
    r.begin_array();
    std::size_t count = 0;
    while (r.next_element()) {
      if (count == N) r.syntax_error("trailing characters");
      try {
        read_field(count);
      } catch (util::JsonError& e) {
        e.push_index(count);
        throw;
      }
      ++count;
    }
    if (count < min_elements)
      r.invalid_length(count, fmt::format("{} with {} elements", expecting, N));
  } else {
    r.invalid_type(expecting);
  }
}

// A list of values, each read by `read_one()`; a failing element names its index.
template <typename T, typename ReadOne>
std::vector<T> read_list(util::JsonReader& r, ReadOne&& read_one) {
  std::vector<T> out;
  r.begin_array();
  while (r.next_element()) {
    try {
      out.push_back(read_one());
    } catch (util::JsonError& e) {
      e.push_index(out.size());
      throw;
    }
  }
  return out;
}

// Field readers shared by the records.
std::string read_text(util::JsonReader& r);
std::optional<std::string> read_optional_text(util::JsonReader& r);
util::Uuid read_uuid(util::JsonReader& r);
std::optional<util::Uuid> read_optional_uuid(util::JsonReader& r);
std::vector<std::string> read_text_list(util::JsonReader& r);

void write_uuid(util::JsonWriter& w, const util::Uuid& id);
void write_optional_uuid(util::JsonWriter& w, const std::optional<util::Uuid>& id);
void write_optional_text(util::JsonWriter& w, const std::optional<std::string>& text);
void write_uuid_list(util::JsonWriter& w, const std::vector<util::Uuid>& ids);

// Plain lists of text (the tags column holds one as JSON text).
void encode_json(util::JsonWriter& w, const std::vector<std::string>& texts);
void decode_json(util::JsonReader& r, std::vector<std::string>& texts);

// Text-level entry points for any record with encode_json / decode_json overloads.
template <typename T>
std::string to_json_text(const T& value) {
  util::JsonWriter w;
  encode_json(w, value);
  return w.take();
}

template <typename T>
Result<T> from_json_text(std::string_view text) {
  return util::read_json_text<T>(text, [](util::JsonReader& r) {
    T value{};
    decode_json(r, value);
    return value;
  });
}

}  // namespace ulv_server::types
