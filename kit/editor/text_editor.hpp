#pragma once
// The editing model behind every text field: a buffer, its selections and the editing
// operations the key map binds. It knows nothing of windows; `EditorView` puts it on screen
// and feeds it actions and input-method text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/text/buffer.hpp"

namespace kit::editor {

using textbuf::Range;

// Bracket pairs typed text closes and skips.
struct BracketPair {
  std::string_view open, close;  // text of static storage
  bool surround = true;  // typed over a selection, the pair wraps it
  bool newline = false;  // a line break between the halves puts the closing one on its own line
};
// Every editor's pairs unless it is given others.
extern const std::vector<BracketPair> kBracketPairs;

enum class EditorMode { SingleLine, AutoHeight, Full };

struct Selection {
  size_t tail = 0;
  size_t head = 0;  // where the caret is
  size_t start() const { return std::min(tail, head); }
  size_t end() const { return std::max(tail, head); }
  bool empty() const { return tail == head; }
  bool reversed() const { return head < tail; }
  Range range() const { return {start(), end()}; }
  friend bool operator==(const Selection&, const Selection&) = default;
};

class TextEditor {
 public:
  explicit TextEditor(EditorMode mode = EditorMode::Full, std::string_view text = {});

  textbuf::Buffer& buffer() { return buffer_; }
  const textbuf::Buffer& buffer() const { return buffer_; }
  const std::string& text() const { return buffer_.text(); }
  // Replaces the whole text as one undo step and puts the caret at its end.
  void set_text(std::string_view t);

  EditorMode mode() const { return mode_; }
  void set_mode(EditorMode m) { mode_ = m; }
  // Auto-height bounds, in lines.
  void set_line_limits(int min_lines, int max_lines);
  int visible_lines() const;
  int min_lines() const { return min_lines_; }
  int max_lines() const { return max_lines_; }
  bool read_only() const { return read_only_; }
  void set_read_only(bool r) { read_only_ = r; }
  const std::string& placeholder() const { return placeholder_; }
  void set_placeholder(std::string p) { placeholder_ = std::move(p); }
  bool auto_close() const { return auto_close_; }
  void set_auto_close(bool on) { auto_close_ = on; }
  // The pairs typed text closes, wraps a selection in and opens a line between.
  const std::vector<BracketPair>& bracket_pairs() const { return bracket_pairs_; }
  void set_bracket_pairs(std::vector<BracketPair> pairs) { bracket_pairs_ = std::move(pairs); }

  // Sorted by position, never overlapping; the newest is the one most recently added.
  const std::vector<Selection>& selections() const { return selections_; }
  const Selection& newest_selection() const { return selections_[newest_]; }
  // Clamps to boundaries and merges overlaps; the last one given is the newest.
  void set_selections(std::vector<Selection> sels);
  void select_range(Range r) { set_selections({{r.start, r.end}}); }
  void add_selection(Selection s);

  // Movement; `select` extends the selections instead of moving their carets.
  void move_left(bool select);
  void move_right(bool select);
  void move_up(bool select) { move_vertically(select, -1); }
  void move_down(bool select) { move_vertically(select, 1); }
  void move_word_left(bool select);
  void move_word_right(bool select);
  void move_to_line_start(bool select, bool stop_at_indent = false);
  void move_to_line_end(bool select);
  void move_to_paragraph_start(bool select);
  void move_to_paragraph_end(bool select);
  void move_to_beginning(bool select);
  void move_to_end(bool select);
  void select_all();
  // The word of the character that starts at `offset`; off words, that character alone.
  Range word_at(size_t offset) const;

  // Editing; each is one undo step, a no-op when read-only. They return whether text changed.
  // Typed text auto-closes, skips and surrounds with bracket pairs; a run of it (nothing
  // else done between) is one undo step.
  bool insert(std::string_view typed);
  bool paste(std::string_view pasted);  // verbatim, line breaks dropped in a single line
  // False in a single line: the key is for someone else. Between a pair that asks for it,
  // the closing half goes to a line of its own below the caret's.
  bool newline();
  bool tab();
  bool backspace();
  bool delete_forward();
  bool delete_word_left();
  bool delete_word_right();
  bool delete_to_line_start();
  bool delete_to_line_end();
  // The selected text of every selection (the whole line for an empty one), joined by lines.
  std::string copy_text() const;
  std::string cut();
  bool undo() { return history(false); }
  bool redo() { return history(true); }

  // Replaces `r` with `t` and leaves one caret after it: the input method's entry point.
  void replace_range(Range r, std::string_view t);

 private:
  struct Change {
    Range range;
    std::string text;
    // Selection after the change, relative to the start of the inserted text.
    size_t tail = 0, head = 0;
  };
  template <typename F>
  bool transact(F&& change_for);
  template <typename F>
  void move_each(bool select, F&& target);
  size_t column_in_clusters(size_t offset) const;
  size_t offset_at_cluster_column(uint32_t row, size_t column) const;
  size_t vertical(size_t offset, int dir, size_t& goal) const;
  void move_vertically(bool select, int dir);
  bool history(bool forward);
  // Line breaks normalised to LF, and to spaces in a single line.
  static std::string prepare(EditorMode mode, std::string_view t);

  textbuf::Buffer buffer_;
  EditorMode mode_;
  int min_lines_ = 1, max_lines_ = 1;
  bool read_only_ = false;
  bool auto_close_ = true;
  std::vector<BracketPair> bracket_pairs_ = kBracketPairs;
  // The buffer's version after the last typed text, while its carets stay where it left them:
  // typing on from there extends the same undo step.
  std::optional<uint64_t> typing_run_;
  std::string placeholder_;
  std::vector<Selection> selections_{Selection{}};
  size_t newest_ = 0;
  std::vector<size_t> goal_columns_;  // kept across vertical moves, dropped by everything else
};

}  // namespace kit::editor
