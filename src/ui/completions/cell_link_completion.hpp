#pragma once
// Links to other cells: the query is the cached selection, the text inside brackets around
// the caret or the last word before it; the server's search finds the cells, and each item
// replaces the query with a Markdown link to its cell.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kit/app.hpp"
#include "kit/editor/completion.hpp"
#include "src/api/client.hpp"
#include "src/api/records.hpp"

namespace ulvane::ui::completions {

// What the query of a completion request is, and the part of the text a confirmed item
// replaces.
struct LinkQuery {
  std::string text;
  kit::editor::Range range;
};

// The bracket rule, then the last-word rule (no cached selection involved).
LinkQuery extract_link_query(std::string_view text, std::size_t cursor);
// Whether every character of the lower-cased query occurs in the lower-cased content in order.
bool matches_in_order(std::string_view query, std::string_view content);
// The character position a label's snippet centres on.
std::size_t label_match_position(std::string_view flat_text, std::string_view query);
// At most 80 characters of `text` around character `position`, with "..." where it was cut.
std::string snippet_at(std::string_view text, std::size_t position);
// The label of a hit's item for `query`.
std::string link_label(std::string_view content, std::string_view query);
// "[label](ulvane://cell/<id>) ", with the characters that would end the label escaped.
std::string cell_link_text(std::string_view label, const base::Uuid& id);

struct TaskStatusVisual {
  std::string_view icon;
  std::string_view text;
};
TaskStatusVisual get_task_status_visual_from_str(std::string_view status);

// The menu item of one search hit.
kit::editor::CompletionItem link_item(const api::SearchResultItem& hit, std::string_view query,
                                      kit::editor::Range range);

class UlvaneCellGlobalProvider : public kit::editor::CompletionProvider {
 public:
  // Searches through the client cell manager of `app`.
  explicit UlvaneCellGlobalProvider(kit::App& app)
      : app_(&app), state_(std::make_shared<State>()) {}

  // A selection the next request takes as its query and its range.
  void cache_selection(std::string text, std::size_t start, std::size_t end);
  bool has_cached_selection() const { return state_->cached_selection.has_value(); }

  // Blocks on the server while it searches.
  kit::editor::CompletionResponse completions(const kit::editor::TextEditor& editor,
                                              std::size_t position) override;
  // Searches and builds the items on the background pool, and answers with them on the main
  // thread. One search is out at a time: a request made meanwhile waits for it and replaces
  // any request already waiting, so fast typing sends the server only the latest query, never
  // a queue of stale ones.
  void request_completions(const kit::editor::TextEditor& editor, std::size_t position,
                           kit::editor::CompletionReply reply) override;
  bool is_completion_trigger(const kit::editor::TextEditor&, std::size_t,
                             std::string_view) override {
    return true;
  }

 private:
  struct CachedSelection {
    std::string text;
    std::size_t start = 0;
    std::size_t end = 0;
  };
  // A query waiting for the search in flight to end.
  struct Waiting {
    LinkQuery query;
    kit::editor::CompletionReply reply;
  };
  struct State {
    std::optional<CachedSelection> cached_selection;
    // The searches' own copy of the cell manager's client (a connection of its own), used by
    // one search at a time.
    std::shared_ptr<api::ApiClient> client;
    kit::Task in_flight;
    bool searching = false;
    std::optional<Waiting> waiting;
  };
  // The query of a request: the cached selection (taken out) or the text around the caret.
  LinkQuery take_query(const kit::editor::TextEditor& editor, std::size_t position);
  static void search(kit::App& app, const std::shared_ptr<State>& state, LinkQuery query,
                     kit::editor::CompletionReply reply);
  kit::App* app_;
  std::shared_ptr<State> state_;  // copies of the provider share it
};

}  // namespace ulvane::ui::completions
