#pragma once
// The shell's tests: a headless App on the virtual clock, fake windows, and the real cell
// manager talking to a real server in-process (one per test program).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/logging/logging.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/app/shell/fakes.hpp"
#include "tests/support/cell_manager_test.hpp"

namespace ulvane::app::state::testing {

inline const ulvane::testing::TestServer& shell_server() {
  static const auto server = ulvane::testing::start_test_server("ulvane-shell");
  return server;
}

class ShellTest : public ulvane::testing::CellManagerTest {
 protected:
  ShellTest() : CellManagerTest(shell_server()) {}

  api::CellRecord record(const Uuid& id) {
    auto got = client.get_cell(id);
    if (!got || !*got) {
      ADD_FAILURE() << "no record for " << id.to_string();
      return {};
    }
    return **got;
  }
  void save_roots(const std::vector<std::vector<Uuid>>& paths) {
    ASSERT_TRUE(cells().save_focus_window_root_paths(paths).ok());
  }

  FakeShell shell;
  api::testing::LogCapture log{logging::logger("ulvane::app::state")};
};

}  // namespace ulvane::app::state::testing
