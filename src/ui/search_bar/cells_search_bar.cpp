/*
 * Searches the visible cells for the typed query, highlights the hits in their views and steps
 * through them. An edit or a refocus leads to update_matches, which spawns a task that collects
 * the hits; apply_matches then installs them, and select_match moves the active one. matches_,
 * active_match_ and highlighted_views_ belong together: active_match_ is an index into matches_,
 * so they are replaced or cleared as a group. Access to cells, views and scrolling comes in as
 * callbacks, which keeps the bar independent of the editor.
 */
#include "src/ui/search_bar/cells_search_bar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "kit/menu.hpp"
#include "kit/theme.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/search_bar/text_search.hpp"

namespace ulvane::ui::search_bar {

using kit::Context;
using kit::Window;
using kit::editor::EditorView;

CellsSearchBar CellsSearchBar::create(ViewForCell view_for_cell, CellText cell_text,
                                      RevealMatch reveal_match, VisibleCellIds visible_cell_ids,
                                      Context<CellsSearchBar>& cx) {
  CellsSearchBar bar;
  bar.view_for_cell_ = std::move(view_for_cell);
  bar.cell_text_ = std::move(cell_text);
  bar.reveal_match_ = std::move(reveal_match);
  bar.visible_cell_ids_ = std::move(visible_cell_ids);
  bar.query_editor_ = cx.app().new_entity<EditorView>([](Context<EditorView>& ecx) {
    return EditorView(ecx, kit::editor::EditorMode::SingleLine);
  });
  cx.app().update(bar.query_editor_, [](EditorView& view, Context<EditorView>&) {
    view.editor().set_placeholder("Search in page…");
  });
  // The handler receives the bar as `self` instead of capturing the local `bar`, which is about to
  // be returned by value. The subscription is stored in the bar, so it lasts as long as the bar
  // does.
  bar.query_edits_ = cx.template subscribe<kit::editor::EditedEvent>(
      bar.query_editor_, [](CellsSearchBar& self, const kit::Entity<EditorView>&,
                            const kit::editor::EditedEvent&, Context<CellsSearchBar>& cx) {
        // update_matches needs a window, and the event brings none; with no active window this
        // edit starts no search.
        auto window = cx.app().active_window();
        if (!window) return;
        (void)window->update(cx.app(), [&](Window& w, kit::App&) { self.update_matches(w, cx); });
      });
  // The views can outlive the bar, so their highlights have to be taken away when it is released.
  cx.on_release([](CellsSearchBar& self, kit::App&) { self.clear_search(); });
  return bar;
}

std::string CellsSearchBar::query_text(kit::App& app) const {
  return app.read(query_editor_).editor().text();
}

bool CellsSearchBar::is_focused(const Window& window, kit::App& app) const {
  return app.read(query_editor_).focus_handle().is_focused(window);
}

void CellsSearchBar::focus_and_refresh(Window& window, Context<CellsSearchBar>& cx) {
  window.focus(cx.app().read(query_editor_).focus_handle());
  // The old query is selected whole, so typing replaces it, while the refresh below searches for
  // it again in what may be changed cells.
  cx.app().update(query_editor_, [](EditorView& view, Context<EditorView>&) {
    auto& editor = view.editor();
    editor.select_range({0, editor.text().size()});
  });
  update_matches(window, cx);
}

// The index counts from zero and the display from one: index 2 of 7 matches reads "3/7". A query
// without hits reads "0/0", and an empty query has no counter.
std::optional<std::string> CellsSearchBar::active_match_text(kit::App& app) const {
  if (query_text(app).empty()) return std::nullopt;
  if (active_match_) return fmt::format("{}/{}", *active_match_ + 1, matches_.size());
  return fmt::format("0/{}", matches_.size());
}

void CellsSearchBar::clear_highlights() {
  for (const auto& highlighted : highlighted_views_) {
    // Views are held weakly; one that has been destroyed has no highlight left to remove.
    auto view = highlighted.view.lock();
    if (!view) continue;
    // Setting an unchanged (empty) search costs nothing: the view renders only on a change.
    view->set_search({});
  }
  highlighted_views_.clear();
}

void CellsSearchBar::clear_search() {
  clear_highlights();
  matches_.clear();
  active_match_.reset();
  // Dropping the task cancels a search still waiting to run, which would otherwise put matches and
  // highlights back after they were cleared.
  match_task_.reset();
}

void CellsSearchBar::reset_to_empty(Context<CellsSearchBar>& cx) {
  clear_search();
  cx.notify();
}

// Starts a new search and carries the active match along, both as a position and as an index, so
// that apply_matches can stay close to it. An empty query, one that cannot be built and an empty
// list of cells end alike: everything is cleared and no task starts.
void CellsSearchBar::update_matches(Window& window, Context<CellsSearchBar>& cx) {
  std::optional<SearchMatch> remembered;
  std::optional<std::size_t> remembered_index;
  // The range check comes first because the index is used to read matches_ in the next line.
  if (active_match_ && *active_match_ < matches_.size()) {
    remembered = matches_[*active_match_];
    remembered_index = active_match_;
  }
  const std::string text = query_text(cx.app());
  if (text.empty()) return reset_to_empty(cx);
  auto query = TextSearchQuery::build(text);
  if (!query) return reset_to_empty(cx);
  std::vector<Uuid> ids = visible_cell_ids_(cx.app());
  if (ids.empty()) return reset_to_empty(cx);

  auto shared_query = std::make_shared<TextSearchQuery>(std::move(*query));
  // The task outlives this call, so it gets a handle in place of the window reference.
  const kit::AnyWindowHandle handle = window.handle();
  // No delay: a search that has not run yet is cancelled by the next edit's.
  match_task_ = cx.spawn([shared_query, ids = std::move(ids), remembered, remembered_index,
                          cell_text = cell_text_,
                          handle](kit::WeakEntity<CellsSearchBar> weak, kit::App& app) {
    std::vector<SearchMatch> found;
    for (const Uuid& id : ids) {
      // The text is read when the task runs, not when it is spawned; a cell without one is
      // skipped.
      auto text = cell_text(id, app);
      if (!text) continue;
      for (auto [start, end] : shared_query->find_all(*text)) found.push_back({id, start, end, 0});
    }
    // Brings the matches of a cell together in an order that depends on the ids alone. The sort
    // must be stable: within a cell the order from find_all has to survive, because the numbering
    // below builds on it.
    std::stable_sort(found.begin(), found.end(), [](const SearchMatch& a, const SearchMatch& b) {
      return a.cell_id.bytes() < b.cell_id.bytes();
    });
    std::unordered_map<Uuid, std::size_t> seen;
    // Numbers the matches within their cell: for cells A, A, B the occurrences are 0, 1, 0.
    for (auto& match : found) match.occurrence = seen[match.cell_id]++;
    app.update_weak(weak, [&](CellsSearchBar& self, Context<CellsSearchBar>& cx) {
      self.apply_matches(std::move(found), remembered, remembered_index, handle, cx);
    });
  });
}

// Installs a finished search. Old highlights go first, since a view that had hits before may have
// none now. Then the active match is chosen: the same cell and range if it is still there,
// otherwise the old index, otherwise the first match.
void CellsSearchBar::apply_matches(std::vector<SearchMatch> found,
                                   std::optional<SearchMatch> remembered,
                                   std::optional<std::size_t> remembered_index,
                                   kit::AnyWindowHandle window, Context<CellsSearchBar>& cx) {
  clear_highlights();
  matches_ = std::move(found);
  active_match_.reset();
  std::unordered_map<Uuid, std::vector<kit::syntax::Span>> by_cell;
  for (const auto& match : matches_) by_cell[match.cell_id].push_back({match.start, match.end, {}});
  for (auto& [id, spans] : by_cell) {
    // A cell without a view keeps its matches in the count and in the stepping; it just shows no
    // highlight.
    auto view = view_for_cell_ ? view_for_cell_(id) : nullptr;
    if (!view) continue;
    highlighted_views_.push_back({view, id});
    // No span is marked as active here; select_match does that.
    view->set_search({std::move(spans), std::nullopt});
  }
  if (!matches_.empty()) {
    if (remembered) {
      auto same = std::find_if(matches_.begin(), matches_.end(), [&](const SearchMatch& m) {
        return m.cell_id == remembered->cell_id && m.start == remembered->start &&
               m.end == remembered->end;
      });
      // The active match has not moved, so nothing is revealed and the page does not jump.
      if (same != matches_.end()) {
        active_match_ = static_cast<std::size_t>(same - matches_.begin());
        cx.notify();
        return;
      }
    }
    // Growing the query usually lands here: a match at 5 to 7 becomes 5 to 8 and no longer
    // compares equal. Index 4 is then kept if there are at least 5 matches; with 3 it falls back
    // to 0.
    active_match_ = remembered_index && *remembered_index < matches_.size() ? *remembered_index : 0;
    reveal_later(matches_[*active_match_].cell_id, window, cx);
  }
  cx.notify();
}

// Waits until the current update is over, because the reveal callback updates another entity. The
// callback and the id are copied into the closure, so it needs nothing from the bar when it runs.
void CellsSearchBar::reveal_later(const Uuid& id, kit::AnyWindowHandle window,
                                  Context<CellsSearchBar>& cx) {
  cx.app().defer([reveal = reveal_match_, id, window](kit::App& app) {
    if (!reveal) return;
    (void)window.update(app, [&](Window& w, kit::App& a) { reveal(id, w, a); });
  });
}

// Makes one match active: rewrites the search of each highlighted view, asks for the cell to be
// revealed and moves the counter. An index past the end is ignored.
void CellsSearchBar::select_match(std::size_t index, Window& window, Context<CellsSearchBar>& cx) {
  if (index >= matches_.size()) return;
  const SearchMatch m = matches_[index];
  for (const auto& highlighted : highlighted_views_) {
    auto view = highlighted.view.lock();
    if (!view) continue;
    auto spans = spans_of(highlighted.cell_id);
    std::optional<std::size_t> active;
    // The other views get no active span, which takes the mark off the previously active match.
    // The occurrence is checked against the spans before it serves as an index into them.
    if (highlighted.cell_id == m.cell_id && m.occurrence < spans.size()) active = m.occurrence;
    view->set_search({std::move(spans), active});
  }
  reveal_later(m.cell_id, window.handle(), cx);
  active_match_ = index;
  window.refresh();
  cx.notify();
}

// Keeps the order of matches_, so a match's occurrence is its position in this list. Changing the
// order here would mark the wrong span.
std::vector<kit::syntax::Span> CellsSearchBar::spans_of(const Uuid& id) const {
  std::vector<kit::syntax::Span> spans;
  for (const auto& match : matches_)
    if (match.cell_id == id) spans.push_back({match.start, match.end, {}});
  return spans;
}

// Wraps at the end: with n = 3, index 2 leads to 0, and no active match also leads to 0. Zero
// matches must be handled first, as the remainder by zero is undefined.
std::optional<std::size_t> CellsSearchBar::next_index(std::optional<std::size_t> active,
                                                      std::size_t n) {
  if (n == 0) return std::nullopt;
  return active ? (*active + 1) % n : 0;
}

// Wraps at the start: with n = 3, index 0 or no active match leads to 2. The check for zero
// matches keeps n - 1 from wrapping round to a huge index.
std::optional<std::size_t> CellsSearchBar::previous_index(std::optional<std::size_t> active,
                                                          std::size_t n) {
  if (n == 0) return std::nullopt;
  return active && *active > 0 ? *active - 1 : n - 1;
}

void CellsSearchBar::select_next_match(Window& window, Context<CellsSearchBar>& cx) {
  if (auto index = next_index(active_match_, matches_.size())) select_match(*index, window, cx);
}

void CellsSearchBar::select_previous_match(Window& window, Context<CellsSearchBar>& cx) {
  if (auto index = previous_index(active_match_, matches_.size())) select_match(*index, window, cx);
}

// Clears its own state, then announces the dismissal; leaving search mode and moving the focus are
// up to the subscriber.
void CellsSearchBar::dismiss(Context<CellsSearchBar>& cx) {
  clear_search();
  cx.notify();
  cx.emit(CellsSearchBarDismissed{});
}

kit::Element CellsSearchBar::render(Window&, Context<CellsSearchBar>& cx) {
  const auto& colors = kit::theme(cx.app()).colors;
  const bool no_matches = matches_.empty();
  // Colours the query as an error when something was typed and there are no matches; an empty
  // query keeps the normal colour.
  const bool failed = no_matches && !query_text(cx.app()).empty();
  // An icon button whose click dispatches its action as its key would; the tooltip names the
  // action and the keys bound to it.
  auto button = [&](std::string id, std::string icon, std::string title, bool enabled,
                    auto action) {
    using Action = decltype(action);
    kit::Element el = kit::div()
                          .id(std::move(id))
                          .flex_row()
                          .items_center()
                          .justify_center()
                          .p(kit::rems(0.25f))
                          .rounded(4)
                          .tooltip(kit::Tooltip::for_action(std::move(title),
                                                            std::make_shared<Action>(action)))
                          .child(kit::svg(std::move(icon))
                                     .size(kit::rems(0.875f))
                                     .text_color(enabled ? colors.text : colors.text_disabled));
    // A disabled button gets no click handler at all, so it cannot dispatch its action.
    if (enabled) {
      el.cursor(kit::CursorStyle::PointingHand)
          .hover(kit::StyleRefinement::bg(colors.ghost_element_hover));
      el.on_click(
          [action](const kit::ClickEvent&, Window& w, kit::App&) { w.dispatch_action(action); });
    }
    return el;
  };

  kit::Element row = kit::div()
                         .id("cells-search-row")
                         .key_context("CellsSearchBar")
                         .track_focus(cx.app().read(query_editor_).focus_handle())
                         .flex_row()
                         .items_center()
                         .gap(kit::rems(0.5f));
  row.on_action(cx.listener<cells_editor::DismissSearch>(
      [](CellsSearchBar& self, const cells_editor::DismissSearch&, Window&,
         Context<CellsSearchBar>& cx) { self.dismiss(cx); }));
  row.on_action(cx.listener<cells_editor::SelectNextMatch>(
      [](CellsSearchBar& self, const cells_editor::SelectNextMatch&, Window& w,
         Context<CellsSearchBar>& cx) { self.select_next_match(w, cx); }));
  row.on_action(cx.listener<cells_editor::SelectPreviousMatch>(
      [](CellsSearchBar& self, const cells_editor::SelectPreviousMatch&, Window& w,
         Context<CellsSearchBar>& cx) { self.select_previous_match(w, cx); }));
  row.child(kit::div()
                .id("search-input")
                .flex_1()
                .min_w(kit::rems(8))
                .min_h(kit::rems(2))
                .flex_row()
                .items_center()
                .px(kit::rems(0.375f))
                .border(1, colors.border)
                .rounded(6)
                .text_color(failed ? colors.error : colors.text)
                .child(kit::view(query_editor_)));
  // The counter has a minimum width and is present even when its text is empty, which steadies the
  // buttons beside it as short counts come and go.
  row.child(kit::div()
                .flex_row()
                .items_center()
                .gap(kit::rems(0.25f))
                .shrink_0()
                .child(button("search-prev", "icons/chevron_left.svg", "Previous Match", !no_matches,
                              cells_editor::SelectPreviousMatch{}))
                .child(button("search-next", "icons/chevron_right.svg", "Next Match", !no_matches,
                              cells_editor::SelectNextMatch{}))
                .child(kit::div()
                           .id("search-counter")
                           .min_w(kit::rems(2.5f))
                           .child(kit::text(active_match_text(cx.app()).value_or(""))
                                      .text_color(no_matches ? colors.text_muted : colors.text)))
                .child(button("search-dismiss", "icons/close.svg", "Close Search", true,
                              cells_editor::DismissSearch{})));
  return kit::div()
      .id("cells-search-bar")
      .w_full()
      .p(kit::rems(0.375f))
      .border_b(1, colors.border.with_alpha(0.6f))
      .bg(colors.surface_background)
      .child(row);
}

}  // namespace ulvane::ui::search_bar
