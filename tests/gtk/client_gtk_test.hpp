#pragma once
// A GTK test of the desktop client's views: a real window from kit's harness, the program's
// own icons, and the client cell manager talking to the test's server.

#include <string>

#include "kit/gtk/tests/x_harness.hpp"
#include "src/api/client.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/languages/assets.hpp"

namespace ulvane::testing {

class ClientGtkTest : public kit::gtk_test::GtkTest {
 protected:
  // False when the harness skipped or failed the test: the fixture's SetUp stops there.
  bool set_up_client(const std::string& server_url) {
    GtkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return false;
    platform().set_asset_source(languages::asset_source());
    backend::init_global_cell_manager(app());
    backend::global_cell_manager(app()).set_api_client(*api::ApiClient::create(server_url));
    return true;
  }
};

}  // namespace ulvane::testing
