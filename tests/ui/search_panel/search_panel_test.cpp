/*
 * Drives the search panel against a stub HTTP server on a test clock, then against a real server,
 * and checks the highlight ranges on their own. Typed text waits out a debounce, leaves as one
 * request, and its answer fills the hits and the selection that the panel's actions work on. The
 * stub answers away from the test's own thread, so the two share only an atomic failure switch and
 * a future that holds one answer back. A test has to advance the clock past the debounce before it
 * reads hits, and let the app settle before it compares the recorded events.
 */
#include "src/ui/search_panel/search_panel.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"
#include "src/api/client.hpp"
#include "src/api/log.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/api/stub_server.hpp"
#include "tests/support/test_server.hpp"

namespace ulvane::ui::search_panel {
namespace {

using api::testing::StubConnection;
using api::testing::StubRequest;
using api::testing::StubServer;

// Turns "%41b" into "Ab": the two digits after the sign become one byte and the index skips them.
// A "%" with fewer than two characters after it is copied as it stands. What follows a "%" must be
// hexadecimal, as std::stoi throws otherwise. A "+" is not turned into a blank, so a client that
// encoded blanks that way would fail the comparison.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The q parameter of a search request, decoded.
std::string query_of(const StubRequest& request) {
  // The target has to contain "q=". When no "&" follows, the end is npos and the oversized length
  // is cut by substr at the end of the text.
  auto start = request.target.find("q=") + 2;
  auto end = request.target.find('&', start);
  return percent_decode(std::string_view(request.target).substr(start, end - start));
}

// The content goes into the JSON as it is, so callers escape it themselves: " milk\\n" in C++
// source reaches the panel as " milk" and a newline.
std::string hit(const std::string& id, const std::string& content) {
  return R"({"id":")" + id + R"(","content":")" + content + R"(","cell_type":"markdown"})";
}

const std::string kIds[] = {"00000000-0000-4000-8000-000000000001",
                            "00000000-0000-4000-8000-000000000002",
                            "00000000-0000-4000-8000-000000000003"};

class SearchPanelTest : public ::testing::Test {
 protected:
  SearchPanelTest() {
    // The panel gets its client through this global manager when the text is edited, not when it
    // is created. Initialising the manager again therefore takes the client away from a panel that
    // already exists.
    backend::init_global_cell_manager(app.app());
    backend::global_cell_manager(app.app()).set_api_client(*api::ApiClient::create(stub.url()));
    panel = SearchPanel::create(app.app());
    subscription = app.app().subscribe<SearchPanelEvent>(
        panel, [this](const SearchPanelEvent& e, kit::App&) { events.push_back(e); });
  }

  // Hits answered for any query: "{query} one", "Milk", " milk\n"; status 500 when failing.
  StubServer stub{[this](const StubRequest& request, StubConnection& c) {
    // Checked before the query is looked at, so a failing server fails for whatever is asked.
    if (fail.load()) {
      c.respond(500, "boom", "text/plain");
      return;
    }
    std::string q = query_of(request);
    // Blocks only the answer to "old". Its first hit reads "old hit" rather than "first", so a
    // late answer that got through would be visible.
    if (q == "old") old_released.wait();
    c.respond(200, R"({"success":true,"data":{"results":[)" +
                       hit(kIds[0], q == "old" ? "old hit" : "first") + "," + hit(kIds[1], "Milk") +
                       "," + hit(kIds[2], " milk\\n") + "]}}");
  }};
  std::atomic<bool> fail{false};
  // Holds the answer to "old" until the test lets it go.
  std::promise<void> release_old;
  std::shared_future<void> old_released = release_old.get_future().share();
  ~SearchPanelTest() override {
    // A promise can be fulfilled only once, so the destructor first asks whether the test has done
    // it. Without this release, a test that stops early would leave the stub's handler waiting.
    if (old_released.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      release_old.set_value();
  }
  kit::TestApp app;
  kit::Entity<SearchPanel> panel;
  kit::Subscription subscription;
  std::vector<SearchPanelEvent> events;

  template <typename F>
  void update(F&& fn) {
    app.app().update(panel, [&](SearchPanel& p, kit::Context<SearchPanel>& cx) { fn(p, cx); });
  }
  void type(const std::string& text) {
    update([&](SearchPanel& p, auto& cx) { p.on_field_edited(text, cx); });
  }
  // Hands out the panel itself rather than a copy, so a reference kept across an update shows the
  // new state.
  const SearchPanel& state() {
    const SearchPanel* p = nullptr;
    app.app().read(panel, [&](const SearchPanel& s, kit::App&) { p = &s; });
    return *p;
  }
  std::vector<std::string> contents() {
    std::vector<std::string> out;
    for (const auto& r : state().results()) out.push_back(r.content);
    return out;
  }
};

// Each edit restarts the wait. The last one comes at 100, so its 150 end at 250: nothing has been
// sent at 249 and one request goes out at 250. The body shows the search as running from the first
// edit on, before any request exists.
TEST_F(SearchPanelTest, TypingQuicklyMakesOneRequestForTheWholeText) {
  type("a");
  app.advance(kit::Duration(50));
  type("ab");
  app.advance(kit::Duration(50));
  type("abc");
  app.advance(kit::Duration(149));
  EXPECT_TRUE(stub.requests().empty());
  EXPECT_EQ(state().body(), SearchPanel::Body::Searching);

  app.advance(kit::Duration(1));
  auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(query_of(requests[0]), "abc");
  EXPECT_NE(requests[0].target.find("search_type=smart&limit=50&breadcrumb=true"),
            std::string::npos);
  EXPECT_EQ(contents(), (std::vector<std::string>{"first", "Milk", " milk\n"}));
  EXPECT_EQ(state().selected_index(), 0u);
  EXPECT_EQ(state().body(), SearchPanel::Body::Hits);
}

TEST_F(SearchPanelTest, QueryValuesReachTheServerUnchanged) {
  // Each text holds characters with a meaning of their own in a URL, or bytes outside ASCII. The
  // last one shows that blanks are a query and are sent untrimmed; only the empty text sends
  // nothing.
  for (std::string text : {"R&D #1", "line one\nline two", "搜索 テスト", "100% a+b=c?d", "  "}) {
    auto before = stub.requests().size();
    type(text);
    app.advance(kSearchDebounce);
    auto requests = stub.requests();
    ASSERT_EQ(requests.size(), before + 1) << text;
    EXPECT_EQ(query_of(requests.back()), text);
  }
}

TEST_F(SearchPanelTest, AnOutcomeOfASupersededSearchIsDropped) {
  type("old");
  auto& clock = app.platform().virtual_clock();
  // The clock is moved by hand here because advance() elsewhere returns with the answer already in
  // place, and this answer is being held back.
  clock.set(clock.now() + kSearchDebounce);
  app.app().tick();  // the debounce ends: the request for "old" goes out
  while (stub.requests().empty()) std::this_thread::yield();
  // The order matters: "old" must be on its way and "new" typed before the answer is let go, or
  // nothing would be superseded. The panel then stays in its searching state, as the wait for
  // "new" is still running.
  type("new");
  release_old.set_value();
  app.run_until_parked();
  EXPECT_TRUE(state().results().empty());
  EXPECT_TRUE(state().is_searching());

  app.advance(kSearchDebounce);
  EXPECT_EQ(stub.requests().size(), 2u);
  EXPECT_EQ(contents().front(), "first");
  EXPECT_FALSE(state().is_searching());
}

TEST_F(SearchPanelTest, ClearingTheTextDropsHitsAndTheWaitingSearch) {
  type("a");
  app.advance(kSearchDebounce);
  type("ab");
  type("");
  EXPECT_TRUE(state().results().empty());
  EXPECT_EQ(state().body(), SearchPanel::Body::Prompt);
  app.advance(kit::Duration(1000));
  // The one request is the one for "a". The wait started by "ab" was dropped with the text, and
  // even a long time later nothing more is sent.
  EXPECT_EQ(stub.requests().size(), 1u);
}

TEST_F(SearchPanelTest, FailuresAreLoggedAndEmptyTheList) {
  api::testing::LogCapture log(api::named_logger("ulvane::ui::search::search_panel"));
  type("a");
  app.advance(kSearchDebounce);
  // Set only after a search has succeeded, so there are hits for the failure to remove.
  fail = true;
  type("b");
  app.advance(kSearchDebounce);
  EXPECT_TRUE(state().results().empty());
  EXPECT_FALSE(state().selected_index());
  EXPECT_EQ(state().body(), SearchPanel::Body::NoResults);
  ASSERT_EQ(log.lines_starting("error Search failed: ").size(), 1u);
  EXPECT_NE(log.lines()[0].find("500"), std::string::npos);

  // Without a client the hits stay and nothing is asked.
  fail = false;
  type("c");
  app.advance(kSearchDebounce);
  // A fresh manager has no client. The error for "d" is logged at once, without the debounce, and
  // the three hits of "c" stay while the selection is lost.
  backend::init_global_cell_manager(app.app());
  type("d");
  EXPECT_EQ(log.lines_starting("error Search failed: API client not available").size(), 1u);
  EXPECT_FALSE(state().is_searching());
  EXPECT_FALSE(state().selected_index());
  EXPECT_EQ(state().results().size(), 3u);
}

// Starts with actions on an empty panel, which must neither select nor emit anything.
TEST_F(SearchPanelTest, SelectionAndActions) {
  update([](SearchPanel& p, auto& cx) {
    p.select_next(cx);
    p.open_selected(cx);
    p.create_new_cell(cx);  // blank text
  });
  EXPECT_FALSE(state().selected_index());
  EXPECT_TRUE(events.empty());

  type(" milk ");
  app.advance(kSearchDebounce);
  update([](SearchPanel& p, auto& cx) {
    // The selection starts at 0 and stops at the ends of the list: four steps down three hits end
    // at 2, four steps up end at 0, and one more step down gives 1.
    for (int i = 0; i < 4; ++i) p.select_next(cx);
  });
  EXPECT_EQ(state().selected_index(), 2u);
  update([](SearchPanel& p, auto& cx) {
    for (int i = 0; i < 4; ++i) p.select_previous(cx);
    p.select_next(cx);
  });
  EXPECT_EQ(state().selected_index(), 1u);

  // While a new search runs, Enter still opens the hit selected before.
  type(" milk  x");
  // Going back to the same text still starts a new search, so the hits seen now are those of the
  // earlier one.
  type(" milk ");
  EXPECT_TRUE(state().is_searching());
  update([](SearchPanel& p, auto& cx) {
    p.open_selected(cx);
    p.create_new_cell(cx);  // " milk\n" trims to the text: nothing
    p.close(cx);
    // Row 0 exists and opens its cell; row 7 is past the three hits and emits nothing. With the
    // blocked creation that leaves three events, in the order of the calls.
    p.click_row(0, cx);
    p.click_row(7, cx);
  });
  app.run_until_parked();
  std::vector<SearchPanelEvent> expected = {OpenCell{*base::Uuid::parse(kIds[1])}, Close{},
                                            OpenCell{*base::Uuid::parse(kIds[0])}};
  EXPECT_EQ(events, expected);

  // The comparison keeps case: no hit reads "MILK".
  events.clear();
  type("MILK");
  app.advance(kSearchDebounce);
  update([](SearchPanel& p, auto& cx) { p.create_new_cell(cx); });
  app.run_until_parked();
  EXPECT_EQ(events, (std::vector<SearchPanelEvent>{CreateCell{"MILK"}}));
}

// Filling the field from code must not count as a second edit, hence exactly one request. The
// generation stays at 0 for an empty text, so not even a wait was started.
TEST_F(SearchPanelTest, PrefillSearchesOnceAndAnEmptyPrefillDoesNothing) {
  update([](SearchPanel& p, auto& cx) { p.set_search_text("", cx); });
  EXPECT_EQ(state().search_generation(), 0u);
  update([](SearchPanel& p, auto& cx) { p.set_search_text("pre", cx); });
  app.advance(kSearchDebounce);
  ASSERT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(state().field_text(), "pre");
}

TEST(SearchPanelServer, SpecialCharactersFindTheCellThatHoldsThem) {
  // Static, so the server is started once and kept for the rest of the program.
  static const auto server = ulvane::testing::start_test_server("ulvane-search-panel");
  auto client = *api::ApiClient::create(server.url);
  api::CellRecord cell;
  cell.id = Uuid::generate_v4();
  cell.type = api::CellType::markdown();
  cell.content = "note R&D #7 q=1 qzx\n搜索 の行 qzx";
  ASSERT_TRUE(client.save_cell_records({cell}));

  kit::TestApp app;
  backend::init_global_cell_manager(app.app());
  backend::global_cell_manager(app.app()).set_api_client(client);
  auto panel = SearchPanel::create(app.app());
  // Each query is a literal piece of the saved content. The last one spans its line break, so the
  // newline must survive the encoding.
  for (std::string query : {"R&D #7 q=1", "搜索 の行", "qzx\n搜索"}) {
    app.app().update(panel, [&](SearchPanel& p, kit::Context<SearchPanel>& cx) {
      p.on_field_edited(query, cx);
    });
    app.advance(kSearchDebounce);
    app.app().read(panel, [&](const SearchPanel& p, kit::App&) {
      // ASSERT leaves only this lambda, so after a failure the loop goes on with the next query.
      ASSERT_EQ(p.results().size(), 1u) << query;
      EXPECT_EQ(p.results()[0].id, cell.id);
    });
  }
}

// The query is split into words at blanks and punctuation, and each word is looked for by itself.
// Ranges that touch or overlap become one: "ab" in "abab" gives 0 to 2 and 2 to 4, merged to 0 to
// 4, and "overlap" (0 to 7) with "lapping" (4 to 11) gives 0 to 11. Offsets are bytes, so the five
// Greek letters after the blank run from 7 to 17.
TEST(SearchHighlights, WordsAreFoundWithoutCaseAndMerged) {
  struct Case {
    std::string content, query;
    std::vector<Range> ranges;
  };
  std::vector<Case> cases = {
      {"foo and bar", "foo.bar", {{0, 3}, {8, 11}}},
      {"abab", "ab", {{0, 4}}},
      {"HELLO world", "hello", {{0, 5}}},
      {"hello", "HELLO", {{0, 5}}},
      {"some text", "   ", {}},
      {"x 搜索 y", "搜索", {{2, 8}}},
      {"ΑΒΓ δέλτα", "αβγ ΔΈΛΤΑ", {{0, 6}, {7, 17}}},
      {"overlapping", "lapping, overlap", {{0, 11}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(highlight_ranges(c.content, c.query), c.ranges) << c.content << " / " << c.query;
}

}  // namespace
}  // namespace ulvane::ui::search_panel
