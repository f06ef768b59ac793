/*
 * Turns the text around the caret, or a selection cached beforehand, into a search for other
 * cells, and the hits into menu items that insert links. take_query picks the query and its range,
 * fetch_of decides what to ask the server, and link_response filters the hits and builds the
 * items. completions does all this in one blocking call, while request_completions hands the fetch
 * and the building to a background task through search. Ranges are in bytes, whereas matching and
 * snippets count characters. The shared State lets one background search run with at most one
 * request waiting.
 */
#include "src/ui/completions/cell_link_completion.hpp"

#include <algorithm>
#include <tuple>

#include "src/backend/global_cell_manager.hpp"
#include "src/backend/search_result.hpp"
#include "src/ui/completions/log.hpp"
#include "src/ui/completions/text_chars.hpp"

namespace ulvane::ui::completions {

namespace {

constexpr std::size_t kHitLimit = 50;
constexpr std::size_t kSnippetChars = 80;
constexpr std::size_t kSnippetLead = 40;

char32_t closing_of(char32_t open) {
  return open == U'[' ? U']' : U'】';
}

// Walks back from the caret, so the innermost closed pair around it wins. In "[[ab]]" with the
// caret at 3 the scan settles on the bracket at 1, giving the query "ab" and the range 1-5: the
// range takes in both brackets, the text neither.
std::optional<LinkQuery> bracket_query(std::string_view text, std::size_t cursor) {
  const auto chars = text_chars(text);
  if (chars.empty()) return std::nullopt;
  std::size_t cursor_index = 0;
  while (cursor_index < chars.size() && chars[cursor_index].offset < cursor) ++cursor_index;
  std::size_t i = std::min(cursor_index, chars.size() - 1) + 1;
  while (i-- > 0) {
    const char32_t open = chars[i].code;
    if (open != U'[' && open != U'【') continue;
    const char32_t close = closing_of(open);
    std::optional<std::size_t> partner;
    int level = 0;
    for (std::size_t j = i; j < chars.size(); ++j) {
      if (chars[j].code == open) ++level;
      if (chars[j].code == close && --level == 0) {
        partner = j;
        break;
      }
    }
    if (!partner) continue;
    // The caret must be past the opening bracket and at most just behind the closing one: for
    // "[ab]" the offsets 1 to 4 qualify, 0 does not.
    if (i < cursor_index && *partner + 1 >= cursor_index) {
      const std::size_t inner_start = chars[i].offset + chars[i].length;
      const std::size_t end = chars[*partner].offset + chars[*partner].length;
      LinkQuery query{std::string(text.substr(inner_start, chars[*partner].offset - inner_start)),
                      {chars[i].offset, end}};
      cell_link_log()->info(
          "bracket query extracted: '{}' (char positions: {}-{}, byte positions: {}-{})",
          query.text, i, *partner, query.range.start, query.range.end);
      return query;
    }
  }
  return std::nullopt;
}

// The range reaches to the caret, not just to the end of the word: in "see foo " with the caret at
// 8 the query is "foo" and the range 4-8. With only white space before the caret both are empty,
// which leads to the recent cells.
LinkQuery last_word_query(std::string_view text, std::size_t cursor) {
  cursor = std::min(cursor, text.size());
  // Cutting inside a multi-byte character would split it, so such a caret counts as having no text
  // before it.
  const std::string_view before =
      is_char_boundary(text, cursor) ? text.substr(0, cursor) : std::string_view{};
  const auto words = split_whitespace(trim_whitespace(before));
  cell_link_log()->info("debug - offset: {}, total_text_len: {}, text_preview: '{}'", cursor,
                        text.size(), char_prefix(text, 50));
  cell_link_log()->info("debug - content_up_to_cursor: '{}' (len: {})", before, before.size());
  if (words.empty()) return {{}, {cursor, cursor}};
  const std::string_view word = words.back();
  // Searching backwards finds the word itself, since only white space follows it; a forward search
  // would stop at the first "foo" of "foo foo".
  const std::size_t start = before.rfind(word);
  cell_link_log()->info("whitespace query extracted: '{}' (byte positions: {}-{})", word, start,
                        cursor);
  return {std::string(word), {start, cursor}};
}

std::vector<char32_t> codes(std::string_view text) {
  std::vector<char32_t> out;
  for (const auto& c : text_chars(text)) out.push_back(c.code);
  return out;
}

}  // namespace

LinkQuery extract_link_query(std::string_view text, std::size_t cursor) {
  if (auto query = bracket_query(text, cursor)) return *query;
  return last_word_query(text, cursor);
}

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// Taking the first match for each query character is enough, as a later one only leaves less
// content for the rest. "ace" matches "abcde", "aec" does not, and an empty query matches
// everything.
bool matches_in_order(std::string_view query, std::string_view content) {
  // Lower-casing beyond ASCII can yield ASCII letters (the Kelvin sign gives "k"), so only
  // two plain ASCII texts may be compared byte by byte.
  if (is_ascii(query) && is_ascii(content)) {
    std::size_t next = 0;
    for (char ch : content) {
      if (next == query.size()) break;
      if (ascii_lower(ch) == ascii_lower(query[next])) ++next;
    }
    return next == query.size();
  }
  const auto q = codes(to_lower(query));
  const auto c = codes(to_lower(content));
  std::size_t next = 0;
  for (char32_t ch : c) {
    if (next == q.size()) break;
    if (ch == q[next]) ++next;
  }
  return next == q.size();
}

std::size_t label_match_position(std::string_view flat_text, std::string_view query) {
  const std::string text_lower = to_lower(flat_text);
  const std::string query_lower = to_lower(query);
  if (text_lower.empty() || query_lower.empty()) return 0;
  // Positions are found in the lower-cased text, whose character count may differ from the
  // original's, so results are capped at the original's last character.
  const std::size_t last = char_count(flat_text) == 0 ? 0 : char_count(flat_text) - 1;
  if (auto at = text_lower.find(query_lower); at != std::string::npos)
    return std::min(char_count(std::string_view(text_lower).substr(0, at)), last);
  const auto t = codes(text_lower);
  const auto q = codes(query_lower);
  // How many characters one start may look ahead: 11 for a query of 3, so letters scattered
  // further apart do not count as one match.
  const std::size_t reach = q.size() * 3 + 2;
  std::size_t best = 0;
  double best_score = 0;
  for (std::size_t start = 0; start < t.size(); ++start) {
    std::size_t matched = 0;
    std::size_t run = 0;
    double score = 0;
    for (std::size_t j = start; j < t.size() && j < start + reach && matched < q.size(); ++j) {
      if (t[j] == q[matched]) {
        ++matched;
        ++run;
        // Adjacent matches weigh more: three in a row score 1 + 2 + 2.5 = 5.5, three separate ones
        // 3.
        score += run == 1 ? 1.0 : 1.0 + static_cast<double>(run) * 0.5;
      } else {
        run = 0;
      }
    }
    // The earliest start whose window holds the whole query wins outright. Scores decide only
    // between partial matches, where a tie keeps the earlier start.
    if (matched == q.size()) return std::min(start, last);
    if (score > best_score) {
      best_score = score;
      best = start;
    }
  }
  return std::min(best, last);
}

// Positions become byte offsets only for slicing, so no character is cut in half. With 200
// characters and position 100 the window is 60 to 140; with 100 characters and position 90 it is
// 50 to 100, with dots only in front.
std::string snippet_at(std::string_view text, std::size_t position) {
  const std::size_t n = char_count(text);
  if (n == 0) return {};
  if (n <= kSnippetChars) return std::string(trim_whitespace(text));
  const std::size_t m = std::min(position, n - 1);
  const std::size_t from = m < kSnippetLead ? 0 : m - kSnippetLead;
  const std::size_t to = std::min(from + kSnippetChars, n);
  const std::size_t begin = char_offset(text, from);
  const std::string_view window =
      trim_whitespace(text.substr(begin, char_offset(text, to) - begin));
  // A window of white space alone would give an empty label, so the whole trimmed text is returned
  // instead, uncut.
  if (window.empty()) return std::string(trim_whitespace(text));
  // The window starts past 0 exactly when m exceeds 40, hence the leading dots. Otherwise it is 0
  // to 80 of a longer text, so the last return adds trailing dots without a test.
  if (m > kSnippetLead) return "..." + std::string(window) + (to < n ? "..." : "");
  return std::string(window) + "...";
}

// Each newline becomes one space, which keeps a snippet on one line without moving any position. A
// blank query has nothing to centre on and shows the start of the content.
std::string link_label(std::string_view content, std::string_view query) {
  std::string flat(content);
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  if (!trim_whitespace(query).empty()) return snippet_at(flat, label_match_position(flat, query));
  const std::string_view trimmed = trim_whitespace(flat);
  if (!trimmed.empty()) return snippet_at(trimmed, 0);
  return std::string(content);
}

std::string cell_link_text(std::string_view label, const base::Uuid& id) {
  std::string out;
  out.reserve(label.size() + 56);
  out += '[';
  // An unescaped bracket or backslash in the label would end the link text early.
  for (std::size_t at; (at = label.find_first_of("[]\\")) != std::string_view::npos;) {
    // Dropping the copied part is what moves the loop forward, and it changes only this function's
    // own view. The label "a[b]" comes out as "a\[b\]".
    out.append(label.substr(0, at)).append(1, '\\').append(1, label[at]);
    label.remove_prefix(at + 1);
  }
  out.append(label);
  out += "](ulvane://cell/";
  id.append_to(out);
  out += ") ";
  return out;
}

TaskStatusVisual get_task_status_visual_from_str(std::string_view status) {
  if (status == "done") return {"icons/todo_complete.svg", "DONE"};
  if (status == "in_progress") return {"icons/todo_progress.svg", "WIP"};
  if (status == "cancelled") return {"icons/x_circle.svg", "CANCELLED"};
  if (status == "delay") return {"icons/todo_pending.svg", "DELAY"};
  if (status == "hidden") return {"icons/todo_pending.svg", "HIDDEN"};
  return {"icons/todo_pending.svg", "TODO"};
}

kit::editor::CompletionItem link_item(const api::SearchResultItem& hit, std::string_view query,
                                      kit::editor::Range range) {
  kit::editor::CompletionItem item;
  item.replace_range = range;
  item.label = link_label(hit.content, query);
  item.new_text = cell_link_text(item.label, hit.id);
  std::string prefix;
  if (hit.task_status) {
    const auto visual = get_task_status_visual_from_str(*hit.task_status);
    item.icon = std::string(visual.icon);
    prefix = "[" + std::string(visual.text) + "] ";
  }
  item.documentation = prefix + backend::breadcrumb_display(hit, 3, 15);
  return item;
}

// Kept until the next cell-link request takes it; caching again before that replaces it. The
// offsets later become the replaced range, so they must still fit the text then.
void UlvaneCellGlobalProvider::cache_selection(std::string text, std::size_t start,
                                               std::size_t end) {
  cell_link_log()->info("Caching selection for completion: '{}' (offsets: {}-{})",
                        char_prefix(text, 50), start, end);
  state_->cached_selection = CachedSelection{std::move(text), start, end};
}

namespace {

using Hits = base::Result<std::vector<api::SearchResultItem>>;

// What a query needs from the server: recent cells for an empty one, nothing for a blank one,
// else a search.
enum class Fetch : std::uint8_t { none, search, recent };

// A blank but non-empty query comes from brackets such as "[ ]": take_query passes over a blank
// selection, and the last-word rule yields a word or nothing.
Fetch fetch_of(const LinkQuery& query) {
  if (query.text.empty()) return Fetch::recent;
  return trim_whitespace(query.text).empty() ? Fetch::none : Fetch::search;
}

Hits fetch_hits(const api::ApiClient* client, Fetch fetch, std::string_view query) {
  // Tested before the client, so that a blank query gives an empty list and not an error when
  // there is no client.
  if (fetch == Fetch::none) return std::vector<api::SearchResultItem>{};
  if (!client) return api::no_api_client();
  return fetch == Fetch::recent ? client->get_recent_cells_with_breadcrumb(kHitLimit)
                                : client->search_with_breadcrumb(query, "smart", kHitLimit);
}

kit::editor::CompletionResponse link_response(const LinkQuery& query, Hits found) {
  kit::editor::CompletionResponse response;
  response.dynamic_width = true;
  response.incomplete = true;
  const bool recent = fetch_of(query) == Fetch::recent;
  if (!found) {
    if (recent)
      cell_link_log()->error("GlobalManager failed to get recent cells: {}", found.error());
    else
      cell_link_log()->error("GlobalManager search failed: {}", found.error());
    return response;
  }
  std::vector<api::SearchResultItem> hits = std::move(*found);
  if (recent) {
    cell_link_log()->info("GlobalManager got {} recent cells with breadcrumb", hits.size());
  } else {
    cell_link_log()->info("GlobalManager search returned {} results with breadcrumb", hits.size());
    std::erase_if(hits, [&](const api::SearchResultItem& hit) {
      return !matches_in_order(query.text, hit.content);
    });
    cell_link_log()->info("After plain text fuzzy filtering: {} results remain", hits.size());
  }
  if (hits.size() > kHitLimit) hits.resize(kHitLimit);
  response.items.reserve(hits.size());
  for (const auto& hit : hits) response.items.push_back(link_item(hit, query.text, query.range));
  return response;
}

// The background half of a search, up to the finished items, so that the main thread only
// shows them: the client is the provider's own copy.
struct FetchItems {
  // Takes its input by value: the shared pointer in it keeps the client alive for the whole call,
  // even if the provider's state goes away meanwhile.
  kit::editor::CompletionResponse operator()(
      std::tuple<std::shared_ptr<api::ApiClient>, LinkQuery> in) const {
    auto& [client, query] = in;
    return link_response(query, fetch_hits(client.get(), fetch_of(query), query.text));
  }
};

}  // namespace

// The selection is taken out before it is judged, so it serves one request at most, even when
// blank. Only the query is trimmed: "  foo " selected at 10-16 searches for "foo" but replaces
// 10-16.
LinkQuery UlvaneCellGlobalProvider::take_query(const kit::editor::TextEditor& editor,
                                               std::size_t position) {
  auto cached = std::exchange(state_->cached_selection, std::nullopt);
  if (cached) {
    cell_link_log()->info(
        "completions: cached_selection exists = true, value = text='{}', start={}, end={}",
        cached->text, cached->start, cached->end);
  } else {
    cell_link_log()->info("completions: cached_selection exists = false, value = None");
  }
  if (cached && !trim_whitespace(cached->text).empty()) {
    LinkQuery query{std::string(trim_whitespace(cached->text)), {cached->start, cached->end}};
    cell_link_log()->info("Using cached selection as query: '{}'", query.text);
    return query;
  }
  LinkQuery query = extract_link_query(editor.text(), position);
  cell_link_log()->info("query extracted: '{}'", query.text);
  return query;
}

kit::editor::CompletionResponse UlvaneCellGlobalProvider::completions(
    const kit::editor::TextEditor& editor, std::size_t position) {
  LinkQuery query = take_query(editor, position);
  const Fetch fetch = fetch_of(query);
  Hits hits = fetch_hits(backend::global_cell_manager(*app_).api_client(), fetch, query.text);
  return link_response(query, std::move(hits));
}

void UlvaneCellGlobalProvider::request_completions(const kit::editor::TextEditor& editor,
                                                   std::size_t position,
                                                   kit::editor::CompletionReply reply) {
  // Read at once, even if the request then has to wait, so a waiting request keeps the query and
  // range of its own moment.
  LinkQuery query = take_query(editor, position);
  if (fetch_of(query) == Fetch::none)
    return reply(link_response(query, std::vector<api::SearchResultItem>{}));
  if (state_->searching) {
    // A request already waiting is overwritten here, and its reply is dropped without being
    // called.
    state_->waiting = Waiting{std::move(query), std::move(reply)};
    return;
  }
  search(*app_, state_, std::move(query), std::move(reply));
}

// Runs only while no other search is out, which is why the client can be swapped here. It is
// static and gets the state passed in, so the callback can start the next search without a
// provider.
void UlvaneCellGlobalProvider::search(kit::App& app, const std::shared_ptr<State>& state,
                                      LinkQuery query, kit::editor::CompletionReply reply) {
  const api::ApiClient* client = backend::global_cell_manager(app).api_client();
  // Returns before searching is set: with no task to clear the flag, later requests would wait for
  // good.
  if (!client) return reply(link_response(query, api::no_api_client()));
  // The server chosen in the settings may have changed since the last search.
  if (!state->client || state->client->base_url() != client->base_url())
    state->client = std::make_shared<api::ApiClient>(*client);
  state->searching = true;
  // The task lives in the state: when the last copy of the provider goes, so does the answer.
  state->in_flight = app.spawn_background(
      std::make_tuple(state->client, std::move(query)), FetchItems{},
      [weak = std::weak_ptr<State>(state), reply = std::move(reply)](
          kit::editor::CompletionResponse items, kit::App& app) mutable {
        // A strong pointer in the capture would keep the state alive after its last provider had
        // gone.
        auto state = weak.lock();
        if (!state) return;
        // Cleared before anything else: the next search may return early for want of a client, and
        // the reply may itself ask for completions.
        state->searching = false;
        // A newer query came meanwhile: this answer is stale, the newer one goes out instead.
        if (auto waiting = std::exchange(state->waiting, std::nullopt))
          return search(app, state, std::move(waiting->query), std::move(waiting->reply));
        reply(std::move(items));
      });
}

}  // namespace ulvane::ui::completions
