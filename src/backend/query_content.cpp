#include "src/backend/query_content.hpp"

#include <memory>

#include <cmark.h>

#include "src/api/records.hpp"

namespace ulvane::backend {

namespace {

using api::Json;

base::Error parse_error(std::string_view message) {
  return base::fail(base::ErrorKind::invalid, "Failed to parse QueryCellContent JSON: {}", message);
}

std::optional<std::uint64_t> read_max(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_number_unsigned()) throw api::DecodeError("invalid type for max_results");
  return value.get<std::uint64_t>();
}

std::string read_string(const Json& value, const char* name) {
  if (!value.is_string()) throw api::DecodeError(std::string("invalid type for ") + name);
  return value.get<std::string>();
}

}  // namespace

base::Result<std::string> QueryCellContent::to_json_string() const {
  try {
    Json json = {{"title", title}, {"sql", sql}};
    if (max_results) json["max_results"] = *max_results;
    return json.dump();
  } catch (const std::exception& e) {
    return base::fail("Failed to serialize QueryCellContent to JSON: {}", e.what());
  }
}

base::Result<QueryCellContent> QueryCellContent::from_json(std::string_view text) {
  auto json = api::parse_json(text);
  if (!json) return parse_error(json.error());
  try {
    QueryCellContent out;
    if (json->is_array()) {
      if (json->size() < 2) {
        return parse_error(fmt::format(
            "invalid length {}, expected struct QueryCellContent with 3 elements", json->size()));
      }
      if (json->size() > 3) return parse_error("trailing elements in array");
      out.title = read_string((*json)[0], "title");
      out.sql = read_string((*json)[1], "sql");
      if (json->size() == 3) out.max_results = read_max((*json)[2]);
      return out;
    }
    if (!json->is_object()) return parse_error("expected struct QueryCellContent");
    if (!json->contains("title")) return parse_error("missing field `title`");
    if (!json->contains("sql")) return parse_error("missing field `sql`");
    out.title = read_string(json->at("title"), "title");
    out.sql = read_string(json->at("sql"), "sql");
    if (json->contains("max_results")) out.max_results = read_max(json->at("max_results"));
    return out;
  } catch (const std::exception& e) {
    return parse_error(e.what());
  }
}

std::string markdown_to_plain_text(std::string_view markdown) {
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> document(
      cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT), &cmark_node_free);
  std::string out;
  if (!document) return out;
  std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(cmark_iter_new(document.get()),
                                                               &cmark_iter_free);
  auto block_break = [&out] {
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
  };
  cmark_event_type event;
  while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
      case CMARK_NODE_HEADING:
      case CMARK_NODE_LIST:
        block_break();
        break;
      case CMARK_NODE_ITEM:
        if (event == CMARK_EVENT_EXIT && (out.empty() || out.back() != '\n')) out.push_back('\n');
        break;
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_CODE_BLOCK:
        if (const char* literal = cmark_node_get_literal(node)) out.append(literal);
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        out.push_back('\n');
        break;
      default:
        break;
    }
  }
  auto is_space = [](char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
  };
  std::size_t begin = 0, end = out.size();
  while (begin < end && is_space(out[begin])) ++begin;
  while (end > begin && is_space(out[end - 1])) --end;
  return out.substr(begin, end - begin);
}

std::string add_indent(std::string_view text, std::size_t depth) {
  if (depth == 0) return std::string(text);
  const std::string indent(4 * depth, ' ');
  std::string out;
  bool first = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r' && end < text.size()) line.remove_suffix(1);
    if (!first) out.push_back('\n');
    first = false;
    if (line.find_first_not_of(" \t\r\f\v") != std::string_view::npos) out += indent;
    out.append(line);
    pos = next;
  }
  return out;
}

}  // namespace ulvane::backend
