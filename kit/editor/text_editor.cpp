/*
 * Applies movements and edits to all selections of a buffer at once. Movements go through
 * move_each, which asks a callback for each new head; edits go through transact, which asks a
 * callback for a Change per selection and applies them as one transaction. Both end in
 * set_selections, which sorts and merges selections_ and drops the goal columns and the typing
 * run. Code that carries either of those across a change, as move_vertically and insert do, must
 * therefore read them before and store them again after.
 */
#include "kit/editor/text_editor.hpp"

#include <algorithm>
#include <optional>

namespace kit::editor {

// The halves are measured in bytes, so "【" counts 3. Only "{" opens a line between its halves.
// Quotes have equal halves, which is how insert tells them from brackets.
const std::vector<BracketPair> kBracketPairs = {
    {"(", ")"},   {"[", "]"},   {"{", "}", true, true}, {"\"", "\""}, {"`", "`"},
    {"【", "】"}, {"《", "》"}, {"（", "）"},             {"「", "」"},   {"『", "』"},
};

namespace {

// Marks a caret whose goal column is not known yet; vertical() fills it in.
constexpr size_t kNoGoal = static_cast<size_t>(-1);

bool is_blank(std::string_view row) {
  return std::all_of(row.begin(), row.end(), [](char c) { return c == ' ' || c == '\t'; });
}

bool starts_with(std::string_view s, size_t at, std::string_view prefix) {
  return at <= s.size() && s.substr(at).starts_with(prefix);
}

bool ends_with_at(std::string_view s, size_t at, std::string_view suffix) {
  return at >= suffix.size() && s.substr(at - suffix.size(), suffix.size()) == suffix;
}

}  // namespace

// buffer_ is declared before mode_ and so is initialised first; prepare gets the parameter because
// mode_ has no value yet.
TextEditor::TextEditor(EditorMode mode, std::string_view t)
    : buffer_(prepare(mode, t)), mode_(mode) {}

void TextEditor::set_text(std::string_view t) {
  // With a single selection left, the callback below runs once and replaces the old text in one
  // edit.
  select_all();
  std::string p = prepare(mode_, t);
  transact([&](const Selection& s) { return Change{s.range(), p, p.size(), p.size()}; });
}

void TextEditor::set_line_limits(int min_lines, int max_lines) {
  // Keeps 1 <= min <= max, which std::clamp in visible_lines needs: (3, 1) becomes 3 and 3.
  min_lines_ = std::max(1, min_lines);
  max_lines_ = std::max(min_lines_, max_lines);
}

int TextEditor::visible_lines() const {
  int rows = static_cast<int>(buffer_.row_count());
  switch (mode_) {
    case EditorMode::SingleLine:
      return 1;
    case EditorMode::AutoHeight:
      return std::clamp(rows, min_lines_, max_lines_);
    case EditorMode::Full:
      break;
  }
  return rows;
}

void TextEditor::set_selections(std::vector<Selection> sels) {
  if (sels.empty()) sels.push_back({buffer_.size(), buffer_.size()});
  struct Item {
    Selection s;
    bool newest;
  };
  std::vector<Item> items;
  for (size_t i = 0; i < sels.size(); ++i)
    items.push_back(
        {{buffer_.clamp(sels[i].tail), buffer_.clamp(sels[i].head)}, i + 1 == sels.size()});
  // Sorting loses the order given, so each item carries whether it came last; newest_ follows that
  // flag, also into a merged selection.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.s.start() < b.s.start(); });
  selections_.clear();
  newest_ = 0;
  for (const auto& it : items) {
    if (!selections_.empty()) {
      Selection& last = selections_.back();
      // Overlaps merge, and so do selections with the same start, such as two carets in one place.
      // {0,4} and {2,6} become {0,6}, in the direction of the earlier one, while {0,3} and {3,5}
      // only touch and remain two.
      if (it.s.start() < last.end() || it.s.start() == last.start()) {
        size_t start = last.start(), end = std::max(last.end(), it.s.end());
        last = last.reversed() ? Selection{end, start} : Selection{start, end};
        if (it.newest) newest_ = selections_.size() - 1;
        continue;
      }
    }
    if (it.newest) newest_ = selections_.size();
    selections_.push_back(it.s);
  }
  goal_columns_.clear();
  typing_run_.reset();  // a caret placed or moved ends the run of typing
}

void TextEditor::add_selection(Selection s) {
  auto all = selections_;
  all.push_back(s);
  set_selections(std::move(all));
}

std::string TextEditor::prepare(EditorMode mode, std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    // Only the '\r' is dropped here; its '\n' comes next and is handled below, so "a\r\nb" in a
    // single line gets one space, not two.
    if (c == '\r' && i + 1 < t.size() && t[i + 1] == '\n') continue;  // CRLF → LF
    if (c == '\r') c = '\n';
    // A single line takes the text with its line breaks as spaces.
    if (c == '\n' && mode == EditorMode::SingleLine) c = ' ';
    out += c;
  }
  return out;
}

template <typename F>
bool TextEditor::transact(F&& change_for) {
  if (read_only_) return false;
  uint64_t before = buffer_.version();
  std::vector<Selection> next;
  ptrdiff_t delta = 0;
  buffer_.start_transaction();
  // Selections run in ascending order, so one running delta carries each to its place after the
  // edits before it. Typing "x" at carets 2 and 5 inserts at 2, makes delta 1 and asks for the
  // second change at 6. A callback must therefore use the selection it is given, not selections_.
  for (const Selection& sel : selections_) {
    auto shift = [&](size_t o) { return static_cast<size_t>(static_cast<ptrdiff_t>(o) + delta); };
    Change c = change_for(Selection{shift(sel.tail), shift(sel.head)});
    size_t size_before = buffer_.size();
    Range ins = buffer_.edit(c.range, c.text);
    delta += static_cast<ptrdiff_t>(buffer_.size()) - static_cast<ptrdiff_t>(size_before);
    // Relative positions may pass the inserted text (a skipped closing bracket).
    next.push_back({ins.start + c.tail, ins.start + c.head});
  }
  buffer_.end_transaction();
  size_t newest = newest_;
  std::swap(next[newest], next.back());  // set_selections takes the last as the newest
  set_selections(std::move(next));
  return buffer_.version() != before;
}

template <typename F>
void TextEditor::move_each(bool select, F&& target) {
  std::vector<Selection> next = selections_;
  for (Selection& s : next) {
    size_t h = target(s);
    s = select ? Selection{s.tail, h} : Selection{h, h};
  }
  // set_selections sorts again, so the swap only serves to name the newest.
  std::swap(next[newest_], next.back());
  set_selections(std::move(next));
}

void TextEditor::move_left(bool select) {
  move_each(select, [&](const Selection& s) {
    // Without `select`, a selection collapses to its left edge and goes no further; a caret, or a
    // head being extended, steps over one boundary.
    return !select && !s.empty() ? s.start() : buffer_.prev_boundary(s.head);
  });
}

void TextEditor::move_right(bool select) {
  move_each(select, [&](const Selection& s) {
    return !select && !s.empty() ? s.end() : buffer_.next_boundary(s.head);
  });
}

size_t TextEditor::column_in_clusters(size_t offset) const {
  size_t o = buffer_.row_range(buffer_.offset_to_point(offset).row).start, n = 0;
  for (; o < offset; ++n) o = buffer_.next_boundary(o);
  return n;
}

size_t TextEditor::offset_at_cluster_column(uint32_t row, size_t column) const {
  Range r = buffer_.row_range(row);
  size_t o = r.start;
  for (size_t i = 0; i < column && o < r.end; ++i) o = buffer_.next_boundary(o);
  return std::min(o, r.end);
}

size_t TextEditor::vertical(size_t offset, int dir, size_t& goal) const {
  // The goal is fixed at the first vertical step and short rows do not narrow it: from column 8
  // through a row of 3 clusters, the caret lands at that row's end and then at column 8 again.
  // Past the first or last row it goes to the start or end of the text.
  if (goal == kNoGoal) goal = column_in_clusters(offset);
  uint32_t row = buffer_.offset_to_point(offset).row;
  if (dir < 0 && row == 0) return 0;
  if (dir > 0 && row + 1 >= buffer_.row_count()) return buffer_.size();
  return offset_at_cluster_column(dir < 0 ? row - 1 : row + 1, goal);
}

void TextEditor::move_vertically(bool select, int dir) {
  // A copy, since move_each clears goal_columns_ through set_selections; it is stored back
  // afterwards. i++ pairs goals with selections because move_each visits each one once, in order.
  auto goals = goal_columns_;
  goals.resize(selections_.size(), kNoGoal);
  size_t i = 0;
  move_each(select, [&](const Selection& s) { return vertical(s.head, dir, goals[i++]); });
  goal_columns_ = goals;
}

void TextEditor::move_word_left(bool select) {
  move_each(select, [&](const Selection& s) { return buffer_.prev_word_start(s.head); });
}

void TextEditor::move_word_right(bool select) {
  move_each(select, [&](const Selection& s) { return buffer_.next_word_end(s.head); });
}

void TextEditor::move_to_line_start(bool select, bool stop_at_indent) {
  move_each(select, [&](const Selection& s) {
    Range r = buffer_.row_range(buffer_.offset_to_point(s.head).row);
    std::string_view row = buffer_.slice(r);
    // On a blank row find_first_not_of gives npos, which min turns into the row's length. For a
    // row starting at 10 with two spaces of indent, stopping at the indent sends 14 to 12, 12 to
    // 10 and 10 to 12.
    size_t indent = r.start + std::min(row.find_first_not_of(" \t"), row.size());
    return stop_at_indent && s.head != indent ? indent : r.start;
  });
}

void TextEditor::move_to_line_end(bool select) {
  move_each(select, [&](const Selection& s) {
    return buffer_.row_range(buffer_.offset_to_point(s.head).row).end;
  });
}

void TextEditor::move_to_paragraph_start(bool select) {
  move_each(select, [&](const Selection& s) {
    uint32_t r = buffer_.offset_to_point(s.head).row;
    // A caret already at a row's start first goes one row up, so that repeating the movement
    // reaches the paragraph before. Then blank rows are passed, and rows are climbed until the one
    // above is blank.
    if (s.head == buffer_.row_range(r).start && r > 0) --r;
    while (r > 0 && is_blank(buffer_.row_text(r))) --r;
    while (r > 0 && !is_blank(buffer_.row_text(r - 1))) --r;
    return buffer_.row_range(r).start;
  });
}

void TextEditor::move_to_paragraph_end(bool select) {
  move_each(select, [&](const Selection& s) {
    uint32_t last = buffer_.row_count() - 1, r = buffer_.offset_to_point(s.head).row;
    // The same downwards: from a row's end the search begins one row below, or a repeated movement
    // would stay where it is.
    if (s.head == buffer_.row_range(r).end && r < last) ++r;
    while (r < last && is_blank(buffer_.row_text(r))) ++r;
    while (r < last && !is_blank(buffer_.row_text(r + 1))) ++r;
    return buffer_.row_range(r).end;
  });
}

void TextEditor::move_to_beginning(bool select) {
  move_each(select, [](const Selection&) { return size_t{0}; });
}

void TextEditor::move_to_end(bool select) {
  move_each(select, [&](const Selection&) { return buffer_.size(); });
}

void TextEditor::select_all() {
  set_selections({{0, buffer_.size()}});
}

Range TextEditor::word_at(size_t offset) const {
  const size_t o = buffer_.clamp(offset);
  // The buffer knows word ends and starts: the word around `o` is where both agree.
  size_t end = buffer_.next_word_end(o), start = buffer_.prev_word_start(end);
  // Between words, next_word_end finds a later word that starts past `o`. In "ab  cd" offset 2
  // gives end 6 and start 4, so the test fails and only the character at 2 is returned.
  if (start <= o && o < end && buffer_.next_word_end(start) == end) return {start, end};
  return {o, buffer_.next_boundary(o)};
}

bool TextEditor::insert(std::string_view typed) {
  std::string t = prepare(mode_, typed);
  if (t.empty()) return false;
  // Has to be read first, because transact ends the run through set_selections. The two are equal
  // only if the buffer is still at the version the last typed text left; an empty typing_run_
  // equals no version.
  const bool continues_run = typing_run_ == buffer_.version();
  const std::string& all = buffer_.text();
  const bool changed = transact([&](const Selection& s) -> Change {
    if (auto_close_ && !s.empty()) {
      // An opening bracket typed over a selection wraps it and keeps it selected.
      for (const auto& p : bracket_pairs_) {
        if (t != p.open || !p.surround) continue;
        std::string wrapped = std::string(p.open) + std::string(buffer_.slice(s.range())) +
                              std::string(p.close);
        // Relative to the inserted text, in bytes: "ab" wrapped in "【" and "】" has 3 to 5
        // selected.
        const size_t inner_start = p.open.size(), inner_end = p.open.size() + s.end() - s.start();
        return s.reversed() ? Change{s.range(), wrapped, inner_end, inner_start}
                            : Change{s.range(), wrapped, inner_start, inner_end};
      }
    }
    if (auto_close_ && s.empty()) {
      // Closing halves are tried before opening ones, since for a quote both are the same: typed
      // before an existing quote, it steps over it instead of opening another pair. Nothing is
      // inserted; a tail and head beyond the empty text carry the caret past the bracket.
      for (const auto& p : bracket_pairs_) {
        // Typing the closing half just before it steps over it.
        if (t == p.close && starts_with(all, s.head, p.close))
          return Change{{s.head, s.head}, "", p.close.size(), p.close.size()};
      }
      for (const auto& p : bracket_pairs_) {
        if (t != p.open) continue;
        // Close only before the end, a space or a closing bracket, and never a quote that
        // ends a word.
        size_t next = buffer_.next_boundary(s.head);
        std::string_view after = buffer_.slice({s.head, next});
        bool before_space = after.empty() || after == " " || after == "\t" || after == "\n" ||
                            std::any_of(bracket_pairs_.begin(), bracket_pairs_.end(),
                                        [&](const BracketPair& q) { return after == q.close; });
        std::string_view prev = buffer_.slice({buffer_.prev_boundary(s.head), s.head});
        bool after_word = p.open == p.close && prev.size() == 1 && std::isalnum(prev[0]);
        if (before_space && !after_word)
          return Change{{s.head, s.head},
                        std::string(p.open) + std::string(p.close),
                        p.open.size(),
                        p.open.size()};
      }
    }
    return Change{s.range(), t, t.size(), t.size()};
  });
  // Joining needs a step made by this very call; without one, two earlier steps would become one.
  if (changed && continues_run) buffer_.join_last_undo_steps();
  typing_run_ = buffer_.version();
  return changed;
}

bool TextEditor::paste(std::string_view pasted) {
  std::string t = prepare(mode_, pasted);
  return transact([&](const Selection& s) { return Change{s.range(), t, t.size(), t.size()}; });
}

void TextEditor::replace_range(Range r, std::string_view t) {
  // Leaves a single selection, so paste writes the text once however many carets there were.
  select_range(r);
  paste(t);
}

bool TextEditor::newline() {
  if (mode_ == EditorMode::SingleLine) return false;
  const std::string& all = buffer_.text();
  return transact([&](const Selection& s) -> Change {
    if (auto_close_ && s.empty()) {
      // The caret goes after the first of the two breaks: "{}" becomes "{", an empty line with the
      // caret, and "}".
      for (const auto& p : bracket_pairs_)
        if (p.newline && ends_with_at(all, s.head, p.open) && starts_with(all, s.head, p.close))
          return Change{{s.head, s.head}, "\n\n", 1, 1};
    }
    return Change{s.range(), "\n", 1, 1};
  });
}

bool TextEditor::tab() {
  return transact([](const Selection& s) { return Change{s.range(), "\t", 1, 1}; });
}

bool TextEditor::backspace() {
  const std::string& all = buffer_.text();
  return transact([&](const Selection& s) -> Change {
    if (!s.empty()) return Change{s.range(), "", 0, 0};
    size_t prev = buffer_.prev_boundary(s.head);
    // Between a pair typing just closed: both halves go.
    if (auto_close_) {
      // `prev` must be the opening half's own start, so the cluster before the caret is that
      // bracket and nothing more.
      for (const auto& p : bracket_pairs_)
        if (ends_with_at(all, s.head, p.open) && prev == s.head - p.open.size() &&
            starts_with(all, s.head, p.close))
          return Change{{prev, s.head + p.close.size()}, "", 0, 0};
    }
    return Change{{prev, s.head}, "", 0, 0};
  });
}

bool TextEditor::delete_forward() {
  // This and the deletions below work out a range of their own only for a caret; a selection is
  // removed just as it stands.
  return transact([&](const Selection& s) {
    return Change{s.empty() ? Range{s.head, buffer_.next_boundary(s.head)} : s.range(), "", 0, 0};
  });
}

bool TextEditor::delete_word_left() {
  return transact([&](const Selection& s) {
    return Change{s.empty() ? Range{buffer_.prev_word_start(s.head), s.head} : s.range(), "", 0, 0};
  });
}

bool TextEditor::delete_word_right() {
  return transact([&](const Selection& s) {
    return Change{s.empty() ? Range{s.head, buffer_.next_word_end(s.head)} : s.range(), "", 0, 0};
  });
}

bool TextEditor::delete_to_line_start() {
  return transact([&](const Selection& s) {
    Range row = buffer_.row_range(buffer_.offset_to_point(s.head).row);
    return Change{s.empty() ? Range{row.start, s.head} : s.range(), "", 0, 0};
  });
}

bool TextEditor::delete_to_line_end() {
  return transact([&](const Selection& s) {
    Range row = buffer_.row_range(buffer_.offset_to_point(s.head).row);
    return Change{s.empty() ? Range{s.head, row.end} : s.range(), "", 0, 0};
  });
}

std::string TextEditor::copy_text() const {
  std::string out;
  bool first = true;
  for (const auto& s : selections_) {
    if (s.empty()) continue;
    if (!first) out += '\n';
    out += buffer_.slice(s.range());
    first = false;
  }
  return out;
}

std::string TextEditor::cut() {
  if (read_only_) return "";
  // Taken before the edit, which leaves only carets and nothing to copy.
  std::string t = copy_text();
  transact([](const Selection& s) { return Change{s.range(), "", 0, 0}; });
  return t;
}

bool TextEditor::history(bool forward) {
  if (read_only_) return false;
  auto edits = forward ? buffer_.redo() : buffer_.undo();
  if (edits.empty()) return false;
  // The caret goes behind the text the last edit put in, so undoing a deletion leaves it after
  // what came back.
  size_t caret = edits.back().offset + edits.back().new_text.size();
  set_selections({{caret, caret}});
  return true;
}

}  // namespace kit::editor
