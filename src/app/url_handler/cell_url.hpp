#pragma once
// Cell links: ulvane://cell/<cell id>. The URL is read the way a browser reads a URL of a
// scheme it does not know: the scheme is lower-cased, the host keeps its case, the path is
// percent-encoded, a query or fragment is ignored.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/uuid.hpp"

namespace ulvane::app::url_handler {

struct ParsedUrl {
  std::string scheme;               // lower case
  std::optional<std::string> host;  // none for "scheme:path"
  std::string path;                 // percent-encoded
};

// The generic part of URL parsing; fails on what no URL can be.
base::Result<ParsedUrl> parse_url(std::string_view text);

// The cell a cell URL names, or the error text the handler reports.
base::Result<base::Uuid> parse_cell_url(std::string_view text);

}  // namespace ulvane::app::url_handler
