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

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "server/src/result.hpp"
#include "base/uuid.hpp"

namespace ulv_server::types {

struct FieldSpec {
  std::string_view name;
  bool required;  // in the object form: absence is an error
};

// Reads one record. `expecting` is the record's description ("struct CellRecord"); in the
// array form at least `min_elements` values must be given and at most fields.size().
// `read_field(i)` reads the value of field i at the reader's position.
template <std::size_t N, typename ReadField>
void read_record(base::JsonReader& r, std::string_view expecting,
                 const std::array<FieldSpec, N>& fields, std::size_t min_elements,
                 ReadField&& read_field) {
  static_assert(N <= 32);
  const auto kind = r.peek();
  if (kind == base::JsonReader::Kind::Object) {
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
      } catch (base::JsonError& e) {
        e.push_field(fields[i].name);
        throw;
      }
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].required && !(seen & (1u << i))) r.missing_field(fields[i].name);
    }
  } else if (kind == base::JsonReader::Kind::Array) {
    r.begin_array();
    std::size_t count = 0;
    while (r.next_element()) {
      if (count == N) r.syntax_error("trailing characters");
      try {
        read_field(count);
      } catch (base::JsonError& e) {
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
std::vector<T> read_list(base::JsonReader& r, ReadOne&& read_one) {
  std::vector<T> out;
  r.begin_array();
  while (r.next_element()) {
    try {
      out.push_back(read_one());
    } catch (base::JsonError& e) {
      e.push_index(out.size());
      throw;
    }
  }
  return out;
}

// Field readers shared by the records.
std::string read_text(base::JsonReader& r);
std::optional<std::string> read_optional_text(base::JsonReader& r);
base::Uuid read_uuid(base::JsonReader& r);
std::optional<base::Uuid> read_optional_uuid(base::JsonReader& r);
std::vector<std::string> read_text_list(base::JsonReader& r);

void write_uuid(base::JsonWriter& w, const base::Uuid& id);
void write_optional_uuid(base::JsonWriter& w, const std::optional<base::Uuid>& id);
void write_optional_text(base::JsonWriter& w, const std::optional<std::string>& text);
void write_uuid_list(base::JsonWriter& w, const std::vector<base::Uuid>& ids);

// Plain lists of text (the tags column holds one as JSON text).
void encode_json(base::JsonWriter& w, const std::vector<std::string>& texts);
void decode_json(base::JsonReader& r, std::vector<std::string>& texts);

// Text-level entry points for any record with encode_json / decode_json overloads.
template <typename T>
std::string to_json_text(const T& value) {
  base::JsonWriter w;
  encode_json(w, value);
  return w.take();
}

template <typename T>
Result<T> from_json_text(std::string_view text) {
  return base::read_json_text<T>(text, [](base::JsonReader& r) {
    T value{};
    decode_json(r, value);
    return value;
  });
}

}  // namespace ulv_server::types
