#pragma once
// A cell as the API carries it and as the cell store hands it out.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/src/types/properties.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "server/src/result.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"

namespace ulv_server::types {

enum class ContentType { Markdown, Text, Image };

// Content (with its ContentType), Ref, Embed or Query.
class CellType {
 public:
  enum class Kind { Content, Ref, Embed, Query };

  constexpr CellType() = default;  // markdown content, the default of the store
  static constexpr CellType content(ContentType c) { return CellType(Kind::Content, c); }
  static constexpr CellType markdown() { return content(ContentType::Markdown); }
  static constexpr CellType text() { return content(ContentType::Text); }
  static constexpr CellType image() { return content(ContentType::Image); }
  static constexpr CellType ref() { return CellType(Kind::Ref, ContentType::Markdown); }
  static constexpr CellType embed() { return CellType(Kind::Embed, ContentType::Markdown); }
  static constexpr CellType query() { return CellType(Kind::Query, ContentType::Markdown); }

  constexpr Kind kind() const { return kind_; }
  constexpr bool is_content() const { return kind_ == Kind::Content; }
  // Meaningful only for Content cells.
  constexpr ContentType content_type() const { return content_; }

  // The word of the cells table's type column: markdown, text, image, ref, embed, query.
  std::string_view db_word() const;
  static std::optional<CellType> from_db_word(std::string_view word);

  friend constexpr bool operator==(const CellType& a, const CellType& b) {
    return a.kind_ == b.kind_ && (a.kind_ != Kind::Content || a.content_ == b.content_);
  }

 private:
  constexpr CellType(Kind k, ContentType c) : kind_(k), content_(c) {}
  Kind kind_ = Kind::Content;
  ContentType content_ = ContentType::Markdown;
};

struct CellRecord {
  base::Uuid id;
  CellType type;
  std::string content;
  std::vector<std::string> tags;
  Properties properties;
  std::optional<base::Uuid> ref_id;
  std::optional<base::Uuid> parent_id;
  std::optional<base::Uuid> previous_sibling_id;
  std::optional<std::string> creator;
  std::optional<base::Timestamp> created_at;
  std::optional<base::Timestamp> updated_at;

  friend bool operator==(const CellRecord&, const CellRecord&) = default;
};

void encode_json(base::JsonWriter& w, const CellType& type);
void encode_json(base::JsonWriter& w, const CellRecord& cell);
void encode_json(base::JsonWriter& w, const std::vector<CellRecord>& cells);
void decode_json(base::JsonReader& r, CellType& type);
void decode_json(base::JsonReader& r, CellRecord& cell);
void decode_json(base::JsonReader& r, std::vector<CellRecord>& cells);

// Writes the member `tags` (with its leading comma unless `first`) and the array of strings.
void encode_tags(base::JsonWriter& w, const std::vector<std::string>& tags, bool first = false);
// null, or the timestamp text with the +00:00 offset in double quotes.
void serialize_optional_timestamp(base::JsonWriter& w, const std::optional<base::Timestamp>& t);
// null or a string; a string that fits none of the accepted forms gives no value.
std::optional<base::Timestamp> deserialize_optional_timestamp(base::JsonReader& r);

}  // namespace ulv_server::types
