#pragma once
// The text of an editor: UTF-8 addressed by byte offsets, with row/column points, grapheme
// boundaries, anchors that follow edits, transactions and undo/redo.
//
// Offsets that fall inside a character or grapheme cluster are clamped to the boundary before
// it, and inserted text is made valid UTF-8, so no operation can leave the text invalid.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/subscription.hpp"

namespace kit::textbuf {

// Row and byte column within the row.
struct Point {
  uint32_t row = 0;
  uint32_t column = 0;
  friend bool operator==(Point, Point) = default;
  friend auto operator<=>(Point, Point) = default;
};

struct Range {
  size_t start = 0;
  size_t end = 0;
  size_t length() const { return end - start; }
  bool empty() const { return start == end; }
  friend bool operator==(Range, Range) = default;
};

// Which side an anchor keeps to when text is inserted exactly at it.
enum class Bias { Left, Right };

// A position that follows the edits made after it was taken. Resolve it with
// `Buffer::resolve`; it stays valid for the buffer's lifetime.
struct Anchor {
  size_t offset = 0;
  Bias bias = Bias::Left;
  uint64_t version = 0;
};

// One replacement, in the coordinates of the text before it.
struct Edit {
  size_t offset = 0;
  std::string old_text;
  std::string new_text;
};

struct EditEvent {
  Edit edit;
  uint64_t transaction = 0;  // 0 outside a transaction
};

struct TransactionEvent {
  uint64_t id = 0;
  std::vector<Edit> edits;
  bool undo = false;  // the end of an undo or redo rather than of new edits
};

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string sanitize_utf8(std::string_view s);

class Buffer {
 public:
  Buffer() : Buffer(std::string_view{}) {}
  explicit Buffer(std::string_view text);
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  const std::string& text() const { return text_; }
  size_t size() const { return text_.size(); }
  std::string_view slice(Range r) const;
  uint64_t version() const { return version_; }

  // Rows.
  uint32_t row_count() const { return static_cast<uint32_t>(line_starts_.size()); }
  Range row_range(uint32_t row) const;  // without its newline
  std::string_view row_text(uint32_t row) const { return slice(row_range(row)); }
  Point offset_to_point(size_t offset) const;
  // Past the end of a row clamps to its end, past the last row to the end of the text.
  size_t point_to_offset(Point p) const;

  // Grapheme boundaries. `clamp` returns the boundary at or before `offset` (and the end of
  // the text past it).
  size_t clamp(size_t offset) const;
  Range clamp(Range r) const;
  size_t next_boundary(size_t offset) const;  // the end of the text at the end
  size_t prev_boundary(size_t offset) const;  // 0 at the start
  bool is_boundary(size_t offset) const { return clamp(offset) == offset; }
  // Word boundaries by Unicode rules (dictionary-based for scripts without spaces). The next
  // word end after `offset`, or the previous word start before it; punctuation and spaces
  // are skipped.
  size_t next_word_end(size_t offset) const;
  size_t prev_word_start(size_t offset) const;

  // Edits. Ranges are clamped to boundaries; the text is sanitized. Returns the inserted range.
  Range edit(Range range, std::string_view new_text);
  Range insert(size_t offset, std::string_view t) { return edit({offset, offset}, t); }
  void erase(Range range) { edit(range, {}); }

  // Transactions nest; the outermost end groups every edit since the outermost start into one
  // undo step. Edits outside a transaction are a step each.
  uint64_t start_transaction();
  void end_transaction();
  bool in_transaction() const { return depth_ > 0; }
  // Makes the last two undo steps one (a run of typing); nothing while a transaction is open.
  void join_last_undo_steps();
  bool can_undo() const { return !undo_.empty(); }
  bool can_redo() const { return !redo_.empty(); }
  // Each returns the edits it applied (empty when there was nothing to do).
  std::vector<Edit> undo();
  std::vector<Edit> redo();

  // Anchors.
  Anchor anchor(size_t offset, Bias bias = Bias::Left) const;
  size_t resolve(const Anchor& a) const;

  Subscription on_edit(std::function<void(const EditEvent&)> f);
  Subscription on_transaction_end(std::function<void(const TransactionEvent&)> f);

 private:
  struct Transaction {
    uint64_t id = 0;
    std::vector<Edit> edits;
  };
  struct LogEntry {
    size_t offset, old_len, new_len;
  };
  struct Listeners;
  struct Breakers;
  struct WordSegment {
    size_t start, end;
  };

  // Applies a clamped, sanitized edit and records it; no grouping.
  void apply(const Edit& e, uint64_t transaction);
  void reindex_lines(const Edit& e);
  Range line_window(size_t offset) const;  // the row of `offset` with its newline
  uint32_t row_of(size_t offset) const;
  std::vector<WordSegment> words_in_row(uint32_t row) const;
  void emit_end(const Transaction& t, bool undo);
  std::vector<Edit> replay(Transaction t, bool inverse, std::vector<Transaction>& to);

  std::string text_;
  std::vector<size_t> line_starts_{0};
  uint64_t version_ = 0;
  std::vector<LogEntry> log_;  // log_[v] took the text from version v to v+1
  int depth_ = 0;
  uint64_t next_transaction_ = 1;
  Transaction open_;
  std::vector<Transaction> undo_, redo_;
  std::shared_ptr<Listeners> listeners_;
  std::unique_ptr<Breakers> breakers_;
};

}  // namespace kit::textbuf
