#pragma once
// A literal, case-insensitive text search: ASCII queries compare ASCII letters without regard
// to case and every other byte exactly; other queries match with Unicode case folding.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace ulvane::ui::search_bar {

class TextSearchQuery {
 public:
  // Line endings of the query become line feeds. Fails for a query ICU cannot compile.
  static base::Result<TextSearchQuery> build(std::string_view text);
  ~TextSearchQuery();
  TextSearchQuery(TextSearchQuery&&) noexcept;
  TextSearchQuery& operator=(TextSearchQuery&&) noexcept;

  // Non-overlapping byte ranges of the matches, left to right.
  std::vector<std::pair<std::size_t, std::size_t>> find_all(std::string_view text) const;

 private:
  struct Pattern;
  TextSearchQuery() = default;
  std::string needle_;                // the ASCII query, lower-cased
  std::unique_ptr<Pattern> pattern_;  // the compiled pattern of any other query
};

}  // namespace ulvane::ui::search_bar
