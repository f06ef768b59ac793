#pragma once
// The find-in-page bar of a cells editor: finds a text in the cells shown as rows, highlights
// the occurrences in their rendered Markdown, and steps an active match back and forth, asking
// the editor to reveal the cell of each.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "kit/app.hpp"
#include "kit/editor/editor_view.hpp"
#include "kit/element.hpp"
#include "kit/executor.hpp"
#include "kit/markdown/markdown.hpp"
#include "kit/subscription.hpp"
#include "kit/window.hpp"

namespace ulvane::ui::cells_editor {

using base::Uuid;

struct SearchMatch {
  Uuid cell_id;
  std::size_t start = 0;  // bytes of the cell's content text
  std::size_t end = 0;
  std::size_t occurrence = 0;  // among the matches of the same cell
  friend bool operator==(const SearchMatch&, const SearchMatch&) = default;
};

struct CellsSearchBarEvent {
  enum class Kind : std::uint8_t { Dismissed };
  Kind kind = Kind::Dismissed;
};

// Occurrences of `query` in `text`, left to right, not overlapping, as byte ranges. An ASCII
// query ignores the case of ASCII letters; any other query uses Unicode case folding.
std::vector<std::pair<std::size_t, std::size_t>> find_occurrences(std::string_view text,
                                                                  std::string_view query);

// The match after (or before) `active` among `count`, wrapping around; without an active match
// the first (or the last). None when there are no matches.
std::optional<std::size_t> step_match_index(std::size_t count, std::optional<std::size_t> active,
                                            bool forward);

class CellsSearchBar {
 public:
  using ViewForCell = std::function<std::shared_ptr<kit::markdown::MarkdownView>(const Uuid&)>;
  using CellText = std::function<std::optional<std::string>(const Uuid&, kit::App&)>;
  using RevealMatch = std::function<void(const Uuid&, kit::App&)>;
  using VisibleCellIds = std::function<std::vector<Uuid>(kit::App&)>;

  static CellsSearchBar create(ViewForCell view_for_cell, CellText cell_text,
                               RevealMatch reveal_match, VisibleCellIds visible_cell_ids,
                               kit::Context<CellsSearchBar>& cx);

  void focus_and_refresh(kit::Window& window, kit::Context<CellsSearchBar>& cx);
  bool is_focused(const kit::Window& window, kit::App& app) const;
  void update_matches(kit::Context<CellsSearchBar>& cx);
  void select_match(std::size_t index, kit::Window& window, kit::Context<CellsSearchBar>& cx);
  // Selects the next or previous match; nothing without matches.
  void step(bool forward, kit::Window& window, kit::Context<CellsSearchBar>& cx);
  // Takes the match highlighting off the views it was put on.
  void notify_changed(kit::Context<CellsSearchBar>& cx);
  // Forgets the matches and cancels a search that has not run.
  void clear_search(kit::Context<CellsSearchBar>& cx);
  void dismiss(kit::Context<CellsSearchBar>& cx);
  void set_query(std::string_view text, kit::Context<CellsSearchBar>& cx);

  const std::vector<SearchMatch>& matches() const { return matches_; }
  std::optional<std::size_t> active_match() const { return active_match_; }
  bool is_active() const { return active_; }
  void set_active(bool active) { active_ = active; }
  bool has_pending_search() const { return match_task_.has_value(); }
  std::optional<std::string> active_match_text(kit::App& app) const;
  const kit::Entity<kit::editor::EditorView>& query_editor() const { return query_editor_; }

  kit::Element render(kit::Window& window, kit::Context<CellsSearchBar>& cx);

 private:
  CellsSearchBar() = default;
  void apply_matches(std::vector<SearchMatch> found, std::optional<SearchMatch> remembered,
                     std::optional<std::size_t> remembered_index, kit::Context<CellsSearchBar>& cx);

  std::optional<std::size_t> active_match_;
  std::vector<SearchMatch> matches_;
  std::vector<std::weak_ptr<kit::markdown::MarkdownView>> highlighted_views_;
  std::vector<kit::Subscription> subscriptions_;
  std::optional<kit::Task> match_task_;
  kit::Entity<kit::editor::EditorView> query_editor_;
  ViewForCell view_for_cell_;
  CellText cell_text_;
  RevealMatch reveal_match_;
  VisibleCellIds visible_cell_ids_;
  bool active_ = false;
};

}  // namespace ulvane::ui::cells_editor
