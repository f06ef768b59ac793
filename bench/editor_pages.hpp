#pragma once
// Headless windows with cells editors over the real cell manager, loaded from a server of our
// own, shared by the editor benchmarks.

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "bench/bench_server.hpp"
#include "kit/headless/test_app.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/keybindings.hpp"

namespace ulv_bench {

using base::Uuid;
using ulvane::ui::cells_editor::CellsEditor;

// The editors' App, with one page of 2,000 cells in sections and pages of any size in which
// every cell has ten children.
class Pages {
 public:
  Pages() {
    auto url = start_bench_server();
    auto client = ulvane::api::ApiClient::create(url);
    if (!client) throw std::runtime_error(client.error());
    client_ = *client;
    ulvane::backend::init_global_cell_manager(t.app());
    ulvane::backend::global_cell_manager(t.app()).set_api_client(*client_);
    ulvane::ui::cells_editor::register_cells_editor_actions(t.app().actions());
    ulvane::ui::cells_editor::init_cells_editor_key_bindings(t.app());
  }

  struct Page {
    kit::WindowHandle<CellsEditor> win;
    kit::Entity<CellsEditor> editor;
    Uuid root;
    std::vector<Uuid> cells;  // in the order they were made
  };

  // 40 sections of 49 cells under one root: 1,961 cells.
  Page& sections() {
    if (!sections_) {
      Records records;
      Uuid root = records.add(std::nullopt);
      for (int s = 0; s < 40; ++s) {
        Uuid section = records.add(root);
        for (int i = 0; i < 48; ++i) records.add(section);
      }
      sections_ = open(std::move(records));
    }
    return *sections_;
  }

  // A root whose every cell has ten children, breadth first, `count` cells in all.
  Page& tree(std::size_t count) {
    auto it = trees_.find(count);
    if (it == trees_.end()) {
      Records records;
      records.add(std::nullopt);
      for (std::size_t next = 0; records.ids.size() < count; ++next)
        for (std::size_t i = 0; i < 10 && records.ids.size() < count; ++i)
          records.add(records.ids[next]);
      it = trees_.emplace(count, open(std::move(records))).first;
    }
    return it->second;
  }

  const CellsEditor& editor(const Page& page) { return t.app().read(page.editor); }
  ulvane::backend::CellManager& cells() { return ulvane::backend::global_cell_manager(t.app()); }
  // The server's client, bare: no cache and no editor in between.
  const ulvane::api::ApiClient& client() const { return *client_; }

  kit::TestApp t;

 private:
  struct Records {
    std::vector<ulvane::api::CellRecord> all;
    std::vector<Uuid> ids;
    std::unordered_map<Uuid, Uuid> last_child;

    Uuid add(std::optional<Uuid> parent) {
      ulvane::api::CellRecord r;
      r.id = Uuid::generate_v4();
      r.content = "a cell of ordinary length";
      r.parent_id = parent;
      if (parent) {
        if (auto last = last_child.find(*parent); last != last_child.end())
          r.previous_sibling_id = last->second;
        last_child[*parent] = r.id;
      }
      all.push_back(r);
      ids.push_back(r.id);
      return r.id;
    }
  };

  Page open(Records records) {
    for (std::size_t i = 0; i < records.all.size(); i += 500) {
      std::vector<ulvane::api::CellRecord> batch(
          records.all.begin() + static_cast<std::ptrdiff_t>(i),
          records.all.begin() + static_cast<std::ptrdiff_t>(std::min(records.all.size(), i + 500)));
      if (!client_->save_cell_records(batch)) throw std::runtime_error("cannot save");
    }
    Page page;
    page.root = records.ids.front();
    page.cells = std::move(records.ids);
    page.win = t.open_window<CellsEditor>([&](kit::Window&, kit::App& app) {
      return app.new_entity<CellsEditor>([&](kit::Context<CellsEditor>& cx) {
        return CellsEditor::new_with_page({page.root}, std::nullopt, cx);
      });
    });
    page.editor = *page.win.root(t.app());
    (void)page.win.update(t.app(), [&](kit::Window& w, kit::App& app) {
      app.read(page.editor).focus_handle().focus(w);
    });
    t.draw(page.win);  // the first frame loads every cell into the manager's cache
    return page;
  }

  std::optional<ulvane::api::ApiClient> client_;
  std::optional<Page> sections_;
  std::unordered_map<std::size_t, Page> trees_;
};

inline Pages& pages() {
  static Pages p;
  return p;
}

}  // namespace ulv_bench
