#pragma once
// Cell, page, folder and blob identifiers: random version-4 UUIDs, always written as
// 36-character lower-case hyphenated text and compared as values.

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace base {

class Uuid {
 public:
  Uuid() = default;  // the nil UUID
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  static Uuid generate_v4();

  // Accepts the hyphenated form, 32 bare digits, the hyphenated form in braces and the
  // "urn:uuid:" form, hexadecimal digits in either case.
  static std::optional<Uuid> parse(std::string_view text);

  std::string to_string() const;  // 36 characters, lower case
  void append_to(std::string& out) const;

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  bool is_nil() const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

// Same as Uuid::parse, with an error text that quotes the input.
Result<Uuid> parse_uuid(std::string_view text);

// Text in any accepted form turned into the canonical lower-case hyphenated text.
std::optional<std::string> normalize_uuid(std::string_view text);

}  // namespace base

// Two 8-byte loads, mixed so that ids differing in a few bytes anywhere (sequential or
// hand-made ones, not only random ones) still fall into different buckets.
template <>
struct std::hash<base::Uuid> {
  std::size_t operator()(const base::Uuid& id) const noexcept {
    std::uint64_t a, b;
    std::memcpy(&a, id.bytes().data(), 8);
    std::memcpy(&b, id.bytes().data() + 8, 8);
    std::uint64_t h = a ^ (b * 0x9E3779B97F4A7C15ull);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
  }
};
