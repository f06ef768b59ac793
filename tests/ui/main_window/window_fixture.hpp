/*
 * Prepares the app's cell manager, API client and sidebar actions in the fixture's constructor, so
 * a test only has to call open() before it uses the window. open() fills win and view, on which
 * send(), state() and bar() depend. Sidebar events go in through send(), while the cell and
 * database helpers work beside the window, through a second client and fresh connections, to set
 * up data or check what was stored.
 */
#pragma once
// A headless main window over the test server's own database file, with the server running
// in-process: the window reads pages and folders from the file and cells through the API.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/src/queries/page_roots.hpp"
#include "server/src/queries/pages.hpp"
#include "src/api/client.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/main_window/sidebar.hpp"
#include "tests/support/test_server.hpp"
#include "tests/ui/main_window/fixture.hpp"

namespace ulvane::ui::main_window {

using sidebar::SidebarItemKind;
using testing::LocalDb;
namespace queries = ulv_server::queries;
namespace event = sidebar::event;

inline const ulvane::testing::TestServer& server() {
  // A function-local static starts the server on the first call and shares it among the tests of
  // the process.
  static const auto s = ulvane::testing::start_test_server("ulvane-main-window");
  return s;
}

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() : db(server().db_path) {
    backend::init_global_cell_manager(t.app());
    backend::global_cell_manager(t.app()).set_api_client(*api::ApiClient::create(server().url));
    sidebar::register_sidebar_actions(t.app().actions());
    sidebar::init(t.app());
    init(t.app());
  }

  kit::WindowHandle<MainWindow> open_window() {
    return t.open_window<MainWindow>([&](kit::Window& w, kit::App& app) {
      return app.new_entity<MainWindow>(
          [&](kit::Context<MainWindow>& cx) { return MainWindow(db.path(), w, cx); });
    });
  }
  void open() {
    win = open_window();
    view = *win.root(t.app());
  }
  void send(const sidebar::SidebarEvent& e) {
    (void)win.update(t.app(), [&](kit::Window& w, kit::App& app) {
      app.update(view, [&](MainWindow& self, kit::Context<MainWindow>& cx) {
        handle_sidebar_operation(self, e, w, cx);
      });
    });
    // Lets the work started by the event settle before drawing, so that a test sees its outcome.
    t.run_until_parked();
    t.draw(win);
  }
  void open_page(const Uuid& id) { send(event::OpenPage{id}); }
  const MainWindow& state() { return t.app().read(view); }
  const sidebar::FileSidebar& bar() { return t.app().read(state().sidebar()); }
  std::optional<std::string> title_in_db(const Uuid& page) {
    auto conn = db.connect();
    return *queries::get_page_title(conn, page);
  }
  Uuid cell(const std::string& text, std::optional<Uuid> parent = std::nullopt) {
    api::CellRecord record;
    record.id = Uuid::generate_v4();
    record.content = text;
    record.parent_id = parent;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(other.save_cell_records({record}).ok());
    return record.id;
  }
  void add_root(const Uuid& page, const Uuid& root) {
    auto conn = db.connect();
    ASSERT_TRUE(queries::add_page_root(conn, page, root));
  }
  std::vector<Uuid> roots_in_db(const Uuid& page) {
    auto conn = db.connect();
    return *queries::get_page_roots(conn, page);
  }

  // Members are destroyed in reverse order, so the view and window handles go before the app, and
  // the app before the database.
  LocalDb db;
  kit::TestApp t;
  api::ApiClient other = *api::ApiClient::create(server().url);
  kit::WindowHandle<MainWindow> win;
  kit::Entity<MainWindow> view;
};

}  // namespace ulvane::ui::main_window
