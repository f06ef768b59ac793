/*
 * Reads and writes the small values that the record codecs share: text, UUIDs, their nullable
 * forms and lists. Nullable readers try null first and otherwise require the plain value, and the
 * matching writers emit null for an empty optional. List readers go through read_list, so a
 * failing element adds its index to the error path.
 */
#include "server/src/types/codec.hpp"

#include <algorithm>

namespace ulv_server::types {

std::string read_text(base::JsonReader& r) {
  return r.read_string();
}

std::optional<std::string> read_optional_text(base::JsonReader& r) {
  if (r.try_null()) return std::nullopt;
  return r.read_string();
}

base::Uuid read_uuid(base::JsonReader& r) {
  if (r.peek() != base::JsonReader::Kind::String) r.invalid_type("a UUID string");
  const std::string_view text = r.read_string_view();
  if (auto id = base::Uuid::parse(text)) return *id;
  // The message quotes at most 60 bytes and never splits a UTF-8 character. If a three-byte
  // character starts at byte 58, byte 60 is a continuation byte, so the cut moves back to 58.
  // Shorter text is quoted whole, and the size test keeps the loop from reading past its end.
  std::size_t cut = std::min<std::size_t>(text.size(), 60);
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  std::string shown(text.substr(0, cut));
  r.data_error(
      fmt::format("invalid UUID \"{}\": expected 32 hexadecimal digits, optionally "
                  "hyphenated, braced or prefixed with urn:uuid:",
                  shown));
}

std::optional<base::Uuid> read_optional_uuid(base::JsonReader& r) {
  if (r.try_null()) return std::nullopt;
  return read_uuid(r);
}

std::vector<std::string> read_text_list(base::JsonReader& r) {
  return read_list<std::string>(r, [&] { return r.read_string(); });
}

void encode_json(base::JsonWriter& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) w.comma();
    w.string(texts[i]);
  }
  w.end_array();
}

void decode_json(base::JsonReader& r, std::vector<std::string>& texts) {
  texts = read_text_list(r);
}

// Writes straight into the buffer, so the quotes are added here.
void write_uuid(base::JsonWriter& w, const base::Uuid& id) {
  std::string& out = w.buffer();
  out += '"';
  id.append_to(out);
  out += '"';
}

void write_optional_uuid(base::JsonWriter& w, const std::optional<base::Uuid>& id) {
  if (id) {
    write_uuid(w, *id);
  } else {
    w.null();
  }
}

void write_optional_text(base::JsonWriter& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

void write_uuid_list(base::JsonWriter& w, const std::vector<base::Uuid>& ids) {
  w.begin_array();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) w.comma();
    write_uuid(w, ids[i]);
  }
  w.end_array();
}

}  // namespace ulv_server::types
