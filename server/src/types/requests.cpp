/*
 * Reads and writes the JSON bodies of requests, and decides how a body that cannot be used is
 * answered. Each decoder clears its target and then lets read_record call back with the position
 * of a field in the spec table, where the flag true marks a required field. The encoders write the
 * same keys and omit unset optional members, passing one flag along so that the first key written
 * is known. The last part is independent of the records: it checks the content type and maps body
 * failures to a message and an HTTP status.
 */
#include "server/src/types/requests.hpp"

#include <array>

#include <fmt/format.h>

#include "base/unicode_text.hpp"
#include "server/src/types/batch.hpp"
#include "server/src/types/codec.hpp"

namespace ulv_server::types {
namespace {

// An unset id writes nothing and leaves first untouched, so the next member can still be the first
// key. For a move with only previous_sibling_id set, the call for parent_id returns early and the
// second call still sees true.
void write_opt_uuid_member(base::JsonWriter& w, std::string_view key,
                           const std::optional<base::Uuid>& id, bool& first) {
  if (!id) return;
  w.key(key, first);
  first = false;
  write_uuid(w, *id);
}

// Writes the key even for empty text. Callers with an optional text must test it themselves, as is
// done for creator.
void write_text_member(base::JsonWriter& w, std::string_view key, std::string_view text,
                       bool& first) {
  w.key(key, first);
  first = false;
  w.string(text);
}

// Strips spaces and tabs only, not line breaks. The result is a view into the caller's text and is
// empty when there was nothing but blanks.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Accepts the characters of a media type name. A slash is not among them, so "application/json/x"
// fails on its subtype "json/x", and an inner blank fails too.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// ---- records ----

void decode_json(base::JsonReader& r, CreateCellRequest& out) {
  // The order of this table fixes the case numbers below: content is 0, parent_id 1,
  // previous_sibling_id 2 and creator falls to the default. Change both together.
  static constexpr std::array<FieldSpec, 4> kFields = {{{"content", true},
                                                        {"parent_id", false},
                                                        {"previous_sibling_id", false},
                                                        {"creator", false}}};
  // A reused object would otherwise keep an old parent or creator when the new body does not name
  // one.
  out = {};
  read_record(r, "struct CreateCellRequest", kFields, 1, [&](std::size_t i) {
    switch (i) {
      case 0:
        out.content = r.read_string();
        break;
      case 1:
        out.parent_id = read_optional_uuid(r);
        break;
      case 2:
        out.previous_sibling_id = read_optional_uuid(r);
        break;
      default:
        out.creator = read_optional_text(r);
        break;
    }
  });
}

void encode_json(base::JsonWriter& w, const CreateCellRequest& in) {
  bool first = true;
  w.begin_object();
  write_text_member(w, "content", in.content, first);
  write_opt_uuid_member(w, "parent_id", in.parent_id, first);
  write_opt_uuid_member(w, "previous_sibling_id", in.previous_sibling_id, first);
  // Leaves the key out when there is no creator, while an empty but present creator is still
  // written.
  if (in.creator) write_text_member(w, "creator", *in.creator, first);
  w.end_object();
}

void decode_json(base::JsonReader& r, CreateFolderRequest& out) {
  static constexpr std::array<FieldSpec, 2> kFields = {{{"name", true}, {"parent_id", false}}};
  out = {};
  read_record(r, "struct CreateFolderRequest", kFields, 2, [&](std::size_t i) {
    if (i == 0) {
      out.name = r.read_string();
    } else {
      out.parent_id = read_optional_uuid(r);
    }
  });
}

void encode_json(base::JsonWriter& w, const CreateFolderRequest& in) {
  bool first = true;
  w.begin_object();
  write_text_member(w, "name", in.name, first);
  write_opt_uuid_member(w, "parent_id", in.parent_id, first);
  w.end_object();
}

namespace {
// Records with one required text field.
void read_single_text(base::JsonReader& r, std::string_view record, std::string_view field,
                      std::string& out) {
  // Built on each call because the field name is an argument, unlike the constant tables of the
  // other decoders. The callback ignores the index, as there is only one field.
  const std::array<FieldSpec, 1> fields = {{{field, true}}};
  out.clear();
  read_record(r, record, fields, 1, [&](std::size_t) { out = r.read_string(); });
}

void write_single_text(base::JsonWriter& w, std::string_view field, std::string_view text) {
  bool first = true;
  w.begin_object();
  write_text_member(w, field, text, first);
  w.end_object();
}
}  // namespace

void decode_json(base::JsonReader& r, RenamePageRequest& out) {
  read_single_text(r, "struct RenamePageRequest", "title", out.title);
}
void encode_json(base::JsonWriter& w, const RenamePageRequest& in) {
  write_single_text(w, "title", in.title);
}

void decode_json(base::JsonReader& r, ExecuteQueryRequest& out) {
  read_single_text(r, "struct ExecuteQueryRequest", "sql", out.sql);
}
void encode_json(base::JsonWriter& w, const ExecuteQueryRequest& in) {
  write_single_text(w, "sql", in.sql);
}

void decode_json(base::JsonReader& r, UpdateCellRequest& out) {
  read_single_text(r, "struct UpdateCellRequest", "content", out.content);
}
void encode_json(base::JsonWriter& w, const UpdateCellRequest& in) {
  write_single_text(w, "content", in.content);
}

// Neither field is required, so "{}" is a valid body and leaves both ids unset.
void decode_json(base::JsonReader& r, MoveCellRequest& out) {
  static constexpr std::array<FieldSpec, 2> kFields = {
      {{"parent_id", false}, {"previous_sibling_id", false}}};
  out = {};
  read_record(r, "struct MoveCellRequest", kFields, 0, [&](std::size_t i) {
    if (i == 0) {
      out.parent_id = read_optional_uuid(r);
    } else {
      out.previous_sibling_id = read_optional_uuid(r);
    }
  });
}

void encode_json(base::JsonWriter& w, const MoveCellRequest& in) {
  bool first = true;
  w.begin_object();
  write_opt_uuid_member(w, "parent_id", in.parent_id, first);
  write_opt_uuid_member(w, "previous_sibling_id", in.previous_sibling_id, first);
  w.end_object();
}

void decode_json(base::JsonReader& r, AppDataRequest& out) {
  static constexpr std::array<FieldSpec, 1> kFields = {{{"value", true}}};
  out = {};
  read_record(r, "struct AppDataRequest", kFields, 1, [&](std::size_t) {
    r.keep_big_integers(true);  // stored and answered with their own digits
    out.value = r.read_value();
    // The setting belongs to the reader and not to the one call, so it is switched back after the
    // value has been read.
    r.keep_big_integers(false);
  });
}

void encode_json(base::JsonWriter& w, const AppDataRequest& in) {
  w.begin_object();
  w.key("value", true);
  w.value(in.value);
  w.end_object();
}

void decode_json(base::JsonReader& r, SaveCellsRequest& out) {
  static constexpr std::array<FieldSpec, 1> kFields = {{{"cells", true}}};
  out = {};
  // cells has its own decode_json overload, which reads the whole value from the same reader.
  read_record(r, "struct SaveCellsRequest", kFields, 1,
              [&](std::size_t) { decode_json(r, out.cells); });
}

void encode_json(base::JsonWriter& w, const SaveCellsRequest& in) {
  w.begin_object();
  w.key("cells", true);
  encode_json(w, in.cells);
  w.end_object();
}

void decode_json(base::JsonReader& r, CreatePageRequest& out) {
  static constexpr std::array<FieldSpec, 2> kFields = {{{"title", true}, {"folder_id", false}}};
  out = {};
  read_record(r, "struct CreatePageRequest", kFields, 2, [&](std::size_t i) {
    if (i == 0) {
      out.title = r.read_string();
    } else {
      out.folder_id = read_optional_uuid(r);
    }
  });
}

void encode_json(base::JsonWriter& w, const CreatePageRequest& in) {
  bool first = true;
  w.begin_object();
  write_text_member(w, "title", in.title, first);
  write_opt_uuid_member(w, "folder_id", in.folder_id, first);
  w.end_object();
}

void decode_json(base::JsonReader& r, MovePageRequest& out) {
  static constexpr std::array<FieldSpec, 1> kFields = {{{"folder_id", false}}};
  out = {};
  read_record(r, "struct MovePageRequest", kFields, 1,
              [&](std::size_t) { out.folder_id = read_optional_uuid(r); });
}

// With no folder set this writes "{}", which the decoder takes back as an unset folder_id because
// the field is not required.
void encode_json(base::JsonWriter& w, const MovePageRequest& in) {
  bool first = true;
  w.begin_object();
  write_opt_uuid_member(w, "folder_id", in.folder_id, first);
  w.end_object();
}

void decode_json(base::JsonReader& r, AddPageRootRequest& out) {
  static constexpr std::array<FieldSpec, 1> kFields = {{{"root_cell_id", true}}};
  out = {};
  // Uses read_uuid and not the optional form, since root_cell_id is required and has no unset
  // state.
  read_record(r, "struct AddPageRootRequest", kFields, 1,
              [&](std::size_t) { out.root_cell_id = read_uuid(r); });
}

void encode_json(base::JsonWriter& w, const AddPageRootRequest& in) {
  w.begin_object();
  w.key("root_cell_id", true);
  write_uuid(w, in.root_cell_id);
  w.end_object();
}

void decode_json(base::JsonReader& r, UpdateCellPropertiesRequest& out) {
  static constexpr std::array<FieldSpec, 2> kFields = {{{"tags", false}, {"properties", false}}};
  out = {};
  read_record(r, "struct UpdateCellPropertiesRequest", kFields, 0, [&](std::size_t i) {
    if (i == 0) {
      // null does the same as leaving the key out. A list, even an empty one, makes tags present,
      // so the two cases can be told apart afterwards.
      if (r.try_null()) {
        out.tags.reset();
      } else {
        out.tags = read_text_list(r);
      }
    } else {
      if (r.try_null()) {
        out.properties.reset();
      } else {
        // Filled as a local and moved in at the end, so properties becomes present only once the
        // nested object has been read. An empty object still makes it present.
        Properties p;
        decode_json(r, p);
        out.properties = std::move(p);
      }
    }
  });
}

void encode_json(base::JsonWriter& w, const UpdateCellPropertiesRequest& in) {
  bool first = true;
  w.begin_object();
  if (in.tags) {
    // No key is written here, unlike for properties below, so encode_tags has to write its own;
    // that is why it receives the flag.
    encode_tags(w, *in.tags, first);
    first = false;
  }
  if (in.properties) {
    // This is the last member, so the flag need not be updated after it.
    w.key("properties", first);
    encode_json(w, *in.properties);
  }
  w.end_object();
}

// ---- body decoding ----

unsigned BodyError::status() const {
  // Syntax and Data differ on purpose: text that is not JSON gives 400, while JSON that does not
  // fit the target type gives 422. The switch has no default, which lets a compiler warn about a
  // kind that was added but not handled.
  switch (kind) {
    case BodyErrorKind::MissingJsonContentType:
      return 415;
    case BodyErrorKind::PayloadTooLarge:
      return 413;
    case BodyErrorKind::BodyUnreadable:
      return 400;
    case BodyErrorKind::Syntax:
      return 400;
    case BodyErrorKind::Data:
      return 422;
  }
  // Reached only if kind holds a value outside the listed ones.
  return 400;
}

BodyError missing_json_content_type() {
  return {BodyErrorKind::MissingJsonContentType,
          "Expected request with `Content-Type: application/json`"};
}

BodyError payload_too_large() {
  return {BodyErrorKind::PayloadTooLarge,
          "Failed to buffer the request body: length limit exceeded"};
}

BodyError body_unreadable(std::string_view reason) {
  return {BodyErrorKind::BodyUnreadable,
          fmt::format("Failed to buffer the request body: {}", reason)};
}

BodyError classify(const base::JsonError& e) {
  // Only the Data kind is singled out; whatever else the reader reports is answered as a syntax
  // error.
  if (e.kind() == base::JsonErrorKind::Data) {
    return {
        BodyErrorKind::Data,
        fmt::format("Failed to deserialize the JSON body into the target type: {}", e.describe())};
  }
  return {BodyErrorKind::Syntax,
          fmt::format("Failed to parse the request body as JSON: {}", e.describe())};
}

// Accepts "application/json" and subtypes ending in "+json", ignoring case.
// "application/problem+json; charset=utf-8" passes, while "text/json" and a missing header do not.
bool is_json_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  std::string_view essence = *content_type;
  // Parameters are cut off unread, and this comes before trimming so that the blank in
  // "application/json ; charset=utf-8" is removed as well.
  if (const auto semi = essence.find(';'); semi != std::string_view::npos) {
    essence = essence.substr(0, semi);
  }
  essence = trim_ows(essence);
  const auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = essence.substr(0, slash);
  const std::string_view subtype = essence.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype) || !base::iequals_ascii(type, "application"))
    return false;
  if (base::iequals_ascii(subtype, "json")) return true;
  // Searches from the end because only the last suffix counts: "a+b+json" is accepted and
  // "json+xml" is not. A plus at position 0 means there is no name before the suffix, so
  // "application/+json" is refused.
  const auto plus = subtype.rfind('+');
  return plus != std::string_view::npos && plus > 0 &&
         base::iequals_ascii(subtype.substr(plus + 1), "json");
}

}  // namespace ulv_server::types
