#pragma once
// Building blocks of the record readers: member lookup, type errors, lists and enumerations.
// They throw DecodeError, which the decoding entry points turn into an error result.

#include <fmt/format.h>

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/api/records.hpp"

namespace ulvane::api::read_support {

[[noreturn]] inline void fail_decode(std::string message) {
  throw DecodeError(std::move(message));
}

// The value as the reader's messages describe it.
inline std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::string:
      return fmt::format("string {}", v.dump());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

[[noreturn]] inline void wrong_type(const Json& v, std::string_view expected) {
  fail_decode(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

// A record's members by name. A record given as an array of its member values, in member
// order, is read the same way.
class Members {
 public:
  Members(const Json& value, std::string_view record, std::initializer_list<const char*> names)
      : record_(record) {
    if (value.is_object()) {
      for (const char* name : names) {
        auto it = value.find(name);
        values_.push_back(it == value.end() ? nullptr : &*it);
      }
    } else if (value.is_array()) {
      size_t i = 0;
      for (const char* name : names) {
        (void)name;
        values_.push_back(i < value.size() ? &value[i] : nullptr);
        ++i;
      }
      if (value.size() > names.size()) {
        fail_decode(fmt::format("invalid length {}, expected struct {} with {} elements",
                                value.size(), record, names.size()));
      }
    } else {
      wrong_type(value, fmt::format("struct {}", record));
    }
    names_.assign(names.begin(), names.end());
  }

  // Missing or null.
  const Json* optional(size_t index) const {
    const Json* v = values_[index];
    return v && !v->is_null() ? v : nullptr;
  }
  bool present(size_t index) const { return values_[index] != nullptr; }
  const Json& required(size_t index) const {
    if (!values_[index]) fail_decode(fmt::format("missing field `{}`", names_[index]));
    return *values_[index];
  }

 private:
  std::string_view record_;
  std::vector<const Json*> values_;
  std::vector<const char*> names_;
};

inline std::string text(const Json& v) {
  if (!v.is_string()) wrong_type(v, "a string");
  return v.get<std::string>();
}

template <typename T>
std::optional<T> opt(const Members& m, size_t index, T (*reader)(const Json&)) {
  if (const Json* v = m.optional(index)) return reader(*v);
  return std::nullopt;
}

template <typename T>
std::vector<T> list(const Json& v, T (*reader)(const Json&)) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (const Json& item : v) out.push_back(reader(item));
  return out;
}

inline std::vector<std::string> text_list(const Json& v) {
  return list(v, text);
}

inline size_t variant_index(const std::string& name, std::span<const char* const> names) {
  size_t i = 0;
  for (const char* candidate : names) {
    if (name == candidate) return i;
    ++i;
  }
  std::string expected;
  for (const char* candidate : names) {
    expected += expected.empty() ? "" : ", ";
    expected += fmt::format("`{}`", candidate);
  }
  fail_decode(fmt::format("unknown variant `{}`, expected one of {}", name, expected));
}

// A unit variant of an enumeration: the name as a string, or an object holding the name with
// null. Returns the index of the name in `names`.
inline size_t unit_variant(const Json& v, std::span<const char* const> names) {
  if (v.is_string()) return variant_index(v.get<std::string>(), names);
  if (v.is_object() && v.size() == 1) {
    auto it = v.begin();
    if (!it.value().is_null()) wrong_type(it.value(), "unit variant");
    return variant_index(it.key(), names);
  }
  wrong_type(v, "string or map with a single key");
}

inline size_t variant_index(const std::string& name, std::initializer_list<const char*> names) {
  return variant_index(name, std::span<const char* const>(names.begin(), names.size()));
}
inline size_t unit_variant(const Json& v, std::initializer_list<const char*> names) {
  return unit_variant(v, std::span<const char* const>(names.begin(), names.size()));
}

}  // namespace ulvane::api::read_support
