/*
 * Turns a selected row of the cells table into a CellRecord and a tag list back into its column
 * text. row_to_cell_record reads the columns by position, fails on a read error or a bad id, and
 * passes the type, tags and times through lenient helpers. Those fall back to Markdown, no tags or
 * no time, so one odd value does not make the whole cell unreadable.
 */
#include "server/src/queries/cell_row.hpp"

#include <string>

#include "server/src/queries/common.hpp"
#include "base/json_reader.hpp"

namespace ulv_server::queries {

types::CellType cell_type_from_db(std::string_view word) {
  return types::CellType::from_db_word(word).value_or(types::CellType::markdown());
}

std::optional<base::Timestamp> parse_db_timestamp(std::string_view text) {
  if (auto t = base::parse_cell_time(text)) return t;
  // RFC 3339 also allows a blank between date and time ("2024-05-01 02:20:30Z").
  if (text.size() > 10 && text[10] == ' ') {
    // The date "2024-05-01" fills indexes 0 to 9, so index 10 is the separator; the size check
    // above keeps that read in bounds.
    std::string with_t(text);
    with_t[10] = 'T';
    return base::parse_rfc3339(with_t);
  }
  return std::nullopt;
}

namespace {

// All or nothing: text that is not a JSON array, or an array such as ["a", 1] with one element
// that is no string, gives an empty list rather than the tags that did parse.
std::vector<std::string> tags_from_db(std::string_view text) {
  auto parsed = base::parse_json(text);
  if (!parsed.ok() || !parsed->is_array()) return {};
  std::vector<std::string> tags;
  tags.reserve(parsed->size());
  for (const auto& tag : *parsed) {
    if (!tag.is_string()) return {};
    tags.push_back(tag.get<std::string>());
  }
  return tags;
}

}  // namespace

std::string tags_to_db_json(const std::vector<std::string>& tags) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& tag : tags) array.push_back(tag);
  // The -1 keeps the JSON on one line and false leaves non-ASCII characters as UTF-8. With the
  // replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw.
  return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The offsets follow the order of kCellColumns, so a change there must be made here too. With
// first = 2, the id is read from column 2 and updated_at from column 12.
Result<types::CellRecord> row_to_cell_record(const db::Statement& row, int first) {
  auto id_text = row.text(first + 0);
  ULV_TRY(id_text);
  auto type = row.text(first + 1);
  ULV_TRY(type);
  auto content = row.text(first + 2);
  ULV_TRY(content);
  auto tags = row.text(first + 3);
  ULV_TRY(tags);
  auto properties = row.text(first + 4);
  ULV_TRY(properties);
  auto creator = row.optional_text(first + 8);
  ULV_TRY(creator);
  auto created_at = row.optional_text(first + 9);
  ULV_TRY(created_at);
  auto updated_at = row.optional_text(first + 10);
  ULV_TRY(updated_at);

  auto id = base::parse_uuid(*id_text);
  if (!id.ok()) return fail("Invalid UUID '{}': {}", *id_text, id.error());

  types::CellRecord cell;
  cell.id = *id;
  cell.type = cell_type_from_db(*type);
  cell.content = std::move(*content);
  cell.tags = tags_from_db(*tags);
  // Text that does not parse gives empty properties; it stays in the column until rewritten.
  auto props = types::Properties::from_db_json(*properties);
  if (props.ok()) cell.properties = std::move(*props);
  cell.ref_id = optional_id_column(row, first + 5);
  cell.parent_id = optional_id_column(row, first + 6);
  cell.previous_sibling_id = optional_id_column(row, first + 7);
  cell.creator = std::move(*creator);
  if (*created_at) cell.created_at = parse_db_timestamp(**created_at);
  if (*updated_at) cell.updated_at = parse_db_timestamp(**updated_at);
  return cell;
}

}  // namespace ulv_server::queries
