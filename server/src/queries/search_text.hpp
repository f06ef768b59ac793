#pragma once
// Text helpers of the searches: query tokens, the smart score and the plain-text rendering of
// Markdown cell text. Lower-casing and trimming are base's (base/unicode_text.hpp).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode_text.hpp"

namespace ulv_server::queries {

using base::to_lower_unicode;
using base::trim_unicode_whitespace;

// Splits at Unicode white space and at , . ! ? ; — drops empty parts and lower-cases the
// rest. Order and duplicates are kept.
std::vector<std::string> tokenize_query(std::string_view query);

// Score of one smart-search row. `content_lower` is the stored text lower-cased,
// `query_lower` the lower-cased query; `tokens` count only when there are two or more.
int32_t smart_score(std::string_view content_lower, std::string_view query_lower, bool is_root,
                    const std::vector<std::string_view>& tokens);

// CommonMark (no extensions) reduced to its text, white space collapsed to single blanks.
std::string plain_text_from_markdown(std::string_view markdown);

}  // namespace ulv_server::queries
