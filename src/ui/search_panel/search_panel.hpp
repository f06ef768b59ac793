#pragma once
// The search over all cells that the main window and the focus window draw over their content.
// Every edit starts a debounced request on the active server; outcomes of superseded searches
// are dropped. The panel only reports the user's choice; its host opens or creates.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/uuid.hpp"
#include "kit/app.hpp"
#include "kit/editor/editor_view.hpp"
#include "kit/list.hpp"
#include "src/api/records.hpp"

namespace ulvane::ui::search_panel {

using api::SearchResultItem;
using base::Uuid;

inline constexpr kit::Duration kSearchDebounce{150};
inline constexpr std::size_t kSearchLimit = 50;
inline constexpr std::string_view kSearchType = "smart";

struct OpenCell {
  Uuid id;
  friend bool operator==(const OpenCell&, const OpenCell&) = default;
};
struct CreateCell {
  std::string text;
  friend bool operator==(const CreateCell&, const CreateCell&) = default;
};
struct Close {
  friend bool operator==(const Close&, const Close&) = default;
};
using SearchPanelEvent = std::variant<OpenCell, CreateCell, Close>;

using Range = std::pair<std::size_t, std::size_t>;  // byte offsets, half open

// The words of `query` found in `content`, case-insensitively, as sorted, merged byte ranges.
std::vector<Range> highlight_ranges(std::string_view content, std::string_view query);

// The panel's keys (escape, up, down, enter, cmd-enter, cmd-w) in its key context
// "SearchWindow"; enter and cmd-enter only while its field has the focus.
void init_search_panel_key_bindings(kit::App& app);

class SearchPanel {
 public:
  // A new panel with an empty search field; every completed edit of the field searches for its
  // whole text.
  static kit::Entity<SearchPanel> create(kit::App& app);

  kit::Element render(kit::Window& window, kit::Context<SearchPanel>& cx);
  // Focusing the panel puts the caret into its field.
  const kit::FocusHandle& focus_handle(kit::App& app) const;
  const kit::Entity<kit::editor::EditorView>& search_input() const { return search_input_; }

  // Prefills the field and searches for it; an empty text changes nothing.
  void set_search_text(std::string text, kit::Context<SearchPanel>& cx);
  // The field's edit notification: its whole text.
  void on_field_edited(std::string text, kit::Context<SearchPanel>& cx);
  void run_search(std::string query, kit::Context<SearchPanel>& cx);

  void select_next(kit::Context<SearchPanel>& cx);
  void select_previous(kit::Context<SearchPanel>& cx);
  void open_selected(kit::Context<SearchPanel>& cx);
  void create_new_cell(kit::Context<SearchPanel>& cx);
  void close(kit::Context<SearchPanel>& cx);
  // A press on hit row `index`.
  void click_row(std::size_t index, kit::Context<SearchPanel>& cx);

  const std::string& field_text() const { return field_text_; }
  const std::vector<SearchResultItem>& results() const { return results_; }
  const std::vector<std::vector<Range>>& ranges() const { return highlight_ranges_; }
  std::optional<std::size_t> selected_index() const { return selected_index_; }
  bool is_searching() const { return is_searching_; }
  std::uint64_t search_generation() const { return search_generation_; }
  // What the body shows: "Searching...", the hits, "No results found" or the prompt.
  enum class Body { Searching, Hits, NoResults, Prompt };
  Body body() const;

 private:
  using Outcome = base::Result<std::vector<SearchResultItem>>;
  void apply(std::uint64_t generation, const std::string& query, Outcome outcome,
             kit::Context<SearchPanel>& cx);
  void move_selection(int step, kit::Context<SearchPanel>& cx);
  kit::Element render_row(std::size_t index, kit::WeakEntity<SearchPanel> weak) const;

  kit::Entity<kit::editor::EditorView> search_input_;
  std::shared_ptr<kit::ListState> list_state_;
  std::optional<std::size_t> selected_index_;
  std::vector<SearchResultItem> results_;
  std::vector<std::vector<Range>> highlight_ranges_;
  kit::Task search_task_;
  std::string field_text_;
  std::uint64_t search_generation_ = 0;
  bool is_searching_ = false;
};

}  // namespace ulvane::ui::search_panel
