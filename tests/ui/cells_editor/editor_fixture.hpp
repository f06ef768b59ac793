/*
 * Gives tests two ends of the same data. Cells go straight to the server through one client, while
 * the editor under test loads them through its own manager and client. A test writes its cells
 * with `put`, opens an editor on chosen roots, then drives it with keystrokes or direct updates.
 * Results are read from the editor, with ids turned into the names given to `put`, or from the
 * server. `open` has to run before anything that uses `win` or `editor`.
 */
#pragma once
// A cells editor in a headless window, over the real client cell manager talking to a real
// server in-process on a temporary database; a second client writes cells behind its back.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "kit/headless/test_app.hpp"
#include "src/api/client.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/main/desktop_steps.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/keybindings.hpp"
#include "src/ui/cells_editor/row_parts.hpp"
#include "tests/support/test_server.hpp"

namespace ulvane::ui::cells_editor::testing {

// Started on the first call and shared by every test in the process, so cells from earlier tests
// are still stored. Tests stay apart because each cell gets a fresh id.
inline const ulvane::testing::TestServer& editor_server() {
  static const auto server = ulvane::testing::start_test_server("ulvane-cells-editor");
  return server;
}

// Which key map the editor is driven through: the cells editor's own bindings, or the whole
// program's, built as start-up builds it.
enum class KeyMap { CellsEditor, Program };

class EditorTest : public ::testing::Test {
 protected:
  // `t` is declared further down but is already built when this body runs. The manager has to be
  // installed before `manager()` can hand it a client.
  explicit EditorTest(KeyMap keys = KeyMap::CellsEditor) {
    backend::init_global_cell_manager(t.app());
    manager().set_api_client(*api::ApiClient::create(editor_server().url));
    if (keys == KeyMap::Program) {
      main::register_all_actions(t.app().actions());
      main::install_key_bindings(t.app());
    } else {
      register_cells_editor_actions(t.app().actions());
      init_cells_editor_key_bindings(t.app());
    }
  }

  backend::CellManager& manager() { return backend::global_cell_manager(t.app()); }

  // Appends below `parent`: after put("a", p) and put("b", p), a has no previous sibling and b's
  // is a. Only children made here are tracked, not ones the editor or `save` adds. A cell without
  // a parent gets no sibling link.
  Uuid put(const std::string& name, std::optional<Uuid> parent = std::nullopt,
           api::CellType type = api::CellType::markdown(), std::optional<Uuid> ref = std::nullopt) {
    api::CellRecord record;
    record.id = Uuid::generate_v4();
    record.type = type;
    record.content = name;
    record.parent_id = parent;
    record.ref_id = ref;
    if (parent) {
      // The first lookup creates an empty entry, which marks a first child. The old value has to
      // be copied out before the new id overwrites it.
      auto& last = last_child_[*parent];
      record.previous_sibling_id = last;
      last = record.id;
    }
    // The ASSERT in `save` leaves only `save`, so after a failed write this still returns an id.
    save(record);
    names_[record.id] = name;
    return record.id;
  }
  // The cell as the server holds it, and its children there.
  api::CellRecord record(const Uuid& id) {
    // The outer result is the request, the inner one whether the cell exists. Either failing marks
    // the test failed and gives an empty record, so the caller can run on.
    auto found = other.get_cell(id);
    EXPECT_TRUE(found && *found) << (found ? "absent" : found.error());
    return found && *found ? **found : api::CellRecord{};
  }
  std::vector<Uuid> children(const Uuid& id) {
    auto found = other.find_children(id);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::vector<Uuid>{};
  }
  void save(const api::CellRecord& record) {
    auto saved = other.save_cell_records({record});
    ASSERT_TRUE(saved) << saved.error();
  }

  // May be called again in one test; `win` and `editor` then refer to the newest window.
  void open(const std::vector<Uuid>& roots, std::optional<Uuid> page = std::nullopt,
            std::optional<std::filesystem::path> database = std::nullopt) {
    win = t.open_window<CellsEditor>([&](kit::Window&, kit::App& app) {
      return app.new_entity<CellsEditor>([&](kit::Context<CellsEditor>& cx) {
        auto editor = CellsEditor::new_with_page(roots, page, cx);
        if (database) editor.set_database_path(*database);
        return editor;
      });
    });
    // The `editor` inside the callback above is a local; the member is set here, from the window's
    // root.
    editor = *win.root(t.app());
    (void)win.update(
        t.app(), [&](kit::Window& w, kit::App& app) { app.read(editor).focus_handle().focus(w); });
    t.draw(win);
  }
  template <typename F>
  auto update(F&& fn) {
    return t.app().update(editor, std::forward<F>(fn));
  }
  // Draws pending changes first, so a check after an update sees the rows as they now are.
  const CellsEditor& state() {
    t.draw_if_dirty(win);
    return t.app().read(editor);
  }
  void keys(std::string_view keys) { t.simulate_keystrokes(win, keys); }

  // Gives "first/kid one" for a child of "first", "none" for no path, and the raw id for a cell
  // not made by `put`. Later edits to a cell's text do not change its name here.
  std::string path(const std::optional<PathIdentifier>& p) {
    if (!p) return "none";
    std::string out;
    for (const auto& id : p->path) {
      auto it = names_.find(id);
      out += (out.empty() ? "" : "/") + (it == names_.end() ? id.to_string() : it->second);
    }
    return out;
  }
  std::string selected() { return path(state().selection().selected()); }
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (const auto& row : state().rows().visible_rows())
      out.push_back(row.is_cell() ? path(row.path) : "---");
    return out;
  }
  // The id of an element of the row at `index` (a cell row) as last drawn: `prefix` and the
  // row's number.
  std::string row_element(std::string_view prefix, std::size_t index) {
    // Reads the editor without `state()`, so no redraw comes between the last frame and the
    // lookup.
    const VisibleRow& row = t.app().read(editor).rows().visible_rows().at(index);
    return fmt::format("{}{}", prefix, row_element_number(row.path, row.cell_id));
  }
  std::vector<std::string> roots() {
    std::vector<std::string> out;
    for (const auto& id : t.app().read(state().model()).roots)
      out.push_back(path(PathIdentifier::root(id)));
    return out;
  }

  // Declared before the window and entity handles, so it is destroyed after them.
  kit::TestApp t;
  api::ApiClient other = *api::ApiClient::create(editor_server().url);
  kit::WindowHandle<CellsEditor> win;
  kit::Entity<CellsEditor> editor;

 private:
  std::unordered_map<Uuid, std::string> names_;
  std::unordered_map<Uuid, std::optional<Uuid>> last_child_;
};

}  // namespace ulvane::ui::cells_editor::testing
