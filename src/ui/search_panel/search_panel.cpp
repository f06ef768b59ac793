#include "src/ui/search_panel/search_panel.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <tuple>

#include "kit/keymap.hpp"
#include "src/api/client.hpp"
#include "src/api/log.hpp"
#include "src/app/actions/actions.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/completions/text_chars.hpp"

namespace ulvane::ui::search_panel {

namespace {

std::shared_ptr<spdlog::logger> panel_log() {
  return api::named_logger("ulvane::ui::search::search_panel");
}

bool is_word_break(UChar32 c) {
  return u_isUWhiteSpace(c) || c == '!' || c == ',' || c == '.' || c == ';' || c == '?';
}

std::vector<std::string> query_words(std::string_view query) {
  std::vector<std::string> words;
  std::string current;
  std::int32_t i = 0, length = static_cast<std::int32_t>(query.size());
  auto flush = [&] {
    if (!current.empty()) words.push_back(std::move(current));
    current.clear();
  };
  while (i < length) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(query.data(), i, length, c);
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

std::string lower(const icu::UnicodeString& text) {
  icu::UnicodeString lowered = text;
  lowered.toLower(icu::Locale::getRoot());
  std::string out;
  lowered.toUTF8String(out);
  return out;
}

}  // namespace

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
    if (c < 0) c = 0xFFFD;
    icu::UnicodeString one(c);
    one.toLower(icu::Locale::getRoot());
    for (std::int32_t k = 0; k < one.length(); k = one.moveIndex32(k, 1)) {
      origin.emplace_back(lowered.size(), from);
      icu::UnicodeString(one.char32At(k)).toUTF8String(lowered);
    }
  }
  auto to_content = [&](std::size_t offset) {
    if (offset == lowered.size()) return content.size();
    auto it =
        std::lower_bound(origin.begin(), origin.end(), std::make_pair(offset, std::size_t{0}));
    return it != origin.end() && it->first == offset ? it->second : content.size();
  };

  std::vector<Range> ranges;
  for (const auto& word : words) {
    std::string needle = lower(icu::UnicodeString::fromUTF8(word));
    if (needle.empty()) continue;
    for (auto at = lowered.find(needle); at != std::string::npos;
         at = lowered.find(needle, at + needle.size())) {
      ranges.emplace_back(to_content(at), to_content(at + needle.size()));
    }
  }
  std::stable_sort(ranges.begin(), ranges.end());
  std::vector<Range> merged;
  for (const auto& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

void init_search_panel_key_bindings(kit::App& app) {
  using namespace ulvane::actions;
  constexpr std::string_view panel = "SearchWindow";
  constexpr std::string_view field = "SearchWindow > Editor && mode == single_line";
  app.bind_keys({
      {"escape", CloseSearchWindow{}, panel},
      {"down", SearchSelectNext{}, panel},
      {"up", SearchSelectPrevious{}, panel},
      {"enter", SearchOpenSelected{}, field},
      {"cmd-enter", SearchCreateNewCell{}, field},
      {"cmd-w", CloseSearchWindow{}, panel},
  });
}

kit::Entity<SearchPanel> SearchPanel::create(kit::App& app) {
  return app.new_entity<SearchPanel>([](kit::Context<SearchPanel>&) { return SearchPanel(); });
}

void SearchPanel::set_search_text(std::string text, kit::Context<SearchPanel>& cx) {
  if (text.empty()) return;
  on_field_edited(text, cx);
  run_search(std::move(text), cx);
}

void SearchPanel::on_field_edited(std::string text, kit::Context<SearchPanel>& cx) {
  field_text_ = text;
  run_search(std::move(text), cx);
}

void SearchPanel::run_search(std::string query, kit::Context<SearchPanel>& cx) {
  if (query.empty()) {
    results_.clear();
    highlight_ranges_.clear();
    is_searching_ = false;
    search_task_ = kit::Task();
    cx.notify();
    return;
  }
  is_searching_ = true;
  cx.notify();
  const auto& client = backend::global_cell_manager(cx.app()).api_client();
  if (!client) {
    panel_log()->error("Search failed: API client not available");
    is_searching_ = false;
    selected_index_.reset();
    cx.notify();
    return;
  }
  std::uint64_t generation = ++search_generation_;
  // The query goes to the client as typed: the client encodes it for the URL.
  search_task_ = cx.timer(kSearchDebounce, [generation, client = *client, query](
                                               SearchPanel& self, kit::Context<SearchPanel>& cx) {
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

void SearchPanel::apply(std::uint64_t generation, const std::string& query, Outcome outcome,
                        kit::Context<SearchPanel>& cx) {
  if (generation != search_generation_) return;  // a newer search has started
  is_searching_ = false;
  if (!outcome) {
    panel_log()->error("Search failed: {}", outcome.error());
    results_.clear();
    highlight_ranges_.clear();
    selected_index_.reset();
    cx.notify();
    return;
  }
  results_ = std::move(*outcome);
  selected_index_ = results_.empty() ? std::nullopt : std::optional<std::size_t>(0);
  highlight_ranges_.clear();
  for (const auto& hit : results_)
    highlight_ranges_.push_back(highlight_ranges(hit.content, query));
  cx.notify();
}

void SearchPanel::move_selection(int step, kit::Context<SearchPanel>& cx) {
  if (results_.empty()) return;
  if (!selected_index_) {
    selected_index_ = 0;
  } else if (step > 0) {
    selected_index_ = std::min(*selected_index_ + 1, results_.size() - 1);
  } else if (*selected_index_ > 0) {
    selected_index_ = *selected_index_ - 1;
  }
  cx.notify();
}

void SearchPanel::select_next(kit::Context<SearchPanel>& cx) {
  move_selection(1, cx);
}
void SearchPanel::select_previous(kit::Context<SearchPanel>& cx) {
  move_selection(-1, cx);
}

void SearchPanel::open_selected(kit::Context<SearchPanel>& cx) {
  if (selected_index_ && *selected_index_ < results_.size()) {
    cx.emit(SearchPanelEvent(OpenCell{results_[*selected_index_].id}));
  }
}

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

void SearchPanel::click_row(std::size_t index, kit::Context<SearchPanel>& cx) {
  selected_index_ = index;
  cx.notify();
  if (index < results_.size()) cx.emit(SearchPanelEvent(OpenCell{results_[index].id}));
}

SearchPanel::Body SearchPanel::body() const {
  if (is_searching_) return Body::Searching;
  if (!results_.empty()) return Body::Hits;
  if (!completions::trim_whitespace(field_text_).empty()) return Body::NoResults;
  return Body::Prompt;
}

}  // namespace ulvane::ui::search_panel
