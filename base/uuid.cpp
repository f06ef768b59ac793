#include "base/uuid.hpp"

#include <uuid/uuid.h>

#include "base/unicode_text.hpp"

namespace base {
namespace {

// Digit values by character, -1 for the rest: stored ids are parsed for every row read.
constexpr std::array<std::int8_t, 256> kHexValues = [] {
  std::array<std::int8_t, 256> values{};
  for (auto& v : values) v = -1;
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<std::int8_t>(c - 'A' + 10);
  return values;
}();

int hex_value(char c) {
  return kHexValues[static_cast<unsigned char>(c)];
}

// Reads 32 hex digits; `hyphens` says whether the 8-4-4-4-12 grouping is present.
std::optional<Uuid> parse_digits(std::string_view s, bool hyphens) {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t pos = 0;
  for (int i = 0; i < 16; ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (s[pos] != '-') return std::nullopt;
      ++pos;
    }
    int hi = hex_value(s[pos]);
    int lo = hex_value(s[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return Uuid(bytes);
}

}  // namespace

Uuid Uuid::generate_v4() {
  uuid_t raw;
  uuid_generate_random(raw);
  std::array<std::uint8_t, 16> bytes{};
  for (int i = 0; i < 16; ++i) bytes[i] = raw[i];
  // libuuid falls back to a weaker source when /dev/urandom is missing, but always sets
  // the version and variant bits; set them anyway so the value is a v4 UUID by construction.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view s) {
  switch (s.size()) {
    case 32:
      return parse_digits(s, false);
    case 36:
      return parse_digits(s, true);
    case 38:
      if (s.front() != '{' || s.back() != '}') return std::nullopt;
      return parse_digits(s.substr(1, 36), true);
    case 45:
      if (!iequals_ascii(s.substr(0, 9), "urn:uuid:")) return std::nullopt;
      return parse_digits(s.substr(9), true);
    default:
      return std::nullopt;
  }
}

void Uuid::append_to(std::string& out) const {
  static constexpr char kHex[] = "0123456789abcdef";
  char buf[36];
  std::size_t pos = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) buf[pos++] = '-';
    buf[pos++] = kHex[bytes_[i] >> 4];
    buf[pos++] = kHex[bytes_[i] & 0x0F];
  }
  out.append(buf, sizeof buf);
}

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  append_to(out);
  return out;
}

bool Uuid::is_nil() const {
  for (auto b : bytes_)
    if (b != 0) return false;
  return true;
}

Result<Uuid> parse_uuid(std::string_view text) {
  if (auto id = Uuid::parse(text)) return *id;
  return fail("invalid UUID \"{}\"", text);
}

std::optional<std::string> normalize_uuid(std::string_view text) {
  if (auto id = Uuid::parse(text)) return id->to_string();
  return std::nullopt;
}

}  // namespace base
