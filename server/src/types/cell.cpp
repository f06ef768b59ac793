/*
 * Converts cells between CellRecord and JSON, and cell types between CellType and the words of the
 * database column. A record is written in one form, an object with all its members, but read as
 * either an object or an array through read_record, which passes the decoder a field number from
 * the table below. The record codec hands the type to the CellType codec, which in turn reads a
 * nested content kind for Content cells. The list versions reserve storage from an estimate and
 * then process one record at a time.
 */
#include "server/src/types/cell.hpp"

#include <array>

#include "server/src/types/codec.hpp"

namespace ulv_server::types {
namespace {

constexpr std::string_view kCellTypeWords = "one of `Content`, `Ref`, `Embed`, `Query`";
constexpr std::string_view kContentTypeWords = "one of `Markdown`, `Text`, `Image`";

// Takes "Text" as well as {"Text":null}. Both forms reduce to one word, and the object form is
// checked for its null and closing brace afterwards.
ContentType read_content_type(base::JsonReader& r) {
  const auto kind = r.peek();
  std::string_view word;
  bool object_form = false;
  if (kind == base::JsonReader::Kind::String) {
    word = r.read_string_view();
  } else if (kind == base::JsonReader::Kind::Object) {
    // {"Markdown":null}: a unit variant written as a map
    r.begin_object();
    // False here means an empty object, which names no variant.
    if (!r.next_key(word)) r.invalid_type("enum ContentType");
    object_form = true;
  } else {
    r.invalid_type("enum ContentType");
  }
  ContentType out;
  if (word == "Markdown") {
    out = ContentType::Markdown;
  } else if (word == "Text") {
    out = ContentType::Text;
  } else if (word == "Image") {
    out = ContentType::Image;
  } else {
    r.unknown_variant(word, kContentTypeWords);
  }
  if (object_form) {
    if (!r.try_null()) r.invalid_type("unit variant");
    std::string_view extra;
    // This call is also what takes the closing brace, so it is needed even when the object is well
    // formed.
    if (r.next_key(extra)) r.data_error("expected enum ContentType with a single key");
  }
  return out;
}

// A field's position is its number in the decoder's switch and its place in the array form, so
// entries cannot be reordered alone. The flags matter to the object form only.
constexpr std::array<FieldSpec, 11> kCellFields = {{
    {"id", true},
    {"type", true},
    {"content", true},
    {"tags", true},
    {"properties", true},
    {"ref_id", false},
    {"parent_id", false},
    {"previous_sibling_id", false},
    {"creator", false},
    {"created_at", false},
    {"updated_at", false},
}};

}  // namespace

std::string_view CellType::db_word() const {
  switch (kind_) {
    case Kind::Content:
      switch (content_) {
        case ContentType::Markdown:
          return "markdown";
        case ContentType::Text:
          return "text";
        case ContentType::Image:
          return "image";
      }
      break;
    case Kind::Ref:
      return "ref";
    case Kind::Embed:
      return "embed";
    case Kind::Query:
      return "query";
  }
  // Every declared kind has returned by now; this line only gives a result for values outside the
  // enums.
  return "markdown";
}

// The inverse of db_word. Matching is exact, so "Markdown" with a capital gives no value; the
// caller has to deal with nullopt.
std::optional<CellType> CellType::from_db_word(std::string_view word) {
  if (word == "markdown") return markdown();
  if (word == "text") return text();
  if (word == "image") return image();
  if (word == "ref") return ref();
  if (word == "embed") return embed();
  if (word == "query") return query();
  return std::nullopt;
}

// Only Content carries a second word, so it becomes an object such as {"Content":"Text"}, while
// the others are bare strings such as "Ref". decode_json reads back both shapes.
void encode_json(base::JsonWriter& w, const CellType& type) {
  switch (type.kind()) {
    case CellType::Kind::Content:
      switch (type.content_type()) {
        case ContentType::Markdown:
          w.raw(R"({"Content":"Markdown"})");
          return;
        case ContentType::Text:
          w.raw(R"({"Content":"Text"})");
          return;
        case ContentType::Image:
          w.raw(R"({"Content":"Image"})");
          return;
      }
      return;
    case CellType::Kind::Ref:
      w.raw(R"("Ref")");
      return;
    case CellType::Kind::Embed:
      w.raw(R"("Embed")");
      return;
    case CellType::Kind::Query:
      w.raw(R"("Query")");
      return;
  }
}

void decode_json(base::JsonReader& r, CellType& type) {
  const auto kind = r.peek();
  // The kinds without a payload, shared by the string form "Ref" and the object form {"Ref":null}.
  auto unit_variant = [&](std::string_view word) -> std::optional<CellType> {
    if (word == "Ref") return CellType::ref();
    if (word == "Embed") return CellType::embed();
    if (word == "Query") return CellType::query();
    return std::nullopt;
  };
  if (kind == base::JsonReader::Kind::String) {
    const std::string_view word = r.read_string_view();
    if (auto t = unit_variant(word)) {
      type = *t;
      return;
    }
    if (word == "Content") r.invalid_type("newtype variant");  // needs its content kind
    r.unknown_variant(word, kCellTypeWords);
  }
  if (kind != base::JsonReader::Kind::Object) r.invalid_type("enum CellType");
  r.begin_object();
  std::string_view word;
  if (!r.next_key(word)) r.invalid_type("enum CellType");
  if (word == "Content") {
    try {
      type = CellType::content(read_content_type(r));
    } catch (base::JsonError& e) {
      e.push_field("Content");
      throw;
    }
  } else if (auto t = unit_variant(word)) {
    type = *t;
    // A kind without a payload may carry nothing but null, so {"Ref":1} is rejected.
    if (!r.try_null()) r.invalid_type("unit variant");
  } else {
    r.unknown_variant(word, kCellTypeWords);
  }
  std::string_view extra;
  // Asking for another key finishes the object; if there is one, the type is ambiguous.
  if (r.next_key(extra)) r.data_error("expected enum CellType with a single key");
}

void encode_tags(base::JsonWriter& w, const std::vector<std::string>& tags, bool first) {
  w.key("tags", first);
  w.begin_array();
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i) w.comma();
    w.string(tags[i]);
  }
  w.end_array();
}

void serialize_optional_timestamp(base::JsonWriter& w, const std::optional<base::Timestamp>& t) {
  if (!t) {
    w.null();
    return;
  }
  // append_timestamp adds the bare text to the buffer, so the quotes are put around it here.
  std::string& out = w.buffer();
  out += '"';
  base::append_timestamp(out, *t, base::UtcSuffix::Offset);
  out += '"';
}

std::optional<base::Timestamp> deserialize_optional_timestamp(base::JsonReader& r) {
  if (r.try_null()) return std::nullopt;
  return base::parse_cell_time(r.read_string_view());
}

// Absent optional members are written as null, not left out as in batch steps. The first literal
// contains the opening brace and the quote before the id, which is why there is no begin_object
// call to match end_object.
void encode_json(base::JsonWriter& w, const CellRecord& c) {
  std::string& out = w.buffer();
  out += R"({"id":")";
  c.id.append_to(out);
  out += R"(","type":)";
  encode_json(w, c.type);
  // Member names as literal text: nothing in them to escape.
  out += R"(,"content":)";
  w.string(c.content);
  // Supplies its own leading comma and key, unlike the members around it.
  encode_tags(w, c.tags);
  out += R"(,"properties":)";
  encode_json(w, c.properties);
  out += R"(,"ref_id":)";
  write_optional_uuid(w, c.ref_id);
  out += R"(,"parent_id":)";
  write_optional_uuid(w, c.parent_id);
  out += R"(,"previous_sibling_id":)";
  write_optional_uuid(w, c.previous_sibling_id);
  out += R"(,"creator":)";
  write_optional_text(w, c.creator);
  out += R"(,"created_at":)";
  serialize_optional_timestamp(w, c.created_at);
  out += R"(,"updated_at":)";
  serialize_optional_timestamp(w, c.updated_at);
  w.end_object();
}

void encode_json(base::JsonWriter& w, const std::vector<CellRecord>& cells) {
  // One allocation for the whole list rather than a copy at every doubling: about 400 bytes
  // of members around each content.
  std::size_t size = w.buffer().size() + 2;
  // The extra eighth leaves room for escapes: 800 bytes of content count as 400 + 800 + 100 =
  // 1300. A low estimate costs only another allocation.
  for (const auto& c : cells) size += 400 + c.content.size() + c.content.size() / 8;
  w.buffer().reserve(size);
  w.begin_array();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) w.comma();
    encode_json(w, cells[i]);
  }
  w.end_array();
}

void decode_json(base::JsonReader& r, CellRecord& c) {
  c = CellRecord{};
  // In the array form the first 8 values, up to previous_sibling_id, must be given; creator and
  // the two times may be cut off the end. In the object form the same three, ref_id and both links
  // may be missing, and keep the empty values set above.
  read_record(r, "struct CellRecord", kCellFields, 8, [&](std::size_t i) {
    switch (i) {
      case 0:
        c.id = read_uuid(r);
        break;
      case 1:
        decode_json(r, c.type);
        break;
      case 2:
        c.content = r.read_string();
        break;
      case 3:
        c.tags = read_text_list(r);
        break;
      case 4:
        decode_json(r, c.properties);
        break;
      case 5:
        c.ref_id = read_optional_uuid(r);
        break;
      case 6:
        c.parent_id = read_optional_uuid(r);
        break;
      case 7:
        c.previous_sibling_id = read_optional_uuid(r);
        break;
      case 8:
        c.creator = read_optional_text(r);
        break;
      case 9:
        c.created_at = deserialize_optional_timestamp(r);
        break;
      case 10:
        c.updated_at = deserialize_optional_timestamp(r);
        break;
    }
  });
}

// On an error `cells` is left with the records read so far, including the failing one.
void decode_json(base::JsonReader& r, std::vector<CellRecord>& cells) {
  // Each record is read in place: a record is large enough for its moves to show. The
  // capacity starts from the text's size (a record rarely takes less than 400 bytes of it)
  // rather than growing through every doubling.
  cells.clear();
  // With 40,000 bytes of text left this reserves 100 records. It is a hint, not a limit.
  cells.reserve((r.text().size() - r.position()) / 400);
  r.begin_array();
  while (r.next_element()) {
    try {
      decode_json(r, cells.emplace_back());
    } catch (base::JsonError& e) {
      // The failing record is already in the list, hence the minus one; read_list appends after
      // reading and uses the plain size.
      e.push_index(cells.size() - 1);
      throw;
    }
  }
}

}  // namespace ulv_server::types
