#pragma once
// The shell's tests: a headless App on the virtual clock, fake windows, and the real cell
// manager talking to a real server in-process (one per test program).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"
#include "src/api/client.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/logging/logging.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/app/shell/fakes.hpp"
#include "tests/support/test_server.hpp"

namespace ulvane::app::state::testing {

inline const ulvane::testing::TestServer& shell_server() {
  static const auto server = ulvane::testing::start_test_server("ulvane-shell");
  return server;
}

class ShellTest : public ::testing::Test {
 protected:
  ShellTest() {
    backend::init_global_cell_manager(app());
    cells().set_api_client(client);
  }

  kit::App& app() { return t.app(); }
  backend::CellManager& cells() { return backend::global_cell_manager(app()); }

  // A Markdown cell saved through the API; returns its id.
  Uuid put(const std::string& content, std::optional<Uuid> parent = std::nullopt,
           std::optional<Uuid> previous = std::nullopt) {
    api::CellRecord cell;
    cell.id = Uuid::generate_v4();
    cell.type = api::CellType::markdown();
    cell.content = content;
    cell.parent_id = parent;
    cell.previous_sibling_id = previous;
    auto saved = client.save_cell_records({cell});
    if (!saved) ADD_FAILURE() << saved.error();
    return cell.id;
  }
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

  kit::TestApp t;
  FakeShell shell;
  api::ApiClient client = *api::ApiClient::create(shell_server().url);
  api::testing::LogCapture log{logging::logger("ulvane::app::state")};
};

}  // namespace ulvane::app::state::testing
