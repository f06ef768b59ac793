/*
 * Finds the typed text in the visible cells without regard to case, highlights the matches and
 * steps through them. An edit of the query or a refocus of the bar calls update_matches, which
 * spawns a search over the cell texts; apply_matches then takes the result, sets the highlights
 * and keeps or picks the active match. Cells are reached only through the callbacks given to
 * create. The matches, the active index and the list of highlighted views belong together, and old
 * highlights must be cleared before that list is filled again.
 */
#include "src/ui/cells_editor/cells_search_bar.hpp"

#include <fmt/format.h>
#include <unicode/uregex.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/log.hpp"

namespace ulvane::ui::cells_editor {

namespace {

// In UTF-8 each byte of a character outside ASCII is 0x80 or more, so this tells whether comparing
// byte by byte is enough. Without the cast, a signed char would make such bytes negative and let
// them pass.
bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Turns both "\r\n" and a lone "\r" into one "\n": "a\r\nb\rc" becomes "a\nb\nc".
std::string normalise_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

// Returns half-open byte ranges from left to right without overlap, because a hit moves on by the
// whole query: "aa" in "aaaa" gives 0 to 2 and 2 to 4. The query must not be empty.
std::vector<std::pair<std::size_t, std::size_t>> ascii_occurrences(std::string_view text,
                                                                   std::string_view query) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  auto same = [](char a, char b) {
    // tolower is undefined for negative values other than EOF, hence the casts.
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  };
  // The bound keeps the comparison inside the text and yields nothing when the query is longer
  // than the text.
  for (std::size_t at = 0; at + query.size() <= text.size();) {
    if (std::equal(query.begin(), query.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
                   same)) {
      out.emplace_back(at, at + query.size());
      at += query.size();
    } else {
      ++at;
    }
  }
  return out;
}

// Uses ICU for queries with characters outside ASCII, whose case cannot be folded byte by byte:
// "É" is found in "Café" at bytes 3 to 5. The literal flag makes signs such as "." or "*" match
// themselves.
std::vector<std::pair<std::size_t, std::size_t>> folded_occurrences(std::string_view text,
                                                                    std::string_view query) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  UErrorCode status = U_ZERO_ERROR;
  UText pattern = UTEXT_INITIALIZER;
  utext_openUTF8(&pattern, query.data(), static_cast<int64_t>(query.size()), &status);
  URegularExpression* re =
      uregex_openUText(&pattern, UREGEX_LITERAL | UREGEX_CASE_INSENSITIVE, nullptr, &status);
  utext_close(&pattern);
  if (U_FAILURE(status)) {
    if (re) uregex_close(re);
    return out;
  }
  UText subject = UTEXT_INITIALIZER;
  // The UText refers to the bytes of the text without copying them, so the text must stay alive
  // until the loop is done. ICU calls do nothing once the status holds an error, so the loop
  // condition also covers a failure here.
  utext_openUTF8(&subject, text.data(), static_cast<int64_t>(text.size()), &status);
  uregex_setUText(re, &subject, &status);
  // Native indexes of UTF-8 text are byte offsets.
  while (U_SUCCESS(status) && uregex_findNext(re, &status)) {
    const auto start = uregex_start64(re, 0, &status);
    const auto end = uregex_end64(re, 0, &status);
    // Stops at an error or an empty match, so each range returned has a length.
    if (U_FAILURE(status) || end <= start) break;
    out.emplace_back(static_cast<std::size_t>(start), static_cast<std::size_t>(end));
  }
  uregex_close(re);
  utext_close(&subject);
  return out;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> find_occurrences(std::string_view text,
                                                                  std::string_view query) {
  // An empty query would match at every position and the ASCII scan would never advance.
  if (query.empty()) return {};
  // Only the query decides. An ASCII query cannot match inside a multi-byte character, so the byte
  // scan also serves texts that contain such characters.
  return is_ascii(query) ? ascii_occurrences(text, query) : folded_occurrences(text, query);
}

CellsSearchBar CellsSearchBar::create(ViewForCell view_for_cell, CellText cell_text,
                                      RevealMatch reveal_match, VisibleCellIds visible_cell_ids,
                                      kit::Context<CellsSearchBar>& cx) {
  CellsSearchBar bar;
  bar.view_for_cell_ = std::move(view_for_cell);
  bar.cell_text_ = std::move(cell_text);
  bar.reveal_match_ = std::move(reveal_match);
  bar.visible_cell_ids_ = std::move(visible_cell_ids);
  bar.query_editor_ =
      cx.app().new_entity<kit::editor::EditorView>([](kit::Context<kit::editor::EditorView>& ecx) {
        return kit::editor::EditorView(ecx, kit::editor::EditorMode::SingleLine);
      });
  cx.app().update(bar.query_editor_, [](kit::editor::EditorView& view, auto&) {
    view.editor().set_placeholder("Search in page…");
  });
  bar.subscriptions_.push_back(cx.template subscribe<kit::editor::EditedEvent>(
      bar.query_editor_, [](CellsSearchBar& self, const auto&, const kit::editor::EditedEvent&,
                            kit::Context<CellsSearchBar>& cx) { self.update_matches(cx); }));
  return bar;
}

bool CellsSearchBar::is_focused(const kit::Window& window, kit::App& app) const {
  return app.read(query_editor_).focus_handle().is_focused(window);
}

void CellsSearchBar::focus_and_refresh(kit::Window& window, kit::Context<CellsSearchBar>& cx) {
  active_ = true;
  window.focus(cx.app().read(query_editor_).focus_handle());
  cx.app().update(query_editor_,
                  [](kit::editor::EditorView& view, kit::Context<kit::editor::EditorView>& ecx) {
                    // With the old query selected, typing replaces it. Until then it is searched
                    // again, as the visible cells may have changed since the last search.
                    view.editor().select_all();
                    view.changed(ecx);
                  });
  update_matches(cx);
}

// Does not call update_matches itself; the new search depends on the EditedEvent subscription made
// in create.
void CellsSearchBar::set_query(std::string_view text, kit::Context<CellsSearchBar>& cx) {
  cx.app().update(query_editor_,
                  [&](kit::editor::EditorView& view, kit::Context<kit::editor::EditorView>& ecx) {
                    view.editor().set_text(text);
                    view.changed(ecx);
                  });
}

void CellsSearchBar::update_matches(kit::Context<CellsSearchBar>& cx) {
  // The active match is copied now, because the search runs later and its result replaces the list
  // that the index points into.
  std::optional<SearchMatch> remembered;
  std::optional<std::size_t> remembered_index;
  if (active_match_ && *active_match_ < matches_.size()) {
    remembered = matches_[*active_match_];
    remembered_index = active_match_;
  }
  const std::string query = normalise_newlines(cx.app().read(query_editor_).editor().text());
  std::vector<Uuid> ids = query.empty() ? std::vector<Uuid>{} : visible_cell_ids_(cx.app());
  if (ids.empty()) {
    // Also drops a search still waiting to run, whose result would otherwise bring matches back
    // for an emptied query.
    clear_search(cx);
    cx.notify();
    return;
  }
  // A search that has not run yet is dropped by the next keystroke's.
  match_task_ = cx.spawn([query, ids = std::move(ids), remembered, remembered_index](
                             kit::WeakEntity<CellsSearchBar> weak, kit::App& app) {
    // The bar may be gone by the time the search runs.
    auto bar = weak.upgrade();
    if (!bar) return;
    const auto cell_text = app.read(*bar).cell_text_;
    std::vector<SearchMatch> found;
    for (const auto& id : ids) {
      auto text = cell_text(id, app);
      if (!text) continue;
      for (auto [start, end] : find_occurrences(*text, query)) found.push_back({id, start, end, 0});
    }
    // Groups the matches by cell, which the numbering below needs. The sort is stable, so within
    // one cell they stay in text order. Stepping therefore follows the bytes of the cell ids and
    // not the order of the rows.
    std::stable_sort(found.begin(), found.end(), [](const SearchMatch& a, const SearchMatch& b) {
      return a.cell_id.bytes() < b.cell_id.bytes();
    });
    // Numbers the matches within each cell from 0: two in one cell and one in the next get 0, 1,
    // 0.
    for (std::size_t i = 0; i < found.size(); ++i)
      found[i].occurrence =
          i > 0 && found[i - 1].cell_id == found[i].cell_id ? found[i - 1].occurrence + 1 : 0;
    app.update(*bar, [&](CellsSearchBar& self, kit::Context<CellsSearchBar>& cx) {
      self.match_task_.reset();
      self.apply_matches(std::move(found), remembered, remembered_index, cx);
    });
  });
}

void CellsSearchBar::apply_matches(std::vector<SearchMatch> found,
                                   std::optional<SearchMatch> remembered,
                                   std::optional<std::size_t> remembered_index,
                                   kit::Context<CellsSearchBar>& cx) {
  // Must come first: a view that has no match in the new result is not reached by the loop below
  // and would keep its old highlight.
  notify_changed(cx);
  matches_ = std::move(found);
  active_match_.reset();
  std::map<Uuid, std::vector<kit::syntax::Span>> by_cell;
  for (const auto& m : matches_) by_cell[m.cell_id].push_back({m.start, m.end, {}});
  for (auto& [id, spans] : by_cell) {
    auto view = view_for_cell_(id);
    // A cell without a view gets no highlight, but its matches still count and can be stepped to.
    if (!view) continue;
    highlighted_views_.push_back(view);
    view->set_search({std::move(spans), std::nullopt});
  }
  if (!matches_.empty()) {
    if (remembered) {
      // If the same range in the same cell is still a match, it stays active and nothing is
      // revealed, so the page does not jump while the query is edited.
      auto same = std::find_if(matches_.begin(), matches_.end(), [&](const SearchMatch& m) {
        return m.cell_id == remembered->cell_id && m.start == remembered->start &&
               m.end == remembered->end;
      });
      if (same != matches_.end()) {
        active_match_ = static_cast<std::size_t>(same - matches_.begin());
        cx.notify();
        return;
      }
    }
    // Otherwise the old position is kept if it still exists: index 4 stays 4 among six matches but
    // becomes 0 among three.
    const std::size_t index =
        remembered_index && *remembered_index < matches_.size() ? *remembered_index : 0;
    active_match_ = index;
    auto reveal = reveal_match_;
    const Uuid id = matches_[index].cell_id;
    // Deferred so that the callback does not run in the middle of this update of the bar.
    cx.app().defer([reveal, id](kit::App& app) { reveal(id, app); });
  }
  cx.notify();
}

void CellsSearchBar::select_match(std::size_t index, kit::Window& window,
                                  kit::Context<CellsSearchBar>& cx) {
  if (index >= matches_.size()) return;
  const SearchMatch m = matches_[index];
  auto target = view_for_cell_(m.cell_id);
  // Each highlighted view gets its spans again, not just the target, which removes the active mark
  // from the view that had it before.
  for (const auto& weak : highlighted_views_) {
    auto view = weak.lock();
    if (!view) continue;
    std::vector<kit::syntax::Span> spans;
    for (const auto& other : matches_)
      if (view == view_for_cell_(other.cell_id)) spans.push_back({other.start, other.end, {}});
    std::optional<std::size_t> active;
    // The spans were collected in the order of the matches, so the occurrence number serves as the
    // index of the active span: occurrence 1 of three marks the second.
    if (view == target && m.occurrence < spans.size()) active = m.occurrence;
    view->set_search({std::move(spans), active});
  }
  auto reveal = reveal_match_;
  window.defer([reveal, id = m.cell_id](kit::Window&, kit::App& app) { reveal(id, app); });
  active_match_ = index;
  cx.notify();
}

// Wraps at both ends. With three matches, forward from 2 gives 0 and backward from 0 gives 2; with
// none active, forward starts at 0 and backward at 2.
std::optional<std::size_t> step_match_index(std::size_t count, std::optional<std::size_t> active,
                                            bool forward) {
  if (count == 0) return std::nullopt;
  if (forward) return active ? (*active + 1) % count : 0;
  return active && *active > 0 ? *active - 1 : count - 1;
}

void CellsSearchBar::step(bool forward, kit::Window& window, kit::Context<CellsSearchBar>& cx) {
  if (auto index = step_match_index(matches_.size(), active_match_, forward))
    select_match(*index, window, cx);
}

void CellsSearchBar::notify_changed(kit::Context<CellsSearchBar>&) {
  // The views are held weakly, so one that has been closed is skipped.
  for (const auto& weak : highlighted_views_)
    if (auto view = weak.lock()) view->set_search({});
  highlighted_views_.clear();
}

void CellsSearchBar::clear_search(kit::Context<CellsSearchBar>& cx) {
  notify_changed(cx);
  matches_.clear();
  active_match_.reset();
  // A pending search must go too, or it would fill the cleared list again.
  match_task_.reset();
}

// The query text is kept, so focus_and_refresh can offer it again. The event goes out last, when
// the matches and highlights are already gone.
void CellsSearchBar::dismiss(kit::Context<CellsSearchBar>& cx) {
  clear_search(cx);
  cx.notify();
  cx.emit(CellsSearchBarEvent{});
}

// The position is shown from 1: index 2 of seven matches reads "3/7", and "0/7" means none is
// active. An empty query gives no text.
std::optional<std::string> CellsSearchBar::active_match_text(kit::App& app) const {
  if (app.read(query_editor_).editor().text().empty()) return std::nullopt;
  if (active_match_) return fmt::format("{}/{}", *active_match_ + 1, matches_.size());
  return fmt::format("0/{}", matches_.size());
}

kit::Element CellsSearchBar::render(kit::Window&, kit::Context<CellsSearchBar>& cx) {
  kit::Element row = kit::div()
                         .id("cells-search-bar")
                         .key_context("CellsSearchBar")
                         .flex_row()
                         .items_center()
                         .gap(kit::rems(0.5f))
                         .w_full();
  row.on_action(cx.template listener<DismissSearch>(
      [](CellsSearchBar& self, const DismissSearch&, kit::Window&,
         kit::Context<CellsSearchBar>& cx) { self.dismiss(cx); }));
  row.on_action(cx.template listener<SelectNextMatch>(
      [](CellsSearchBar& self, const SelectNextMatch&, kit::Window& window,
         kit::Context<CellsSearchBar>& cx) { self.step(true, window, cx); }));
  row.on_action(cx.template listener<SelectPreviousMatch>(
      [](CellsSearchBar& self, const SelectPreviousMatch&, kit::Window& window,
         kit::Context<CellsSearchBar>& cx) { self.step(false, window, cx); }));
  row.child(kit::div().flex_1().min_w(kit::rems(8)).child(kit::view(query_editor_)));
  row.child(kit::text(active_match_text(cx.app()).value_or("")).text_size(12));
  return kit::div().p(kit::rems(0.375f)).w_full().child(row);
}

}  // namespace ulvane::ui::cells_editor
