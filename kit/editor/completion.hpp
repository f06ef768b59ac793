#pragma once
// Completions: what a provider offers at a position, and the menu that filters the offer as
// the user types and applies the chosen item.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/editor/text_editor.hpp"

namespace kit::editor {

struct CompletionItem {
  Range replace_range;  // what confirming replaces (its end follows the caret while typing)
  std::string new_text;
  std::string label;
  std::string filter_text;  // matched against the typed query; the label when empty
  std::string icon;
  std::string documentation;
  // Runs after the item's text went in; the editor is the one it was applied to.
  std::function<void(TextEditor&)> on_confirm;
};

struct CompletionResponse {
  std::vector<CompletionItem> items;
  bool dynamic_width = false;  // the menu sizes to its widest label
  bool incomplete = false;     // typing further asks the provider again instead of filtering
};

// Takes a provider's answer on the main thread; called at most once.
using CompletionReply = std::function<void(CompletionResponse)>;

class CompletionProvider {
 public:
  virtual ~CompletionProvider() = default;
  virtual CompletionResponse completions(const TextEditor& editor, size_t position) = 0;
  // What the editor view asks: a provider that must wait for its items (a search over the
  // network) answers later, from the main thread, so typing never waits on it. An answer
  // that comes after the text or caret moved on is dropped by the view. By default the
  // answer is `completions` at once.
  virtual void request_completions(const TextEditor& editor, size_t position,
                                   CompletionReply reply) {
    reply(completions(editor, position));
  }
  // Whether typing `typed`, which now ends at `position`, opens the menu.
  virtual bool is_completion_trigger(const TextEditor& editor, size_t position,
                                     std::string_view typed) = 0;
  // Fills in what was left out of an item (documentation, say); true when it changed.
  virtual bool resolve(CompletionItem&) { return false; }
  // Edits elsewhere in the text that confirming `item` also makes.
  virtual std::vector<std::pair<Range, std::string>> additional_edits(const CompletionItem&) {
    return {};
  }
  virtual bool sort_completions() const { return true; }
  virtual bool filter_completions() const { return true; }
  virtual bool supports_snippets() const { return false; }
};

// A subsequence match, case-insensitive by code point for ASCII; higher scores for runs,
// word starts and an early first match. None when `query` is not a subsequence.
struct FuzzyMatch {
  int score = 0;
  std::vector<size_t> positions;  // byte offsets into the candidate
};
std::optional<FuzzyMatch> fuzzy_match(std::string_view query, std::string_view candidate);

class CompletionMenu {
 public:
  CompletionMenu(CompletionResponse response, bool sort, bool filter, size_t min_visible = 1,
                 size_t max_visible = 8);

  // Narrows the items to those matching `query`, best first (or in the provider's order
  // when it does not sort); the selection returns to the first.
  void set_query(std::string_view query);
  const std::string& query() const { return query_; }

  struct Entry {
    size_t item;  // index into items()
    FuzzyMatch match;
  };
  const std::vector<CompletionItem>& items() const { return response_.items; }
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  bool incomplete() const { return response_.incomplete; }
  bool dynamic_width() const { return response_.dynamic_width; }
  std::optional<size_t> selected() const;
  const CompletionItem* selected_item() const;
  void select_next();  // wraps
  void select_previous();
  // How many rows the menu shows, and the first of them (the selection stays visible).
  size_t visible_count() const;
  size_t scroll_top() const { return scroll_top_; }

  // Applies the selected item (or entry `index`) to `editor`: its range, stretched to the
  // caret, becomes its text. Returns the item applied.
  std::optional<CompletionItem> confirm(TextEditor& editor, CompletionProvider* provider,
                                        std::optional<size_t> index = std::nullopt);

 private:
  void scroll_to_selection();

  CompletionResponse response_;
  bool sort_, filter_;
  size_t min_visible_, max_visible_;
  std::string query_;
  std::vector<Entry> entries_;
  size_t selected_ = 0;
  size_t scroll_top_ = 0;
};

}  // namespace kit::editor
