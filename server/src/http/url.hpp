#pragma once
// Pieces of a request target: path and query split, percent-decoding of path segments.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ulv_server::http {

struct Target {
  std::string_view path;   // "/" when the target has an empty path
  std::string_view query;  // text after the first "?", empty without one
};

Target split_target(std::string_view target);

// Splits "/a/b/c" into {"a","b","c"} without decoding; "/" gives one empty segment.
std::vector<std::string_view> split_path(std::string_view path);

// Decodes %XX escapes (no "+" rule: that belongs to query strings). Nothing when an escape is
// malformed or the result is not valid UTF-8.
std::optional<std::string> percent_decode_segment(std::string_view raw);

bool is_valid_utf8(std::string_view text);

}  // namespace ulv_server::http
