#pragma once
// The find-in-page bar of a cells editor: finds a typed text in the cells the editor shows as
// rows, highlights the occurrences in their rendered text, counts them and moves an active
// match back and forth, asking the editor to reveal the active match's cell. It knows the
// editor only through the four callbacks it is made with.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "kit/app.hpp"
#include "kit/editor/editor_view.hpp"
#include "kit/element.hpp"
#include "kit/markdown/markdown.hpp"
#include "kit/window.hpp"

namespace ulvane::ui::search_bar {

using base::Uuid;

struct SearchMatch {
  Uuid cell_id;
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t occurrence = 0;  // among the matches of the same cell
  friend bool operator==(const SearchMatch&, const SearchMatch&) = default;
};

// Emitted when the user closes the bar.
struct CellsSearchBarDismissed {};

// The rendered Markdown of a shown cell, or none.
using ViewForCell = std::function<std::shared_ptr<kit::markdown::MarkdownView>(const Uuid&)>;
// The stored text of a cell, or none when it cannot be had.
using CellText = std::function<std::optional<std::string>(const Uuid&, kit::App&)>;
// Selects the first row that shows the cell and scrolls it into view.
using RevealMatch = std::function<void(const Uuid&, kit::Window&, kit::App&)>;
// The cells shown as rows, in display order; a cell shown twice is listed twice.
using VisibleCellIds = std::function<std::vector<Uuid>(kit::App&)>;

class CellsSearchBar {
 public:
  static CellsSearchBar create(ViewForCell view_for_cell, CellText cell_text,
                               RevealMatch reveal_match, VisibleCellIds visible_cell_ids,
                               kit::Context<CellsSearchBar>& cx);

  // Focuses the query, selects all of it and searches again.
  void focus_and_refresh(kit::Window& window, kit::Context<CellsSearchBar>& cx);
  bool is_focused(const kit::Window& window, kit::App& app) const;
  void update_matches(kit::Window& window, kit::Context<CellsSearchBar>& cx);
  // "3/17"; "0/n" with no active match; none while the query is empty.
  std::optional<std::string> active_match_text(kit::App& app) const;
  void select_match(std::size_t index, kit::Window& window, kit::Context<CellsSearchBar>& cx);
  void select_next_match(kit::Window& window, kit::Context<CellsSearchBar>& cx);
  void select_previous_match(kit::Window& window, kit::Context<CellsSearchBar>& cx);
  void clear_highlights();
  // Highlights, matches, the active match and a pending search all gone.
  void clear_search();
  void dismiss(kit::Context<CellsSearchBar>& cx);

  const std::vector<SearchMatch>& matches() const { return matches_; }
  std::optional<std::size_t> active_match() const { return active_match_; }
  const kit::Entity<kit::editor::EditorView>& query_editor() const { return query_editor_; }
  std::string query_text(kit::App& app) const;

  kit::Element render(kit::Window& window, kit::Context<CellsSearchBar>& cx);

  // Next and previous over n matches, wrapping; none when there are none.
  static std::optional<std::size_t> next_index(std::optional<std::size_t> active, std::size_t n);
  static std::optional<std::size_t> previous_index(std::optional<std::size_t> active,
                                                   std::size_t n);

 private:
  CellsSearchBar() = default;
  void reset_to_empty(kit::Context<CellsSearchBar>& cx);
  // The match task's last step: the new list, its highlights and the active match.
  void apply_matches(std::vector<SearchMatch> found, std::optional<SearchMatch> remembered,
                     std::optional<std::size_t> remembered_index, kit::AnyWindowHandle window,
                     kit::Context<CellsSearchBar>& cx);
  std::vector<kit::syntax::Span> spans_of(const Uuid& id) const;
  void reveal_later(const Uuid& id, kit::AnyWindowHandle window, kit::Context<CellsSearchBar>& cx);

  std::optional<std::size_t> active_match_;
  std::vector<SearchMatch> matches_;
  struct Highlighted {
    std::weak_ptr<kit::markdown::MarkdownView> view;
    Uuid cell_id;
  };
  std::vector<Highlighted> highlighted_views_;
  kit::Subscription query_edits_;
  std::optional<kit::Task> match_task_;
  kit::Entity<kit::editor::EditorView> query_editor_;
  ViewForCell view_for_cell_;
  CellText cell_text_;
  RevealMatch reveal_match_;
  VisibleCellIds visible_cell_ids_;
};

}  // namespace ulvane::ui::search_bar
