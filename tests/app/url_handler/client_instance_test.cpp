// Cell links reaching a running client: through the link helper, and through xdg-open with the
// helper's desktop entry installed; a second start of the client hands over "reopen".

#include "src/app/url_handler/client_instance.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "src/app/url_handler/cell_url.hpp"
#include "tests/platform/xvfb.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace ulvane::app::url_handler {
namespace {

constexpr auto kWait = std::chrono::seconds(20);
const std::string kUrl = "ulvane://cell/0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(ClientInstance, SecondStartHandsOverReopenAndEndsThere) {
  testing::TempDir dir;
  auto [reopen_tx, reopens] = api::make_channel<int>();
  UrlQueue queue;
  auto first = claim_client_instance(
      dir / "ulvane.sock", [&tx = reopen_tx] { tx.send(1); }, &queue);
  ASSERT_TRUE(first) << first.error();
  ASSERT_FALSE(first->handed_over());

  auto second = claim_client_instance(dir / "ulvane.sock", [] { FAIL() << "not the instance"; });
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->handed_over());
  EXPECT_EQ(reopens.recv_for(kWait), 1);

  // Once the first has ended, the next start is the instance again.
  first->listener.reset();
  auto third = claim_client_instance(
      dir / "ulvane.sock", [] {}, &queue);
  ASSERT_TRUE(third) << third.error();
  EXPECT_FALSE(third->handed_over());
}

#ifdef ULVANE_OPEN_PROGRAM
TEST(ClientInstance, CellLinksReachTheUrlQueueOfTheRunningClient) {
  testing::TempDir dir;
  UrlQueue queue;
  auto rx = queue.take_receiver();
  ASSERT_TRUE(rx);
  auto instance = claim_client_instance(
      dir / "ulvane.sock", [] {}, &queue);
  ASSERT_TRUE(instance) << instance.error();
  ASSERT_FALSE(instance->handed_over());
  const std::filesystem::path helper = ULVANE_OPEN_PROGRAM;

  // The helper itself, as the desktop entry runs it.
  auto run =
      testing::run_program(helper, {kUrl}, {{"XDG_RUNTIME_DIR", dir.path().string()}}, dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto url = rx->recv_for(kWait);
  ASSERT_EQ(url, kUrl);
  EXPECT_TRUE(parse_cell_url(*url));

  // xdg-open, once the entry is installed and made the handler of the scheme.
  testing::Xvfb xvfb;
  if (!testing::find_program("xdg-open") || !testing::find_program("xdg-mime") || !xvfb.ready()) {
    GTEST_SKIP() << "xdg-utils or Xvfb missing";
  }
  std::filesystem::create_directories(dir / "share/applications");
  std::filesystem::create_directories(dir / "config");
  // Tests run from the repository root.
  std::filesystem::copy_file("src/platform/single_instance/ulvane-open.desktop",
                             dir / "share/applications/ulvane-open.desktop");
  const char* path = std::getenv("PATH");
  const testing::ProgramEnv env = {
      {"XDG_RUNTIME_DIR", dir.path().string()},
      {"HOME", dir.path().string()},
      {"XDG_DATA_HOME", (dir / "share").string()},
      {"XDG_CONFIG_HOME", (dir / "config").string()},
      {"XDG_DATA_DIRS", (dir / "share").string()},
      {"XDG_CURRENT_DESKTOP", "X-Generic"},
      {"DISPLAY", xvfb.display()},
      {"BROWSER", std::nullopt},
      {"PATH", helper.parent_path().string() + ":" + (path ? path : "/usr/bin:/bin")},
  };
  run = testing::run_program(*testing::find_program("xdg-mime"),
                             {"default", "ulvane-open.desktop", "x-scheme-handler/ulvane"}, env,
                             dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  run = testing::run_program(*testing::find_program("xdg-open"), {kUrl}, env, dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(rx->recv_for(kWait), kUrl);
}
#endif

}  // namespace
}  // namespace ulvane::app::url_handler
