/*
 * Matches typed text against completion items, ranks and scrolls the matches, and writes the
 * chosen item into the editor. set_query rebuilds entries_ from the response, where each entry
 * points back to its item by index; selection and scrolling then work on entries_ alone. confirm
 * reads the entry's item, lets the provider complete it and applies all the edits as one
 * transaction.
 */
#include "kit/editor/completion.hpp"

#include <algorithm>
#include <cctype>

namespace kit::editor {

namespace {

// Goes through unsigned char because tolower is undefined for negative values, which bytes above
// 0x7F can be.
char fold(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool word_start(std::string_view s, size_t i) {
  if (i == 0) return true;
  auto p = static_cast<unsigned char>(s[i - 1]), c = static_cast<unsigned char>(s[i]);
  if (p < 0x80 && !std::isalnum(p)) return true;                      // after a separator
  return p < 0x80 && std::islower(p) && c < 0x80 && std::isupper(c);  // camelCase hump
}

// Length of the UTF-8 sequence starting with byte `c`.
size_t seq_len(unsigned char c) {
  return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

}  // namespace

// Walks both strings forward once: each query character takes its first match after the previous
// one, with no search for a better alignment. For fb in foo_bar, f scores 1 + 8 + 1 = 10, b after
// the underscore another 10, and nothing is taken off, so 20. An empty query matches with no
// positions.
std::optional<FuzzyMatch> fuzzy_match(std::string_view query, std::string_view candidate) {
  FuzzyMatch m;
  size_t ci = 0;
  for (size_t qi = 0; qi < query.size();) {
    size_t qn = std::min(seq_len(static_cast<unsigned char>(query[qi])), query.size() - qi);
    std::string_view q = query.substr(qi, qn);
    bool found = false;
    while (ci < candidate.size()) {
      size_t cn =
          std::min(seq_len(static_cast<unsigned char>(candidate[ci])), candidate.size() - ci);
      std::string_view c = candidate.substr(ci, cn);
      bool same = qn == 1 && cn == 1 ? fold(q[0]) == fold(c[0]) : q == c;
      if (same) {
        int s = 1;
        if (!m.positions.empty()) {
          size_t prev = m.positions.back();
          size_t prev_len = seq_len(static_cast<unsigned char>(candidate[prev]));
          if (prev + prev_len == ci) s += 5;  // a run
        }
        if (word_start(candidate, ci)) s += 8;
        if (cn == 1 && q[0] == c[0]) s += 1;  // same case
        m.score += s;
        m.positions.push_back(ci);
        ci += cn;
        found = true;
        break;
      }
      ci += cn;
    }
    if (!found) return std::nullopt;
    qi += qn;
  }
  if (!m.positions.empty()) m.score -= static_cast<int>(std::min<size_t>(m.positions[0], 10));
  m.score -= static_cast<int>(std::min<size_t>(candidate.size() / 8, 5));  // shorter wins ties
  return m;
}

// Raises the minimum to 1 and the maximum to at least the minimum, because std::clamp in
// visible_count needs ordered bounds and scroll_to_selection a row to show.
CompletionMenu::CompletionMenu(CompletionResponse response, bool sort, bool filter,
                               size_t min_visible, size_t max_visible)
    : response_(std::move(response)),
      sort_(sort),
      filter_(filter),
      min_visible_(std::max<size_t>(1, min_visible)),
      max_visible_(std::max(min_visible_, max_visible)) {
  set_query("");
}

void CompletionMenu::set_query(std::string_view query) {
  query_ = query;
  entries_.clear();
  for (size_t i = 0; i < response_.items.size(); ++i) {
    const auto& it = response_.items[i];
    std::string_view target = it.filter_text.empty() ? it.label : it.filter_text;
    // Without filtering each item is kept with score 0, so the stable sort leaves them in the
    // provider's order.
    auto m = filter_ ? fuzzy_match(query, target) : std::optional<FuzzyMatch>(FuzzyMatch{});
    if (m) entries_.push_back({i, std::move(*m)});
  }
  if (sort_ && !query.empty()) {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.match.score > b.match.score; });
  }
  selected_ = 0;
  scroll_top_ = 0;
}

std::optional<size_t> CompletionMenu::selected() const {
  if (entries_.empty()) return std::nullopt;
  return selected_;
}

const CompletionItem* CompletionMenu::selected_item() const {
  if (entries_.empty()) return nullptr;
  return &response_.items[entries_[selected_].item];
}

void CompletionMenu::select_next() {
  if (entries_.empty()) return;
  selected_ = (selected_ + 1) % entries_.size();
  scroll_to_selection();
}

void CompletionMenu::select_previous() {
  if (entries_.empty()) return;
  // Adds the size first, as the index is unsigned: from 0 of 5 entries, (0 + 5 - 1) % 5 = 4.
  selected_ = (selected_ + entries_.size() - 1) % entries_.size();
  scroll_to_selection();
}

size_t CompletionMenu::visible_count() const {
  return std::clamp(entries_.size(), min_visible_, max_visible_);
}

void CompletionMenu::scroll_to_selection() {
  size_t rows = visible_count();
  if (selected_ < scroll_top_) scroll_top_ = selected_;
  // Puts the selection on the last row: with 8 rows from 0, selecting 8 makes the top 1.
  if (selected_ >= scroll_top_ + rows) scroll_top_ = selected_ + 1 - rows;
}

std::optional<CompletionItem> CompletionMenu::confirm(TextEditor& editor,
                                                      CompletionProvider* provider,
                                                      std::optional<size_t> index) {
  size_t i = index.value_or(selected_);
  if (i >= entries_.size() || editor.read_only()) return std::nullopt;
  // A copy, so resolve fills in this one and the menu's own item stays as it was.
  CompletionItem item = response_.items[entries_[i].item];
  if (provider) provider->resolve(item);
  size_t caret = editor.newest_selection().head;
  Range r{item.replace_range.start, std::max(item.replace_range.end, caret)};
  auto& buffer = editor.buffer();
  buffer.start_transaction();
  // Edits elsewhere first, latest position first, with the item's range following them.
  std::vector<std::pair<Range, std::string>> extra;
  if (provider) extra = provider->additional_edits(item);
  std::sort(extra.begin(), extra.end(),
            [](const auto& a, const auto& b) { return a.first.start > b.first.start; });
  textbuf::Anchor start = buffer.anchor(r.start, textbuf::Bias::Left);
  textbuf::Anchor end = buffer.anchor(r.end, textbuf::Bias::Right);
  for (const auto& [range, t] : extra) buffer.edit(range, t);
  editor.replace_range({buffer.resolve(start), buffer.resolve(end)}, item.new_text);
  buffer.end_transaction();
  // Called after the transaction has ended, so edits it makes are outside it.
  if (item.on_confirm) item.on_confirm(editor);
  return item;
}

}  // namespace kit::editor
