#pragma once
// Options that four GET routes take from the query string: search, the filtered cell list,
// recent cells/tasks, and the routes that answer in JSON or plain text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/src/result.hpp"

namespace ulv_server::types {

enum class OutputFormat { Json, Text };

struct SearchQuery {
  std::string q;
  std::string search_type = "smart";
  std::uint64_t limit = 50;
  std::uint64_t offset = 0;
  bool breadcrumb = false;
  bool deleted = false;
};

struct ListCellsQuery {
  std::string q;
  OutputFormat format = OutputFormat::Json;
  std::uint64_t limit = 50;
  std::uint64_t offset = 0;
};

struct RecentQuery {
  std::optional<std::uint64_t> limit;  // the handler picks 50 (recent cells) or 100 (tasks)
  bool breadcrumb = false;
  std::optional<std::string> since;
  std::optional<std::string> until;
};

// A page of the top-level cells; the handler checks the limit's range and the id.
struct RootCellsPageQuery {
  std::uint64_t offset = 0;
  std::uint64_t limit = 100;
  std::optional<std::string> after;
};

struct FormatQuery {
  OutputFormat format = OutputFormat::Json;
};

// A refused query string is answered with this status and the error text of the Result,
// which already starts with "Failed to deserialize query string: ".
inline constexpr unsigned kQueryRejectionStatus = 400;
inline constexpr std::string_view kQueryRejectionPrefix = "Failed to deserialize query string: ";

// Each takes the request target ("/api/v1/search?q=a"); the query text is what follows its
// first "?", and is empty when there is none.
Result<SearchQuery> parse_search_query(std::string_view target);
Result<ListCellsQuery> parse_list_cells_query(std::string_view target);
Result<RecentQuery> parse_recent_query(std::string_view target);
Result<FormatQuery> parse_format_query(std::string_view target);
Result<RootCellsPageQuery> parse_root_cells_page_query(std::string_view target);

// application/x-www-form-urlencoded decoding: "+" is a space, "%XY" a byte, and bytes that
// are not valid UTF-8 become U+FFFD.
std::string form_urldecode(std::string_view text);

}  // namespace ulv_server::types
