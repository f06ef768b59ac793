/*
 * Checks which saved root paths survive loading and what a close does to the stored key: save,
 * delete or leave it. The rules are tested first as plain functions, then through a cell manager
 * against a test server, and last against a stub that answers 503 to each request. The flag passed
 * on close tells whether the roots were ever read; the failing case derives it from the result of
 * the load.
 */
#include "src/ui/focus_window/saved_roots.hpp"

#include <mutex>

#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"
#include "src/api/client.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "tests/api/stub_server.hpp"
#include "tests/support/test_server.hpp"

namespace ulvane::ui::focus_window {
namespace {

using base::Uuid;

Uuid id(int n) {
  // Padding n with zeros to 12 digits fills the last group, so id(1) ends in 000000000001. A
  // negative n would put a sign there and fail to parse.
  return *Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n));
}

TEST(SavedRoots, DistinctPathsKeepTheFirstOfEachCell) {
  const Uuid a = id(1), b = id(2), c = id(3), d = id(4);
  EXPECT_EQ(distinct_root_paths({{a, b}, {c, b}, {}, {d}}),
            (std::vector<PathIdentifier>{{{a, b}}, {{d}}}));
  EXPECT_EQ(distinct_root_paths({}), std::vector<PathIdentifier>{});
}

TEST(SavedRoots, CloseWriteByKnowledgeAndCount) {
  EXPECT_EQ(close_write(true, 2), CloseWrite::Save);
  // Roots never read from the server are not written over, whatever the window shows.
  EXPECT_EQ(close_write(false, 1), CloseWrite::Leave);
  EXPECT_EQ(close_write(true, 0), CloseWrite::Delete);
  EXPECT_EQ(close_write(false, 0), CloseWrite::Leave);
}

TEST(SavedRoots, SavedOnCloseAndDeletedWhenNoneRemain) {
  static const auto server = testing::start_test_server("ulvane-saved-roots");
  kit::TestApp app;
  backend::init_global_cell_manager(app.app());
  auto& cells = backend::global_cell_manager(app.app());
  cells.set_api_client(*api::ApiClient::create(server.url));

  persist_roots_on_close(true, {{{id(1), id(2)}}, {{id(3)}}}, cells);
  auto loaded = load_saved_root_paths(cells);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (std::vector<PathIdentifier>{{{id(1), id(2)}}, {{id(3)}}}));

  persist_roots_on_close(true, {}, cells);
  EXPECT_EQ(cells.load_app_data("focus_window_config").value(), std::nullopt);
}

TEST(SavedRoots, FailedLoadIsUnknownAndCloseLeavesTheKey) {
  std::mutex mutex;
  std::vector<std::string> methods;
  api::testing::StubServer stub{
      [&](const api::testing::StubRequest& request, api::testing::StubConnection& c) {
        {
          std::lock_guard lock(mutex);
          methods.push_back(request.method);
        }
        c.respond(503, "busy", "text/plain");
      }};
  kit::TestApp app;
  backend::init_global_cell_manager(app.app());
  auto& cells = backend::global_cell_manager(app.app());
  cells.set_api_client(*api::ApiClient::create(stub.url()));

  auto loaded = load_saved_root_paths(cells);
  EXPECT_EQ(loaded, std::nullopt);
  persist_roots_on_close(loaded.has_value(), {}, cells);
  std::lock_guard lock(mutex);
  // Without this check the loop would pass on an empty list. The number of requests is left open;
  // a save or delete by the close would show up as a method other than GET.
  ASSERT_FALSE(methods.empty());
  for (const auto& method : methods) EXPECT_EQ(method, "GET");
}

}  // namespace
}  // namespace ulvane::ui::focus_window
