// Cell links handed to the running client, taken from the queue by the URL task and opened in
// the windows of the global state (fake windows over the real cell cache and server).

#include <gtest/gtest.h>

#include <algorithm>

#include "src/app/url_handler/url_queue.hpp"
#include "src/main/url_task.hpp"
#include "tests/app/shell/shell_fixture.hpp"

namespace ulvane::main {
namespace {

using app::state::testing::ShellTest;
using base::Uuid;
using Calls = std::vector<std::string>;

class UrlTask : public ShellTest {
 protected:
  UrlTask() {
    auto receiver = queue.take_receiver();
    start_url_queue_task(app(), shell.state, std::move(*receiver));
  }
  app::url_handler::UrlQueue queue;
  api::testing::LogCapture url_log{logging::logger("url_protocol")};
};

TEST_F(UrlTask, OpensEachLinkedCellInTheFocusWindowInArrivalOrder) {
  Uuid first = put("first");
  Uuid second = put("second");
  queue.queue_url("ulvane://cell/" + first.to_string());
  queue.queue_url("ulvane://cell/" + second.to_string());
  t.run_until_parked();
  // No focus window yet: the first link opens one with its cell; the second jumps there.
  auto calls = shell.log.take();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "focus.open_or_focus_window"), 1);
  EXPECT_EQ(calls.back(), "focus.jump_to_cell");
  ASSERT_TRUE(shell.focus->model);
  ASSERT_EQ(shell.focus->model->roots.size(), 1u);
  EXPECT_EQ(shell.focus->model->roots[0].path, std::vector<Uuid>{first});
  ASSERT_TRUE(shell.focus->focused);
  EXPECT_EQ(shell.focus->focused->path, std::vector<Uuid>{second});
}

TEST_F(UrlTask, ALinkToNoCellOrNoLinkOpensNothingAndSaysWhy) {
  const Uuid missing = Uuid::generate_v4();
  queue.queue_url("ulvane://cell/" + missing.to_string());
  queue.queue_url("https://example.com/");
  t.run_until_parked();
  EXPECT_EQ(shell.log.take(), Calls{});
  auto errors = url_log.lines_starting("error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("Cell " + missing.to_string() + " does not exist"), std::string::npos)
      << errors[0];
  EXPECT_NE(errors[1].find("https://example.com/"), std::string::npos) << errors[1];

  // Links that arrive later, while the client idles, are taken at the next look.
  Uuid later = put("later");
  queue.queue_url("ulvane://cell/" + later.to_string());
  t.advance(kit::Duration(100));
  t.run_until_parked();
  ASSERT_TRUE(shell.focus->model);
  ASSERT_EQ(shell.focus->model->roots.size(), 1u);
  EXPECT_EQ(shell.focus->model->roots[0].path, std::vector<Uuid>{later});
}

}  // namespace
}  // namespace ulvane::main
