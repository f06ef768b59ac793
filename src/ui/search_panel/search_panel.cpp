/*
 * Runs the cell search panel: the text of a single-line field goes to the API client after a
 * debounce, and the hits appear as rows with the query's words highlighted. Each completed edit
 * passes through on_field_edited to run_search, whose answer arrives in apply, which sets the
 * hits, their ranges, the selection and the list state together. A generation counter discards the
 * answers of superseded searches. Keys reach the panel as actions handled in render. Opening,
 * creating and closing only emit events, so whoever holds the panel has to act on them.
 */
#include "src/ui/search_panel/search_panel.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <tuple>

#include "kit/element.hpp"
#include "kit/keymap.hpp"
#include "kit/theme.hpp"
#include "src/api/client.hpp"
#include "src/api/log.hpp"
#include "src/app/actions/actions.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/breadcrumb/cell_breadcrumb.hpp"
#include "src/ui/completions/text_chars.hpp"

namespace ulvane::ui::search_panel {

namespace {

std::shared_ptr<spdlog::logger> panel_log() {
  return api::named_logger("ulvane::ui::search::search_panel");
}

bool is_word_break(UChar32 c) {
  return u_isUWhiteSpace(c) || c == '!' || c == ',' || c == '.' || c == ';' || c == '?';
}

// Splits at white space and the five punctuation marks above, dropping empty pieces: "Buy milk,
// eggs!" gives "Buy", "milk" and "eggs". Other punctuation stays inside its word.
std::vector<std::string> query_words(std::string_view query) {
  std::vector<std::string> words;
  std::string current;
  std::int32_t i = 0, length = static_cast<std::int32_t>(query.size());
  auto flush = [&] {
    if (!current.empty()) words.push_back(std::move(current));
    // A moved-from string has an unspecified value, so it is cleared before the next word is
    // gathered.
    current.clear();
  };
  while (i < length) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(query.data(), i, length, c);
    // U8_NEXT yields a negative value for ill-formed bytes; they count as part of the word and are
    // copied as they are.
    if (c >= 0 && is_word_break(c)) {
      flush();
    } else {
      current.append(
          query.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  flush();
  return words;
}

// The root locale keeps the result independent of the user's language; Turkish rules, for example,
// would turn "I" into a dotless i.
std::string lower(const icu::UnicodeString& text) {
  icu::UnicodeString lowered = text;
  lowered.toLower(icu::Locale::getRoot());
  std::string out;
  lowered.toUTF8String(out);
  return out;
}

}  // namespace

// Returns sorted, non-overlapping byte ranges of content, which render_row relies on when it cuts
// the text into runs. Each word of the query is searched on its own and also matches inside longer
// words. A query without words gives no ranges.
std::vector<Range> highlight_ranges(std::string_view content, std::string_view query) {
  auto words = query_words(query);
  if (words.empty()) return {};

  // Lower-cased one character at a time, remembering where each produced character came from.
  std::string lowered;
  std::vector<std::pair<std::size_t, std::size_t>> origin;  // lowered offset → content offset
  std::int32_t i = 0, length = static_cast<std::int32_t>(content.size());
  while (i < length) {
    std::size_t from = static_cast<std::size_t>(i);
    UChar32 c;
    U8_NEXT(content.data(), i, length, c);
    // Ill-formed bytes count as U+FFFD, the same replacement that fromUTF8 makes in the query's
    // words, so the search goes on past them.
    if (c < 0) c = 0xFFFD;
    icu::UnicodeString one(c);
    one.toLower(icu::Locale::getRoot());
    // One character can lower-case to several, and each of them is recorded with the offset of the
    // character it came from.
    for (std::int32_t k = 0; k < one.length(); k = one.moveIndex32(k, 1)) {
      origin.emplace_back(lowered.size(), from);
      icu::UnicodeString(one.char32At(k)).toUTF8String(lowered);
    }
  }
  // Lower-casing can change the number of bytes, so an offset in lowered is not valid in content.
  // With the three-byte Kelvin sign in "5 K", lowered is "5 k": the word "k" is found at 2 to 3,
  // and the end of lowered maps to the end of content, giving (2, 5).
  auto to_content = [&](std::size_t offset) {
    if (offset == lowered.size()) return content.size();
    // The entries are in rising order of lowered offset, as they were appended, so a binary search
    // works. Pairing the offset with 0 finds the first entry at or after it.
    auto it =
        std::lower_bound(origin.begin(), origin.end(), std::make_pair(offset, std::size_t{0}));
    return it != origin.end() && it->first == offset ? it->second : content.size();
  };

  std::vector<Range> ranges;
  for (const auto& word : words) {
    std::string needle = lower(icu::UnicodeString::fromUTF8(word));
    // An empty needle would be found at the same place again and again, and the loop below would
    // not end.
    if (needle.empty()) continue;
    for (auto at = lowered.find(needle); at != std::string::npos;
         at = lowered.find(needle, at + needle.size())) {
      ranges.emplace_back(to_content(at), to_content(at + needle.size()));
    }
  }
  // The ranges were gathered word by word, so they must be sorted before one pass can merge them.
  std::stable_sort(ranges.begin(), ranges.end());
  std::vector<Range> merged;
  for (const auto& range : ranges) {
    // Touching ranges merge as well as overlapping ones: "foo bar" searched in "foobar" gives (0,
    // 3) and (3, 6), which become (0, 6). A repeated word adds nothing new.
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

// Binds the panel's keys to actions. Enter and cmd-enter need a single-line editor inside the
// panel, while escape, cmd-w and the arrows are bound for the panel as a whole.
void init_search_panel_key_bindings(kit::App& app) {
  using namespace ulvane::actions;
  constexpr std::string_view panel = "SearchWindow";
  constexpr std::string_view field = "SearchWindow > Editor && mode == single_line";
  // The field's own up and down sit as deep as the field: these must sit there too to win.
  constexpr std::string_view in_field = "SearchWindow > Editor";
  app.bind_keys({
      {"escape", CloseSearchWindow{}, panel},
      {"down", SearchSelectNext{}, panel},
      {"up", SearchSelectPrevious{}, panel},
      {"down", SearchSelectNext{}, in_field},
      {"up", SearchSelectPrevious{}, in_field},
      {"enter", SearchOpenSelected{}, field},
      {"cmd-enter", SearchCreateNewCell{}, field},
      {"cmd-w", CloseSearchWindow{}, panel},
  });
}

// Builds the panel with its own search field and an empty list, and connects the field's edits to
// the search.
kit::Entity<SearchPanel> SearchPanel::create(kit::App& app) {
  using kit::editor::EditorView;
  return app.new_entity<SearchPanel>([](kit::Context<SearchPanel>& cx) {
    SearchPanel panel;
    panel.list_state_ = std::make_shared<kit::ListState>(0, kit::ListAlignment::Top, 600.0f);
    panel.search_input_ = cx.app().new_entity<EditorView>([](kit::Context<EditorView>& ecx) {
      return EditorView(ecx, kit::editor::EditorMode::SingleLine);
    });
    cx.app().update(panel.search_input_, [](EditorView& field, kit::Context<EditorView>&) {
      field.editor().set_placeholder("Search cells...");
    });
    // One search per completed edit of the field (typing, deleting, pasting, undo, redo),
    // with its whole text as it stands; the buffer's finer notifications are ignored. It ends
    // with the field or the panel.
    auto field = panel.search_input_.downgrade();
    auto weak = cx.weak_entity();
    cx.app()
        .subscribe<kit::editor::TransactionEndedEvent>(
            panel.search_input_,
            [field, weak](const kit::editor::TransactionEndedEvent&, kit::App& app) {
              auto input = field.upgrade();
              if (!input) return;
              // The text is copied out before the panel is updated, so the update works on its own
              // string and not on the editor's state.
              std::string text = app.read(*input).editor().text();
              app.update_weak(weak, [&](SearchPanel& self, kit::Context<SearchPanel>& cx) {
                self.on_field_edited(std::move(text), cx);
              });
            })
        .detach();
    return panel;
  });
}

// The panel takes focus through its field, so focusing the panel lets the user type at once.
const kit::FocusHandle& SearchPanel::focus_handle(kit::App& app) const {
  return app.read(search_input_).focus_handle();
}

// Puts a given text in the field and searches for it. An empty text is ignored and leaves the
// field and the current hits as they are.
void SearchPanel::set_search_text(std::string text, kit::Context<SearchPanel>& cx) {
  if (text.empty()) return;
  if (search_input_.valid()) {
    // The field's edit searches too; the direct call below supersedes it.
    cx.app().update(search_input_, [&](kit::editor::EditorView& field,
                                       kit::Context<kit::editor::EditorView>& fcx) {
      field.editor().set_text(text);
      // Tells the field's observers about the text that was set on its editor directly.
      field.changed(fcx);
    });
  }
  // The text is kept here as well because body and create_new_cell read field_text_ and not the
  // field.
  field_text_ = text;
  run_search(std::move(text), cx);
}

void SearchPanel::on_field_edited(std::string text, kit::Context<SearchPanel>& cx) {
  field_text_ = text;
  run_search(std::move(text), cx);
}

// Starts a search for the query, or returns to the empty state when there is none. A query of
// spaces alone is not empty here and is sent.
void SearchPanel::run_search(std::string query, kit::Context<SearchPanel>& cx) {
  if (query.empty()) {
    results_.clear();
    // The ranges belong to the hits by index, so the two are cleared together.
    highlight_ranges_.clear();
    is_searching_ = false;
    search_task_ = kit::Task();
    // The list keeps its own row count, which has to follow results_.
    if (list_state_) list_state_->reset(0);
    cx.notify();
    return;
  }
  // The flag goes up before the debounce, so the panel shows that it is searching from the first
  // keystroke on.
  is_searching_ = true;
  cx.notify();
  const auto& client = backend::global_cell_manager(cx.app()).api_client();
  if (!client) {
    panel_log()->error("Search failed: {}", api::no_api_client().message);
    // No request is made on this path, so no answer will lower the flag set above.
    is_searching_ = false;
    selected_index_.reset();
    cx.notify();
    return;
  }
  // The number identifies this search through the timer and the request; apply compares it with
  // the latest one.
  std::uint64_t generation = ++search_generation_;
  // The query goes to the client as typed: the client encodes it for the URL.
  search_task_ = cx.timer(kSearchDebounce, [generation, client = *client, query](
                                               SearchPanel& self, kit::Context<SearchPanel>& cx) {
    // The same member holds first the timer and then the request, so a new search replaces
    // whichever of the two is current.
    self.search_task_ = cx.spawn_background(
        std::make_tuple(client, query),
        [](std::tuple<api::ApiClient, std::string> input) -> Outcome {
          auto& [c, q] = input;
          return c.search_with_breadcrumb(q, kSearchType, kSearchLimit);
        },
        [generation, query](SearchPanel& panel, Outcome outcome, kit::Context<SearchPanel>& cx) {
          panel.apply(generation, query, std::move(outcome), cx);
        });
  });
}

// Takes in the answer to one search. The query is the one that was sent, so the highlights fit
// these hits even if the field has changed since.
void SearchPanel::apply(std::uint64_t generation, const std::string& query, Outcome outcome,
                        kit::Context<SearchPanel>& cx) {
  // This comes before any change of state: if search 4 answers after search 5 has started, 4
  // differs from 5 and the flag stays up for search 5.
  if (generation != search_generation_) return;  // a newer search has started
  is_searching_ = false;
  if (!outcome) {
    panel_log()->error("Search failed: {}", outcome.error());
    // A failure drops the earlier hits too, so that they are not shown as the answer to the new
    // query.
    results_.clear();
    highlight_ranges_.clear();
    selected_index_.reset();
    if (list_state_) list_state_->reset(0);
    cx.notify();
    return;
  }
  results_ = std::move(*outcome);
  // The first hit is selected at once, so enter opens it without a press of the down key.
  selected_index_ = results_.empty() ? std::nullopt : std::optional<std::size_t>(0);
  highlight_ranges_.clear();
  // One entry is added for each hit, even if it is empty, so that an index into results_ also fits
  // highlight_ranges_.
  for (const auto& hit : results_)
    highlight_ranges_.push_back(highlight_ranges(hit.content, query));
  if (list_state_) list_state_->reset(results_.size());
  cx.notify();
}

// Moves the selection one row down for a positive step and one row up otherwise, whatever the
// step's size. It stops at both ends: with three hits, down from 2 gives min(3, 2) = 2, and up
// from 0 stays at 0.
void SearchPanel::move_selection(int step, kit::Context<SearchPanel>& cx) {
  // Without hits, size() - 1 below would wrap round to a huge number.
  if (results_.empty()) return;
  // With nothing selected, either direction selects the first row.
  if (!selected_index_) {
    selected_index_ = 0;
  } else if (step > 0) {
    selected_index_ = std::min(*selected_index_ + 1, results_.size() - 1);
  } else if (*selected_index_ > 0) {
    selected_index_ = *selected_index_ - 1;
  }
  if (list_state_) list_state_->scroll_to_reveal_item(*selected_index_);
  cx.notify();
}

void SearchPanel::select_next(kit::Context<SearchPanel>& cx) {
  move_selection(1, cx);
}
void SearchPanel::select_previous(kit::Context<SearchPanel>& cx) {
  move_selection(-1, cx);
}

// Asks for the selected hit to be opened, and does nothing without a valid selection. The panel
// stays as it is.
void SearchPanel::open_selected(kit::Context<SearchPanel>& cx) {
  if (selected_index_ && *selected_index_ < results_.size()) {
    cx.emit(SearchPanelEvent(OpenCell{results_[*selected_index_].id}));
  }
}

// Asks for a new cell with the field's trimmed text. It does nothing if the text is blank or one
// of the current hits already has exactly that text, apart from white space at the ends; the
// comparison heeds case.
void SearchPanel::create_new_cell(kit::Context<SearchPanel>& cx) {
  std::string text(completions::trim_whitespace(field_text_));
  if (text.empty()) return;
  for (const auto& hit : results_) {
    if (completions::trim_whitespace(hit.content) == text) return;
  }
  cx.emit(SearchPanelEvent(CreateCell{std::move(text)}));
}

void SearchPanel::close(kit::Context<SearchPanel>& cx) {
  cx.emit(SearchPanelEvent(Close{}));
}

// A click selects the row and opens its cell in one step. The index was fixed when the row was
// built, so it is tested against the current hits before it is used.
void SearchPanel::click_row(std::size_t index, kit::Context<SearchPanel>& cx) {
  selected_index_ = index;
  cx.notify();
  if (index < results_.size()) cx.emit(SearchPanelEvent(OpenCell{results_[index].id}));
}

// The order of the tests decides: a running search hides hits that are still held, and hits win
// over the text of the field. A failed search leaves no hits and so ends in NoResults, while a
// field of only white space leads to Prompt when there are no hits.
SearchPanel::Body SearchPanel::body() const {
  if (is_searching_) return Body::Searching;
  if (!results_.empty()) return Body::Hits;
  if (!completions::trim_whitespace(field_text_).empty()) return Body::NoResults;
  return Body::Prompt;
}

// Builds the row for one hit. The mouse handler gets the weak handle, so a row does not keep the
// panel alive.
kit::Element SearchPanel::render_row(std::size_t index, kit::WeakEntity<SearchPanel> weak) const {
  if (index >= results_.size()) return kit::div();
  const SearchResultItem& hit = results_[index];
  // An absent selection equals no index, so no row is then marked.
  const bool selected = selected_index_ == index;
  kit::Element row = kit::div()
                         .id("search-hit-" + std::to_string(index))
                         .w_full()
                         .py(kit::px(14))
                         .px(kit::px(16))
                         .rounded(8)
                         .cursor(kit::CursorStyle::PointingHand)
                         .border(1, kit::rgb(selected ? 0xc5e3ff : 0xf0f0f0))
                         .bg(kit::rgb(selected ? 0xe8f4ff : 0xffffff))
                         .hover(kit::StyleRefinement::bg(kit::rgb(selected ? 0xe8f4ff : 0xf8f8f8)))
                         .flex_col()
                         .gap(kit::px(6));
  row.on_mouse_down(kit::MouseButton::Left,
                    [weak, index](const kit::MouseDownEvent&, kit::Window&, kit::App& app) {
                      app.update_weak(weak, [&](SearchPanel& self, kit::Context<SearchPanel>& cx) {
                        self.click_row(index, cx);
                      });
                    });
  if (hit.breadcrumb && !hit.breadcrumb->empty()) {
    // The vector keeps the order of the crumbs, which the unordered map loses. If an id comes
    // twice, the map keeps its first text.
    std::vector<Uuid> ids;
    std::unordered_map<Uuid, std::string> texts;
    for (const auto& crumb : *hit.breadcrumb) {
      ids.push_back(crumb.id);
      texts.emplace(crumb.id, crumb.content);
    }
    auto crumbs = breadcrumb::render_search_result_breadcrumb(ids, texts, 30, false);
    if (!crumbs.empty()) {
      row.child(
          kit::div()
              .flex_row()
              .items_center()
              .py(kit::px(4))
              .child(kit::div().flex_row().items_center().gap(kit::rems(0.125f)).children(crumbs)));
    }
  }
  // The content in plain runs, the query's words in bold on a highlight.
  std::vector<kit::TextRun> runs;
  const kit::Hsla ink = kit::rgb(0x333333);
  std::size_t at = 0;
  // The conditional makes a temporary vector in either case, and the reference keeps it alive
  // until the function returns.
  const auto& ranges =
      index < highlight_ranges_.size() ? highlight_ranges_[index] : std::vector<Range>{};
  auto run = [&](std::size_t len, bool marked) {
    kit::TextRun r;
    r.len = len;
    r.color = ink;
    if (marked) {
      r.weight = kit::FontWeight::Semibold;
      r.background = kit::Hsla{0.1497f, 0.6157f, 0.8f, 1.0f};
    }
    runs.push_back(r);
  };
  // The run lengths are bytes and together cover the content. For "buy milk now" with the range
  // (4, 8) they are 4 plain, 4 marked and 4 plain, 12 in all. This needs the ranges sorted and
  // apart, or start - at would wrap round.
  for (const auto& [start, end] : ranges) {
    if (start > at) run(start - at, false);
    run(end - start, true);
    at = end;
  }
  // The rest after the last range; with no ranges this is the whole content in one plain run.
  if (at < hit.content.size()) run(hit.content.size() - at, false);
  row.child(kit::text(hit.content).text_size(14).line_height(1.5f).text_runs(std::move(runs)));
  return row;
}

// Builds the backdrop with the box on it, and in the box the field above a body chosen by body().
kit::Element SearchPanel::render(kit::Window& window, kit::Context<SearchPanel>& cx) {
  const kit::Hsla quiet = kit::rgb(0x999999);
  kit::Element field_row = kit::div()
                               .flex_row()
                               .items_center()
                               .gap(kit::px(16))
                               .py(kit::px(12))
                               .px(kit::px(16))
                               .bg(kit::Hsla{0, 0, 0.98f, 1})
                               .rounded(12)
                               .border(1, kit::rgb(0xe8e8e8))
                               .child(kit::text("🔍").text_size(20).text_color(kit::rgb(0x888888)))
                               .child(kit::div()
                                          .w_full()
                                          .text_size(16)
                                          .line_height(1.5f)
                                          .text_color(kit::black())
                                          .child(kit::view(search_input_)));
  kit::Element header = kit::div().w_full().py(kit::px(20)).px(kit::px(24)).child(field_row);

  // The hit list needs a definite height to lay out its rows; the other bodies take their
  // content's. The box stays inside a small window (the focus window), so the last rows can
  // be scrolled to.
  const kit::Size viewport = window.viewport_size();
  // The first value has to match the backdrop's top padding below. At the largest list height, 480
  // + 96 = 576 stays within the box's limit of 600.
  constexpr float kBackdropTop = 60, kHeaderHeight = 96, kBottomGap = 16, kMaxListHeight = 480;
  // A window 600 high gives 600 - 60 - 96 - 16 = 428. One 1000 high gives 828, cut to 480, and one
  // 250 high gives 78, raised to 120.
  const float list_height = std::clamp(viewport.height - kBackdropTop - kHeaderHeight - kBottomGap,
                                       120.f, kMaxListHeight);
  kit::Element body = kit::div().id("search-body").w_full().px(kit::px(12));
  // The local element hides the method of the same name, hence the explicit this.
  if (this->body() == Body::Hits) body.h(kit::px(list_height)).min_h(kit::px(0));
  auto centred = [](float py, float gap) {
    return kit::div().flex_col().items_center().justify_center().py(kit::px(py)).gap(kit::px(gap));
  };
  switch (this->body()) {
    case Body::Searching:
      body.child(kit::div()
                     .flex_row()
                     .items_center()
                     .justify_center()
                     .py(kit::px(48))
                     .child(kit::text("Searching...").text_size(15).text_color(quiet)));
      break;
    case Body::Hits: {
      auto weak = cx.weak_entity();
      // The list asks for rows by index through this callback, which holds the panel weakly and
      // gives an empty element once the panel is gone.
      body.child(kit::list(list_state_, [weak](std::size_t index, kit::Window&, kit::App& app) {
                   auto panel = weak.upgrade();
                   if (!panel) return kit::div();
                   return app.read(*panel).render_row(index, weak);
                 }).size_full());
      break;
    }
    case Body::NoResults:
      body.child(centred(64, 8)
                     .child(kit::text("🔍").text_size(32))
                     .child(kit::text("No results found").text_size(15).text_color(quiet)));
      break;
    case Body::Prompt:
      body.child(
          centred(64, 12)
              .child(kit::text("🔍").text_size(40))
              .child(kit::text("Type to search cells").text_size(15).text_color(kit::rgb(0x666666)))
              .child(kit::div()
                         .flex_col()
                         .gap(kit::px(4))
                         .mt(kit::px(16))
                         .text_size(13)
                         .text_color(quiet)
                         .child(kit::text("↑↓ Select result"))
                         .child(kit::text("↩︎ Open in focus window"))
                         .child(kit::text("⎋ Close"))));
      break;
  }

  using namespace ulvane::actions;
  // The key context must be spelt as in init_search_panel_key_bindings, or the panel's keys match
  // nothing.
  kit::Element box = kit::div()
                         .id("search-panel")
                         .key_context("SearchWindow")
                         .flex_col()
                         .w(kit::px(700))
                         .max_h(kit::px(600))
                         .bg(kit::Hsla{0, 0, 1, 0.98f})
                         .rounded(16)
                         .shadow()
                         .border(1, kit::rgb(0xe0e0e0))
                         .overflow_hidden()
                         .child(std::move(header))
                         .child(std::move(body));
  // The box takes every press inside it, so none reaches the backdrop.
  box.on_any_mouse_down([](const kit::MouseDownEvent&, kit::Window& window, kit::App&) {
    window.stop_propagation();
  });
  // The listeners sit on the box, an ancestor of the field, so the actions of keys pressed in the
  // field arrive here.
  box.on_action(
      cx.listener<SearchSelectNext>([](SearchPanel& self, const SearchSelectNext&, kit::Window&,
                                       kit::Context<SearchPanel>& cx) { self.select_next(cx); }));
  box.on_action(cx.listener<SearchSelectPrevious>(
      [](SearchPanel& self, const SearchSelectPrevious&, kit::Window&,
         kit::Context<SearchPanel>& cx) { self.select_previous(cx); }));
  box.on_action(cx.listener<SearchOpenSelected>(
      [](SearchPanel& self, const SearchOpenSelected&, kit::Window&,
         kit::Context<SearchPanel>& cx) { self.open_selected(cx); }));
  box.on_action(cx.listener<SearchCreateNewCell>(
      [](SearchPanel& self, const SearchCreateNewCell&, kit::Window&,
         kit::Context<SearchPanel>& cx) { self.create_new_cell(cx); }));
  box.on_action(
      cx.listener<CloseSearchWindow>([](SearchPanel& self, const CloseSearchWindow&, kit::Window&,
                                        kit::Context<SearchPanel>& cx) { self.close(cx); }));

  kit::Element backdrop = kit::div()
                              .id("search-backdrop")
                              .absolute()
                              .top(kit::px(0))
                              .left(kit::px(0))
                              .w(kit::px(viewport.width))
                              .h(kit::px(viewport.height))
                              .flex_row()
                              .justify_center()
                              .items_start()
                              .pt(kit::px(60))
                              .bg(kit::Hsla{0, 0, 0, 0.3f})
                              .child(std::move(box));
  // Over the host's whole window from its top-left corner, wherever the host places the view.
  backdrop.node().interactivity_mut().window_anchor = kit::Point{0, 0};
  // A left press outside the box closes the panel in the same way as escape: it emits Close.
  backdrop.on_mouse_down(kit::MouseButton::Left,
                         cx.listener<kit::MouseDownEvent>(
                             [](SearchPanel& self, const kit::MouseDownEvent&, kit::Window&,
                                kit::Context<SearchPanel>& cx) { self.close(cx); }));
  return backdrop;
}

}  // namespace ulvane::ui::search_panel
