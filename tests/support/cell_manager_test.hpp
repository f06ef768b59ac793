#pragma once
// A headless App on the virtual clock whose global cell manager talks to a real server through
// a real API client, with a helper that saves Markdown cells. Fixtures of views and shell state
// derive from it and pass the server of their test program.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"
#include "src/api/client.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "tests/support/cell_records.hpp"
#include "tests/support/test_server.hpp"

namespace ulvane::testing {

class CellManagerTest : public ::testing::Test {
 protected:
  explicit CellManagerTest(const TestServer& server) : client(*api::ApiClient::create(server.url)) {
    backend::init_global_cell_manager(app());
    cells().set_api_client(client);
  }

  kit::App& app() { return t.app(); }
  backend::CellManager& cells() { return backend::global_cell_manager(app()); }

  // A Markdown cell saved through the API; returns its id.
  base::Uuid put(const std::string& content, std::optional<base::Uuid> parent = std::nullopt,
                 std::optional<base::Uuid> previous = std::nullopt) {
    const api::CellRecord cell = markdown_record(content, parent, previous);
    auto saved = client.save_cell_records({cell});
    if (!saved) ADD_FAILURE() << saved.error();
    return cell.id;
  }

  kit::TestApp t;
  api::ApiClient client;
};

}  // namespace ulvane::testing
