/*
 * Checks cell links in three stages that meet only as strings and ids: text parsed into a cell id,
 * a link acted on through an abstract set of windows, and links queued for a consumer. The windows
 * are replaced by a fake whose flags describe what is open or fails and which logs each request,
 * so a decision is compared as a list of call strings. The queue functions work on state shared by
 * the whole process, and its receiver can be taken once, so a second test taking it here would get
 * nothing.
 */
#include "src/app/url_handler/url_handler.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/app/url_handler/cell_url.hpp"
#include "src/app/url_handler/url_queue.hpp"

namespace ulvane::app::url_handler {
namespace {

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Both outcomes are compared as text, so an accepted link must give the id in lower case with
// hyphens whatever form it came in, and a refused one must give its error word for word.
TEST(CellUrl, ParsesOrGivesTheHandlersErrorText) {
  struct Case {
    std::string url;
    std::string want;  // the cell id, or the error text
  };
  const std::string id = kId;
  // The scheme matches in either case but the host does not: ULVANE is accepted, CELL is an
  // unknown host. Outer whitespace, a doubled slash, the query and the fragment are dropped, while
  // a trailing slash stays part of the id and spoils it. Braces show up percent-encoded in the
  // error, as %7B and %7D.
  const std::vector<Case> cases = {
      {"ulvane://cell/" + id, id},
      {"ulvane://cell//" + id, id},
      {"ULVANE://cell/" + id, id},
      {"ulvane://cell/0F8FAD5B-D9CB-469F-A165-70867728950E", id},
      {"ulvane://cell/0f8fad5bd9cb469fa16570867728950e", id},
      {"ulvane://cell/" + id + "?x=1#frag", id},
      {"  ulvane://cell/" + id + "\n", id},
      {"ulvane://cell/" + id + "/", "Invalid cell UUID: " + id + "/"},
      {"ulvane://cell/{" + id + "}", "Invalid cell UUID: %7B" + id + "%7D"},
      {"ulvane://cell/not-a-uuid", "Invalid cell UUID: not-a-uuid"},
      {"ulvane://cell", "Invalid cell URL: missing cell UUID"},
      {"ulvane://cell/", "Invalid cell URL: missing cell UUID"},
      {"ulvane://page/" + id, "Unknown URL host: page"},
      {"ulvane://CELL/" + id, "Unknown URL host: CELL"},
      {"ftp://cell/" + id, "Invalid URL scheme: expected 'ulvane', got 'ftp'"},
      {"ulvane:cell/" + id, "Invalid URL: no host"},
      {"cell/" + id, "Failed to parse URL: cell/" + id},
      {"", "Failed to parse URL: "},
      {"ulvane://ce ll/" + id, "Failed to parse URL: ulvane://ce ll/" + id},
      {"ulvane://cell:x/" + id, "Failed to parse URL: ulvane://cell:x/" + id},
  };
  for (const auto& c : cases) {
    auto got = parse_cell_url(c.url);
    std::string text = got ? got->to_string() : got.error();
    EXPECT_EQ(text, c.want) << c.url;
  }
}

// Records what the handler asked of the windows.
class FakeTargets : public UrlTargets {
 public:
  // The defaults mean an existing cell, no window open and no failures, so a case sets only the
  // flags it is about.
  bool exists = true;
  bool main_active = false;
  bool focus_window = false;
  bool focus_view = false;
  bool fail_open = false;
  bool fail_add = false;
  bool fail_jump = false;
  std::vector<std::string> calls;

  bool cell_exists(const base::Uuid&) override { return exists; }
  bool main_window_is_active() override { return main_active; }
  base::Result<void> open_in_reference_pane(const base::Uuid& id) override {
    calls.push_back("reference " + id.to_string());
    return {};
  }
  bool has_focus_window() override { return focus_window; }
  bool has_focus_view() override { return focus_view; }
  base::Result<void> open_focus_window() override {
    // The call is recorded before the failure check, so a failed attempt still appears in the
    // list. The flag turns true only on success, as with a real window.
    calls.push_back("open focus");
    if (fail_open) return base::fail("no display");
    focus_window = true;
    return {};
  }
  base::Result<void> add_cell_to_focus_window(const base::Uuid& id, bool front) override {
    calls.push_back(fmt::format("add {} front={}", id.to_string(), front));
    if (fail_add) return base::fail("window gone");
    return {};
  }
  base::Result<void> jump_in_focus_window(const base::Uuid& id) override {
    calls.push_back("jump " + id.to_string());
    if (fail_jump) return base::fail("window not found");
    return {};
  }
};

// Existence is checked before any window: the missing cell has an active main window and still
// expects no calls. A failed opening stops before the add, yet it and a failed add count as
// success; only a failed jump comes back as an error, with a prefix before the cause.
TEST(CellUrlHandler, ChoosesTheWindowByWhatIsOpen) {
  const std::string url = std::string("ulvane://cell/") + kId;
  const std::string id = kId;
  struct Case {
    std::string name;
    FakeTargets targets;
    std::vector<std::string> calls;
    std::string error;  // empty: success
  };
  auto with = [](auto change) {
    FakeTargets t;
    change(t);
    return t;
  };
  std::vector<Case> cases = {
      {"main window active", with([](auto& t) { t.main_active = true; }), {"reference " + id}, ""},
      {"no window: focus window opens, cell added in front",
       with([](auto&) {}),
       {"open focus", "add " + id + " front=true"},
       ""},
      {"focus window with view: jump without raising",
       with([](auto& t) { t.focus_window = t.focus_view = true; }),
       {"jump " + id},
       ""},
      {"focus window without view: cell added",
       with([](auto& t) { t.focus_window = true; }),
       {"add " + id + " front=true"},
       ""},
      {"opening the focus window fails: logged, handled",
       with([](auto& t) { t.fail_open = true; }),
       {"open focus"},
       ""},
      {"adding fails: logged, handled",
       with([](auto& t) { t.fail_add = true; }),
       {"open focus", "add " + id + " front=true"},
       ""},
      {"jump fails",
       with([](auto& t) { t.focus_window = t.focus_view = t.fail_jump = true; }),
       {"jump " + id},
       "Failed to jump to cell: window not found"},
      {"missing cell",
       with([](auto& t) {
         t.exists = false;
         t.main_active = true;
       }),
       {},
       "Cell " + id + " does not exist"},
  };
  // Not const, because the handler changes the fake: it appends to calls and may set focus_window.
  for (auto& c : cases) {
    auto result = handle_cell_url(url, c.targets);
    EXPECT_EQ(result ? std::string() : result.error(), c.error) << c.name;
    EXPECT_EQ(c.targets.calls, c.calls) << c.name;
  }
}

TEST(UrlQueue, UrlsQueuedBeforeTheConsumerWaitForItInOrder) {
  queue_url("ulvane://cell/a");
  queue_url("ulvane://cell/b");
  auto rx = take_url_receiver();
  ASSERT_TRUE(rx);
  // The first take moved the receiver out, so a second one finds none.
  EXPECT_FALSE(take_url_receiver());
  EXPECT_EQ(rx->drain(), (std::vector<std::string>{"ulvane://cell/a", "ulvane://cell/b"}));
  queue_url("ulvane://cell/c");
  // try_recv does not wait, so the link must already be there when queue_url returns.
  EXPECT_EQ(rx->try_recv(), "ulvane://cell/c");
}

}  // namespace
}  // namespace ulvane::app::url_handler
