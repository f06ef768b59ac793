/*
 * Holds the text as one string beside a sorted list of row starts and a log of edit sizes. After
 * construction each change passes through `apply`, which updates all three and then calls the edit
 * listeners; `edit` feeds it clamped, valid input, while undo and redo replay stored edits.
 * Position queries go through `clamp`, which asks ICU about one row at a time, and anchors catch
 * up by walking the log. The ICU iterators are changed even by const methods, so calls on one
 * buffer must not overlap between threads.
 */
#include "kit/text/buffer.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cassert>
#include <utility>

namespace kit::textbuf {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t valid_sequence(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  // The bounds test comes first, so a sequence cut off by the end of the text counts as invalid
  // and is not read past.
  auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 are left out because they could only spell ASCII in two bytes. They
  // reach the final return 0, as does a stray continuation byte.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = valid_sequence(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by a single byte so that a good character after a broken lead is kept. Each bad
      // byte gets its own mark: the two bytes E4 B8 alone become two marks, 6 bytes in all.
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Shared with the subscriptions, which hold it weakly and so may outlive the buffer. Both lists
// draw ids from one counter.
struct Buffer::Listeners {
  uint64_t next_id = 1;
  std::vector<std::pair<uint64_t, std::function<void(const EditEvent&)>>> edit;
  std::vector<std::pair<uint64_t, std::function<void(const TransactionEvent&)>>> end;
};

// ICU iterators are costly to open; one pair per buffer, pointed at one row at a time.
struct Buffer::Breakers {
  UBreakIterator* chars = nullptr;
  UBreakIterator* words = nullptr;
  Breakers() {
    UErrorCode status = U_ZERO_ERROR;
    chars = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    // Reset because ICU calls do nothing when handed a failed status: a failure for characters
    // would otherwise stop the word iterator from opening too.
    status = U_ZERO_ERROR;
    words = ubrk_open(UBRK_WORD, "", nullptr, 0, &status);
  }
  ~Breakers() {
    if (chars) ubrk_close(chars);
    if (words) ubrk_close(words);
  }
  // Points `it` at `s`; offsets the iterator reports are then byte offsets into `s`.
  static bool set(UBreakIterator* it, std::string_view s) {
    if (!it) return false;
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, s.data(), static_cast<int64_t>(s.size()), &status);
    if (U_SUCCESS(status)) ubrk_setUText(it, &ut, &status);
    // The iterator keeps its own shallow clone of the UText, so this one can be closed. The clone
    // still refers to the bytes of `s`, so the iterator must be set again after an edit; the
    // callers here set it before each use.
    utext_close(&ut);
    return U_SUCCESS(status);
  }
};

Buffer::Buffer(std::string_view text)
    : listeners_(std::make_shared<Listeners>()), breakers_(std::make_unique<Breakers>()) {
  // Sanitized before the row starts are collected, since a replacement can lengthen the text and
  // shift them. The initial text is version 0 and makes no undo step.
  text_ = sanitize_utf8(text);
  for (size_t i = 0; i < text_.size(); ++i)
    if (text_[i] == '\n') line_starts_.push_back(i + 1);
}

Buffer::~Buffer() = default;

// Cuts the range to the text without moving it to a character boundary. The view refers to the
// buffer's own string and must not be kept across an edit.
std::string_view Buffer::slice(Range r) const {
  size_t end = std::min(r.end, text_.size());
  size_t start = std::min(r.start, end);
  return std::string_view(text_).substr(start, end - start);
}

// Finds the last row start at or before the offset. The list begins with 0, so subtracting 1
// cannot go below row 0. With starts {0, 3}, offset 2 (the newline) is in row 0 and offset 3 in
// row 1.
uint32_t Buffer::row_of(size_t offset) const {
  auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  return static_cast<uint32_t>(it - line_starts_.begin() - 1);
}

Range Buffer::row_range(uint32_t row) const {
  if (row >= line_starts_.size()) return {text_.size(), text_.size()};
  size_t start = line_starts_[row];
  // The next row's start less 1 is the newline, which is left out; a "\r" before it stays part of
  // the row.
  size_t end = row + 1 < line_starts_.size() ? line_starts_[row + 1] - 1 : text_.size();
  return {start, end};
}

// The newline stays in so that ICU sees "\r\n" as one cluster. In "a\r\nb", `clamp(2)` lands
// between the two and goes back to 1.
Range Buffer::line_window(size_t offset) const {
  uint32_t row = row_of(offset);
  size_t start = line_starts_[row];
  size_t end = row + 1 < line_starts_.size() ? line_starts_[row + 1] : text_.size();
  return {start, end};
}

Point Buffer::offset_to_point(size_t offset) const {
  offset = clamp(offset);
  uint32_t row = row_of(offset);
  return {row, static_cast<uint32_t>(offset - line_starts_[row])};
}

size_t Buffer::point_to_offset(Point p) const {
  if (p.row >= line_starts_.size()) return text_.size();
  Range r = row_range(p.row);
  // The column counts bytes and may fall inside a cluster, hence the final clamp after cutting it
  // to the row.
  return clamp(r.start + std::min<size_t>(p.column, r.length()));
}

size_t Buffer::clamp(size_t offset) const {
  if (offset >= text_.size()) return text_.size();
  // Code point first: ICU pins an index inside a sequence to the sequence's start and would
  // then report the boundary before that.
  while (offset > 0 && (static_cast<unsigned char>(text_[offset]) & 0xC0) == 0x80) --offset;
  Range w = line_window(offset);
  // A row's start follows a newline and is a boundary without asking ICU. If the iterator cannot
  // be used, the result is still the start of a code point.
  if (offset == w.start || !Breakers::set(breakers_->chars, slice(w))) return offset;
  auto rel = static_cast<int32_t>(offset - w.start);
  if (ubrk_isBoundary(breakers_->chars, rel)) return offset;
  int32_t b = ubrk_preceding(breakers_->chars, rel);
  return b == UBRK_DONE ? w.start : w.start + static_cast<size_t>(b);
}

// Accepts a range given backwards: {5, 2} is handled as {2, 5}.
Range Buffer::clamp(Range r) const {
  size_t a = clamp(std::min(r.start, r.end));
  size_t b = clamp(std::max(r.start, r.end));
  return {a, b};
}

size_t Buffer::next_boundary(size_t offset) const {
  size_t o = clamp(offset);
  if (o >= text_.size()) return text_.size();
  Range w = line_window(o);
  // Without ICU this steps by one code point. The text is valid UTF-8 and `o` is at a sequence
  // start, so the length is 1 to 4 and the caller moves forward.
  if (!Breakers::set(breakers_->chars, slice(w))) return o + valid_sequence(text_, o);
  int32_t b = ubrk_following(breakers_->chars, static_cast<int32_t>(o - w.start));
  return b == UBRK_DONE ? w.end : w.start + static_cast<size_t>(b);
}

size_t Buffer::prev_boundary(size_t offset) const {
  size_t o = clamp(offset);
  if (o == 0) return 0;
  // Looks up the row of the byte before `o`, because at a row start the previous boundary belongs
  // to the row above. In "a\nb", offset 2 uses the window 0..2 and gives 1.
  Range w = line_window(o - 1);
  if (!Breakers::set(breakers_->chars, slice(w))) return clamp(o - 1);
  int32_t b = ubrk_preceding(breakers_->chars, static_cast<int32_t>(o - w.start));
  return b == UBRK_DONE ? w.start : w.start + static_cast<size_t>(b);
}

// Segments come out in ascending order, which both word searches rely on when they take the first
// match. The result is empty if the iterator cannot be used.
std::vector<Buffer::WordSegment> Buffer::words_in_row(uint32_t row) const {
  std::vector<WordSegment> out;
  Range r = row_range(row);
  UBreakIterator* it = breakers_->words;
  if (!Breakers::set(it, slice(r))) return out;
  int32_t prev = ubrk_first(it);
  for (int32_t b = ubrk_next(it); b != UBRK_DONE; prev = b, b = ubrk_next(it)) {
    // The rule status says what kind of segment ends at `b`; "none" is spaces and punctuation.
    if (ubrk_getRuleStatus(it) >= UBRK_WORD_NONE_LIMIT)
      out.push_back({r.start + static_cast<size_t>(prev), r.start + static_cast<size_t>(b)});
  }
  return out;
}

// Stops at the end of a row when no word is left in it, and crosses the newline only when already
// there. In "ab \ncd", repeated calls from 0 give 2, 3 and 6. From inside a word it returns that
// word's end.
size_t Buffer::next_word_end(size_t offset) const {
  size_t o = clamp(offset);
  while (o < text_.size()) {
    uint32_t row = row_of(o);
    for (const auto& w : words_in_row(row))
      if (w.end > o) return w.end;
    Range r = row_range(row);
    if (o < r.end) return r.end;
    o = r.end + 1;  // past the newline: on to the next row
  }
  return text_.size();
}

// The mirror of `next_word_end`: a row start is also a stop when no word begins before `o`. In
// "ab\ncd", offset 3 is at its row's start, so the search goes on from 2 and returns 0.
size_t Buffer::prev_word_start(size_t offset) const {
  size_t o = clamp(offset);
  while (o > 0) {
    uint32_t row = row_of(o);
    Range r = row_range(row);
    if (o > r.end) o = r.end;  // cannot be: o is never on a newline's far side
    auto words = words_in_row(row);
    for (auto it = words.rbegin(); it != words.rend(); ++it)
      if (it->start < o) return it->start;
    if (o > r.start) return r.start;
    o = r.start - 1;  // the end of the previous row
  }
  return 0;
}

void Buffer::reindex_lines(const Edit& e) {
  size_t old_end = e.offset + e.old_text.size();
  // Starts in (offset, old_end] belong to removed newlines. One equal to the offset stays, since
  // its newline lies before the edit. Deleting bytes 1..3 of "a\nb\nc" takes starts {0, 2, 4}: 2
  // is dropped and 4 moves to 2.
  auto first = std::upper_bound(line_starts_.begin(), line_starts_.end(), e.offset);
  auto last = std::upper_bound(first, line_starts_.end(), old_end);
  auto delta =
      static_cast<ptrdiff_t>(e.new_text.size()) - static_cast<ptrdiff_t>(e.old_text.size());
  // The shift has to come before the erase, which invalidates `last`.
  for (auto it = last; it != line_starts_.end(); ++it)
    *it = static_cast<size_t>(static_cast<ptrdiff_t>(*it) + delta);
  std::vector<size_t> added;
  for (size_t i = 0; i < e.new_text.size(); ++i)
    if (e.new_text[i] == '\n') added.push_back(e.offset + i + 1);
  auto pos = line_starts_.erase(first, last);
  // Added starts lie above the offset and no further than the end of the new text, and the shifted
  // ones lie beyond that, so inserting here keeps the list sorted for the binary searches.
  line_starts_.insert(pos, added.begin(), added.end());
}

// Text, rows, log and version are all updated before a listener runs, so listeners can query the
// buffer. Log and version must grow together, because `resolve` uses the version as an index into
// the log.
void Buffer::apply(const Edit& e, uint64_t transaction) {
  text_.replace(e.offset, e.old_text.size(), e.new_text);
  reindex_lines(e);
  log_.push_back({e.offset, e.old_text.size(), e.new_text.size()});
  ++version_;
  auto listeners = listeners_->edit;  // a listener may unsubscribe
  EditEvent ev{e, transaction};
  for (auto& [id, f] : listeners) f(ev);
}

Range Buffer::edit(Range range, std::string_view new_text) {
  Range r = clamp(range);
  std::string t = sanitize_utf8(new_text);
  // Replacing nothing with nothing changes no version, adds no undo step and leaves redo intact.
  if (r.empty() && t.empty()) return r;
  // Both strings are copies: `slice` returns a view into the text that `apply` is about to change,
  // and `new_text` may itself be such a view.
  Edit e{r.start, std::string(slice(r)), std::move(t)};
  Range inserted{r.start, r.start + e.new_text.size()};
  // Inside an open transaction this only raises the depth and the edit joins it; otherwise it
  // makes the edit an undo step of its own.
  start_transaction();
  apply(e, open_.id);
  open_.edits.push_back(std::move(e));
  end_transaction();
  return inserted;
}

uint64_t Buffer::start_transaction() {
  // Only the outermost start takes a new id; nested starts return the one already open.
  if (depth_++ == 0) open_ = Transaction{next_transaction_++, {}};
  return open_.id;
}

void Buffer::end_transaction() {
  assert(depth_ > 0);
  if (depth_ == 0 || --depth_ > 0) return;
  // `open_` is emptied before the listeners run, so that they can start a transaction themselves.
  Transaction t = std::exchange(open_, {});
  if (t.edits.empty()) return;
  // Steps waiting for redo hold offsets for the text as it was before these edits, so they are
  // dropped. An empty transaction returns earlier and keeps them.
  redo_.clear();
  undo_.push_back(t);
  emit_end(t, false);
}

void Buffer::join_last_undo_steps() {
  if (depth_ > 0 || undo_.size() < 2) return;
  Transaction last = std::move(undo_.back());
  undo_.pop_back();
  auto& into = undo_.back().edits;
  // The later edits go after the earlier ones, so a reverse replay still undoes the newest first.
  // The joined step keeps the older id.
  into.insert(into.end(), std::make_move_iterator(last.edits.begin()),
              std::make_move_iterator(last.edits.end()));
}

void Buffer::emit_end(const Transaction& t, bool undo) {
  auto listeners = listeners_->end;
  TransactionEvent ev{t.id, t.edits, undo};
  for (auto& [id, f] : listeners) f(ev);
}

// An edit's offset refers to the text just before it, so undo walks backwards with old and new
// text swapped. After inserting "ab" at 0 and "c" at 2, it removes "c" at 2 and then "ab" at 0.
// The unswapped transaction moves to the other stack, so the step can be replayed again in either
// direction.
std::vector<Edit> Buffer::replay(Transaction t, bool inverse, std::vector<Transaction>& to) {
  std::vector<Edit> applied;
  if (inverse) {
    for (auto it = t.edits.rbegin(); it != t.edits.rend(); ++it)
      applied.push_back({it->offset, it->new_text, it->old_text});
  } else {
    applied = t.edits;
  }
  for (const auto& e : applied) apply(e, t.id);
  to.push_back(std::move(t));
  emit_end(Transaction{to.back().id, applied}, true);
  return applied;
}

std::vector<Edit> Buffer::undo() {
  // Refused while a transaction is open, since its edits are not yet on the stack and would be out
  // of step with the stored offsets.
  if (depth_ > 0 || undo_.empty()) return {};
  Transaction t = std::move(undo_.back());
  undo_.pop_back();
  return replay(std::move(t), true, redo_);
}

std::vector<Edit> Buffer::redo() {
  if (depth_ > 0 || redo_.empty()) return {};
  Transaction t = std::move(redo_.back());
  redo_.pop_back();
  return replay(std::move(t), false, undo_);
}

Anchor Buffer::anchor(size_t offset, Bias bias) const {
  return {clamp(offset), bias, version_};
}

// Replays the sizes of the edits made since the anchor was taken, so the cost grows with their
// number. An anchor at 5, after 1 byte at offset 2 became 3, moves to 5 - 1 + 3 = 7.
size_t Buffer::resolve(const Anchor& a) const {
  size_t o = a.offset;
  for (uint64_t v = a.version; v < version_ && v < log_.size(); ++v) {
    const LogEntry& e = log_[v];
    size_t old_end = e.offset + e.old_len;
    if (o < e.offset) continue;
    if (o > old_end) {
      o = o - e.old_len + e.new_len;
    } else if (o == old_end && e.old_len > 0) {
      o = e.offset + e.new_len;  // just after replaced text: after its replacement
    } else {
      // At an insertion point or inside replaced text: the bias picks the side.
      o = a.bias == Bias::Left ? e.offset : e.offset + e.new_len;
    }
  }
  // Later edits can join characters into one cluster around the position, so it is clamped against
  // the present text.
  return clamp(o);
}

Subscription Buffer::on_edit(std::function<void(const EditEvent&)> f) {
  uint64_t id = listeners_->next_id++;
  listeners_->edit.emplace_back(id, std::move(f));
  // The weak pointer makes ending a subscription after the buffer is gone do nothing. Events run
  // over a copy of the list, so a listener removed while one is being delivered may still get that
  // event.
  return Subscription([w = std::weak_ptr<Listeners>(listeners_), id] {
    if (auto l = w.lock()) std::erase_if(l->edit, [id](auto& p) { return p.first == id; });
  });
}

Subscription Buffer::on_transaction_end(std::function<void(const TransactionEvent&)> f) {
  uint64_t id = listeners_->next_id++;
  listeners_->end.emplace_back(id, std::move(f));
  return Subscription([w = std::weak_ptr<Listeners>(listeners_), id] {
    if (auto l = w.lock()) std::erase_if(l->end, [id](auto& p) { return p.first == id; });
  });
}

}  // namespace kit::textbuf
