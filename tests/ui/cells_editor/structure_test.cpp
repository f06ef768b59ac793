// Structural edits against the real server: cutting, moving, indenting, outdenting, new root
// cells and the stored order of a page's roots, each driven by its keys.

#include <gtest/gtest.h>

#include "kit/editor/editor_view.hpp"
#include "server/src/db/connection.hpp"
#include "server/src/queries/page_roots.hpp"
#include "server/src/queries/pages.hpp"
#include "src/app/state/global_state.hpp"
#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::cells_editor::testing {
namespace {

// Nothing listens there: every request fails to connect.
constexpr std::string_view kDeadServer = "http://127.0.0.1:1";

class EditorStructureTest : public EditorTest {
 protected:
  EditorStructureTest() {
    t.app().keymap().add_bindings(kit::editor::editor_key_bindings());
    (void)app::state::global_state().with(
        [](app::state::GlobalState& s) { s.global_clipboard.reset(); });
  }

  // Opens the editor and records the events it raises.
  void open_editor(const std::vector<Uuid>& roots, std::optional<Uuid> page = std::nullopt) {
    open(roots, page, std::filesystem::path(editor_server().db_path));
    subscription_ = t.app().subscribe<CellsEditorEvent>(
        editor, [this](const CellsEditorEvent& e, kit::App&) { events.push_back(e); });
  }
  void select(const PathIdentifier& path) {
    update([&](CellsEditor& e, kit::Context<CellsEditor>&) { e.selection().select(path); });
  }
  std::vector<Uuid> children(const Uuid& id) {
    auto found = other.find_children(id);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::vector<Uuid>{};
  }
  std::optional<Uuid> stored_parent(const Uuid& id) {
    auto record = other.get_cell(id);
    EXPECT_TRUE(record && *record);
    return record && *record ? (*record)->parent_id : std::nullopt;
  }
  ulv_server::db::Connection db() {
    auto connection = ulv_server::db::Connection::open(editor_server().db_path);
    EXPECT_TRUE(connection) << connection.error();
    return std::move(*connection);
  }
  Uuid new_page(const std::vector<Uuid>& roots) {
    auto connection = db();
    auto page = ulv_server::queries::create_page(connection, "Page", std::nullopt);
    EXPECT_TRUE(page) << page.error();
    for (const auto& root : roots) {
      auto added = other.add_page_root(*page, root);
      EXPECT_TRUE(added) << added.error();
    }
    return *page;
  }
  // The page's roots as reopening the page reads them.
  std::vector<Uuid> page_roots(const Uuid& page) {
    auto connection = db();
    auto roots = ulv_server::queries::get_page_roots(connection, page);
    EXPECT_TRUE(roots) << roots.error();
    return roots ? *roots : std::vector<Uuid>{};
  }
  std::vector<Uuid> model_roots() { return t.app().read(state().model()).roots; }
  std::optional<app::state::CopiedCell> clipboard() {
    auto copied = app::state::global_state().with(
        [](app::state::GlobalState& s) { return s.global_clipboard; });
    return copied ? *copied : std::nullopt;
  }
  void go_offline() { manager().set_api_client(*api::ApiClient::create(kDeadServer)); }
  void go_online() { manager().set_api_client(*api::ApiClient::create(editor_server().url)); }
  bool shows_error() { return state().editing().edit_error().has_value(); }

  std::vector<CellsEditorEvent> events;

 private:
  kit::Subscription subscription_;
};

// --- Cutting ---------------------------------------------------------------------------------

TEST_F(EditorStructureTest, CuttingAChildKeepsItsSubtreeAndSelectsTheRowAfterIt) {
  Uuid root = put("R");
  Uuid a = put("A", root);
  Uuid a1 = put("A1", a);
  Uuid a2 = put("A2", a);
  Uuid b = put("B", root);
  Uuid b1 = put("B1", b);
  open_editor({root});
  select(PathIdentifier{{root, a}});
  keys("d d");
  // Not into the cut cell's own subtree.
  EXPECT_EQ(selected(), "R/B");
  EXPECT_EQ(children(root), std::vector<Uuid>{b});
  EXPECT_EQ(stored_parent(a), std::nullopt);
  EXPECT_EQ(children(a), (std::vector<Uuid>{a1, a2}));
  ASSERT_TRUE(clipboard());
  EXPECT_EQ(clipboard(), (app::state::CopiedCell{app::state::CopiedCell::Kind::Detached, a}));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(rows(), (std::vector<std::string>{"R", "R/B", "R/B/B1"}));

  // The only child of the last sibling: nothing follows, so the row above it, its parent,
  // and the only request left for the render is the scroll to it.
  select(PathIdentifier{{root, b, b1}});
  auto pending = win.update(t.app(), [&](kit::Window& w, kit::App& app) {
    return app.update(editor, [&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
      e.structure().detach_cell(e, b1, w, cx);
      return e.selection().pending_scroll_path();
    });
  });
  ASSERT_TRUE(pending);
  EXPECT_EQ(*pending, (PathIdentifier{{root, b}}));
  EXPECT_EQ(selected(), "R/B");
  EXPECT_TRUE(children(b).empty());
  EXPECT_FALSE(state().editing().is_editing());
}

TEST_F(EditorStructureTest, CuttingARootOnlyLetsGoOfItAndTellsTheOwner) {
  Uuid parent = put("P");
  Uuid nested = put("N", parent);  // a root of the editor that also sits inside P
  Uuid other_root = put("O");
  Uuid page = new_page({parent, nested, other_root});
  open_editor({parent, nested, other_root}, page);

  // The nested occurrence of N is not the root N: it leaves P, and N stays a root.
  select(PathIdentifier{{parent, nested}});
  keys("d d");
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(children(parent).empty());
  EXPECT_EQ(roots(), (std::vector<std::string>{"P", "N", "O"}));

  select(PathIdentifier::root(nested));
  keys("d d");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, CellsEditorEvent::Kind::RootDetached);
  EXPECT_EQ(events[0].id, nested);
  EXPECT_EQ(roots(), (std::vector<std::string>{"P", "O"}));
  EXPECT_EQ(selected(), "O");
  EXPECT_EQ(clipboard()->cell_id, nested);
  // The store and the page are the owner's business.
  EXPECT_EQ(page_roots(page), (std::vector<Uuid>{parent, nested, other_root}));
}

TEST_F(EditorStructureTest, CuttingWithoutASelectionOrAgainstADeadServer) {
  Uuid root = put("R");
  Uuid child = put("C", root);
  open_editor({root});
  update([](CellsEditor& e, kit::Context<CellsEditor>&) { e.selection().clear(); });
  keys("d d");
  EXPECT_FALSE(clipboard());
  EXPECT_EQ(children(root), std::vector<Uuid>{child});

  // A refused cut leaves the row where the store still has it; the refusal is logged, and no
  // line is left over the rows.
  select(PathIdentifier{{root, child}});
  go_offline();
  keys("d d");
  go_online();
  EXPECT_FALSE(shows_error());
  EXPECT_EQ(selected(), "R/C");
  EXPECT_EQ(rows(), (std::vector<std::string>{"R", "R/C"}));
  EXPECT_EQ(children(root), std::vector<Uuid>{child});
}

// --- Moving ----------------------------------------------------------------------------------

TEST_F(EditorStructureTest, MovingChildrenSwapsThemInTheirOwnParent) {
  Uuid root = put("R");
  Uuid a = put("A", root);
  Uuid b = put("B", root);
  Uuid target = put("T");
  Uuid x = put("X", target);
  Uuid y = put("Y", target);
  Uuid embed = put("E", root, api::CellType::embed(), target);
  open_editor({root});

  select(PathIdentifier{{root, b}});
  keys("ctrl-k");
  EXPECT_EQ(children(root), (std::vector<Uuid>{b, a, embed}));
  EXPECT_EQ(selected(), "R/B");
  EXPECT_EQ(rows()[1], "R/B");
  keys("ctrl-j");
  EXPECT_EQ(children(root), (std::vector<Uuid>{a, b, embed}));

  // A row shown under an embed moves in the embedded tree.
  select(PathIdentifier{{root, embed, y}});
  keys("ctrl-k");
  EXPECT_EQ(children(target), (std::vector<Uuid>{y, x}));
  EXPECT_EQ(selected(), "R/E/Y");

  // The first child cannot go up: nothing changes, and nothing is shown for it.
  keys("ctrl-k");
  EXPECT_EQ(children(target), (std::vector<Uuid>{y, x}));
  EXPECT_FALSE(shows_error());
  keys("ctrl-j");
  EXPECT_FALSE(shows_error());
  EXPECT_EQ(children(target), (std::vector<Uuid>{x, y}));
}

TEST_F(EditorStructureTest, MovingRootsReordersThePageAndSkipsRootsOpenedForViewing) {
  Uuid a = put("A");
  Uuid b = put("B");
  Uuid c = put("C");
  Uuid child = put("child", a);
  Uuid page = new_page({a, b, c});
  open_editor({a, b, c}, page);

  select(PathIdentifier::root(a));
  keys("ctrl-k");  // already first
  EXPECT_EQ(model_roots(), (std::vector<Uuid>{a, b, c}));
  keys("ctrl-j");
  EXPECT_EQ(model_roots(), (std::vector<Uuid>{b, a, c}));
  EXPECT_EQ(selected(), "A");
  EXPECT_EQ(page_roots(page), (std::vector<Uuid>{b, a, c}));

  // "g f" shows the child as a root of its own; the page's stored order does not take it.
  select(PathIdentifier{{a, child}});
  keys("g f");
  ASSERT_EQ(model_roots(), (std::vector<Uuid>{child, b, a, c}));
  select(PathIdentifier::root(c));
  keys("ctrl-k");
  EXPECT_EQ(model_roots(), (std::vector<Uuid>{child, b, c, a}));
  EXPECT_EQ(page_roots(page), (std::vector<Uuid>{b, c, a}));
}

// --- Indenting and outdenting ----------------------------------------------------------------

TEST_F(EditorStructureTest, IndentingPutsTheCellLastUnderItsPreviousSibling) {
  Uuid root = put("R");
  Uuid a = put("A", root);
  Uuid a1 = put("A1", a);
  Uuid b = put("B", root);
  Uuid target = put("T");
  Uuid t1 = put("T1", target);
  Uuid embed = put("E", root, api::CellType::embed(), target);
  Uuid c = put("C", root);
  open_editor({root});

  // Into a collapsed sibling: it opens, and the moved cell is selected inside it.
  update([&](CellsEditor& e, kit::Context<CellsEditor>&) {
    e.selection().collapse(PathIdentifier{{root, a}});
  });
  select(PathIdentifier{{root, b}});
  keys("tab");
  EXPECT_EQ(children(a), (std::vector<Uuid>{a1, b}));
  EXPECT_EQ(selected(), "R/A/B");
  EXPECT_EQ(rows(),
            (std::vector<std::string>{"R", "R/A", "R/A/A1", "R/A/B", "R/E", "R/E/T1", "R/C"}));

  // Under an embed the cell goes into what it shows; the path runs through the embed.
  select(PathIdentifier{{root, c}});
  keys(">");
  EXPECT_EQ(children(target), (std::vector<Uuid>{t1, c}));
  EXPECT_EQ(selected(), "R/E/C");

  // A first child has nothing to go under.
  select(PathIdentifier{{root, a}});
  keys("tab");
  EXPECT_FALSE(shows_error());
  EXPECT_EQ(children(root), (std::vector<Uuid>{a, embed}));
  EXPECT_EQ(selected(), "R/A");
}

TEST_F(EditorStructureTest, IndentingARootMovesItInTheStoreButKeepsItARoot) {
  Uuid first = put("F");
  Uuid second = put("S");
  ASSERT_TRUE(other.move_cell(second, std::nullopt, first));  // S follows F at the top level
  open_editor({first, second});
  select(PathIdentifier::root(second));
  keys("tab");
  EXPECT_FALSE(shows_error());
  EXPECT_EQ(children(first), std::vector<Uuid>{second});
  EXPECT_EQ(model_roots(), (std::vector<Uuid>{first, second}));
  EXPECT_EQ(selected(), "S");
}

TEST_F(EditorStructureTest, OutdentingPutsTheCellRightAfterTheParentItIsShownUnder) {
  Uuid root = put("R");
  Uuid a = put("A", root);
  Uuid a1 = put("A1", a);
  Uuid a2 = put("A2", a);
  Uuid b = put("B", root);
  Uuid target = put("T");
  Uuid t1 = put("T1", target);
  Uuid embed = put("E", root, api::CellType::embed(), target);
  open_editor({root});

  // A grandchild lands right after its former parent and is selected there.
  select(PathIdentifier{{root, a, a1}});
  keys("shift-tab");
  EXPECT_EQ(children(root), (std::vector<Uuid>{a, a1, b, embed}));
  EXPECT_EQ(children(a), std::vector<Uuid>{a2});
  EXPECT_EQ(selected(), "R/A1");

  // A row under an embed goes after the embed, out of the embedded tree.
  select(PathIdentifier{{root, embed, t1}});
  keys("<");
  EXPECT_TRUE(children(target).empty());
  EXPECT_EQ(children(root), (std::vector<Uuid>{a, a1, b, embed, t1}));
  EXPECT_EQ(selected(), "R/T1");

  // A child of a root goes next to the root in the store; the selection stays.
  select(PathIdentifier{{root, b}});
  keys("shift-tab");
  EXPECT_EQ(stored_parent(b), std::nullopt);
  EXPECT_EQ(selected(), "R/B");

  // A root has no parent here.
  select(PathIdentifier::root(root));
  keys("shift-tab");
  EXPECT_FALSE(shows_error());
}

TEST_F(EditorStructureTest, ListenersOfTheLastRenderStillApply) {
  Uuid root = put("R");
  Uuid a = put("A", root);
  Uuid b = put("B", root);
  open_editor({root});
  select(PathIdentifier{{root, b}});
  auto dispatch = [&](auto action) {
    (void)win.update(t.app(), [&](kit::Window& w, kit::App&) { w.dispatch_action(action); });
  };
  auto set_modes = [&](bool editing, bool path_editing) {
    update([&](CellsEditor& e, kit::Context<CellsEditor>&) {
      e.editing().set_editing(editing);
      e.editing().set_path_editing(path_editing);
    });
  };
  // Edit mode set, but no render since: the visual listeners still run. "tab" wants the
  // selection to be the edited path; ">" does not.
  set_modes(true, false);
  dispatch(CellIndent{});
  EXPECT_TRUE(children(a).empty());
  dispatch(IndentNode{});
  EXPECT_EQ(children(a), std::vector<Uuid>{b});
  set_modes(true, true);
  dispatch(CellOutdent{});
  EXPECT_EQ(children(root), (std::vector<Uuid>{a, b}));
  set_modes(false, false);

  // Once a render has seen edit mode, the structural listeners are gone.
  select(PathIdentifier{{root, b}});
  keys("i");
  ASSERT_TRUE(state().editing().is_editing());
  dispatch(CellIndent{});
  keys("escape");
  EXPECT_EQ(children(root), (std::vector<Uuid>{a, b}));

  // Without a selection "shift-o" inserts nothing.
  update([](CellsEditor& e, kit::Context<CellsEditor>&) { e.selection().clear(); });
  keys("shift-o");
  EXPECT_FALSE(state().editing().is_editing());
  EXPECT_EQ(children(root), (std::vector<Uuid>{a, b}));
}

TEST_F(EditorStructureTest, SpaceTogglesTheCellAndBringsItIntoView) {
  Uuid root = put("R");
  put("C", root);
  open_editor({root});
  auto toggle = [&] {
    return update([](CellsEditor& e, kit::Context<CellsEditor>& cx) {
      e.selection().toggle_expand_selected(e, cx);
      return e.selection().pending_scroll_path();
    });
  };
  EXPECT_EQ(toggle(), PathIdentifier::root(root));
  EXPECT_EQ(rows(), std::vector<std::string>{"R"});
  keys("space");
  EXPECT_EQ(rows(), (std::vector<std::string>{"R", "R/C"}));
}

TEST_F(EditorStructureTest, EnterInsertsBelowUnlessTheCellShowsAnImage) {
  Uuid root = put("R");
  Uuid text = put("text", root);
  Uuid image = put("blob", root, api::CellType::image());
  Uuid ref = put("ref", root, api::CellType::ref(), image);
  open_editor({root});
  select(PathIdentifier{{root, text}});
  keys("enter");
  ASSERT_TRUE(state().editing().is_editing());
  const Uuid added = state().selection().selected()->path.back();
  keys("escape");
  EXPECT_EQ(children(root), (std::vector<Uuid>{text, added, image, ref}));
  for (const Uuid& id : {image, ref}) {
    select(PathIdentifier{{root, id}});
    keys("enter");
    EXPECT_FALSE(state().editing().is_editing());
  }
  EXPECT_EQ(children(root).size(), 4u);
}

// --- New roots and the stored order ----------------------------------------------------------

TEST_F(EditorStructureTest, NewRootsLandAfterTheSelectedRootAndStayOnThePage) {
  Uuid a = put("A");
  Uuid b = put("B");
  Uuid deep = put("deep", put("mid", b));
  Uuid page = new_page({a, b});
  open_editor({a, b}, page);

  // Deep inside the second root: the new cell becomes the third root, edited at once.
  update([&](CellsEditor& e, kit::Context<CellsEditor>&) {
    e.selection().select(PathIdentifier{{b, *stored_parent(deep), deep}});
  });
  keys("cmd-n");
  ASSERT_TRUE(state().editing().is_editing());
  auto after_b = model_roots();
  ASSERT_EQ(after_b.size(), 3u);
  EXPECT_EQ(after_b[2], state().selection().selected()->path.back());
  t.simulate_text(win, "third");
  keys("escape");

  // Nothing selected: first.
  update([](CellsEditor& e, kit::Context<CellsEditor>&) { e.selection().clear(); });
  keys("cmd-n");
  keys("escape");
  auto with_first = model_roots();
  ASSERT_EQ(with_first.size(), 4u);
  EXPECT_EQ(with_first[0], state().selection().selected()->path.back());

  // From a search: first, not edited.
  (void)win.update(t.app(), [&](kit::Window& w, kit::App& app) {
    app.update(editor, [&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
      e.structure().create_new_root_cell_with_content(e, "found", w, cx);
    });
  });
  EXPECT_FALSE(state().editing().is_editing());
  auto all = model_roots();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(stored_parent(all[0]), std::nullopt);
  EXPECT_EQ(selected(), path(PathIdentifier::root(all[0])));

  // Reopening the page reads the same roots in the same order.
  EXPECT_EQ(page_roots(page), all);
  open_editor(page_roots(page), page);
  EXPECT_EQ(model_roots(), all);
}

TEST_F(EditorStructureTest, ASplitRootIsAddedToThePageInItsPlace) {
  Uuid a = put("onetwo");
  Uuid b = put("B");
  Uuid page = new_page({a, b});
  open_editor({a, b}, page);
  keys("i");
  t.app().update(t.app().read(*state().editing().cell_editor()).editor(),
                 [](kit::editor::EditorView& view, auto&) {
                   view.editor().set_selections({{3, 3}});
                 });
  keys("shift-enter");
  keys("escape");
  auto roots_now = model_roots();
  ASSERT_EQ(roots_now.size(), 3u);
  EXPECT_EQ(page_roots(page), roots_now);
}

TEST_F(EditorStructureTest, RootOrderOfFocusRootsAndOfEditorsWithoutAPage) {
  Uuid a = put("A");
  Uuid b = put("B");
  Uuid page = new_page({a, b});
  open_editor({a, b}, page);
  // An empty order changes nothing stored.
  (void)win.update(t.app(),
                   [](kit::Window& w, kit::App&) { w.dispatch_action(RootCellsOrderChanged{{}}); });
  EXPECT_EQ(page_roots(page), (std::vector<Uuid>{a, b}));
  EXPECT_FALSE(shows_error());

  // The focus roots store their model's paths, whatever the action lists.
  ASSERT_TRUE(manager().save_focus_window_root_paths({}));
  open_editor({a, b});
  t.app().update(state().model(), [](CellsEditorModel& m, auto&) { m.focus_roots = true; });
  (void)win.update(
      t.app(), [&](kit::Window& w, kit::App&) { w.dispatch_action(RootCellsOrderChanged{{b}}); });
  auto saved = manager().load_focus_window_root_paths();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (std::vector<std::vector<Uuid>>{{a}, {b}}));

  // An editor of neither kind stores nothing.
  ASSERT_TRUE(manager().save_focus_window_root_paths({}));
  open_editor({a, b});
  select(PathIdentifier::root(a));
  keys("ctrl-j");
  EXPECT_EQ(model_roots(), (std::vector<Uuid>{b, a}));
  saved = manager().load_focus_window_root_paths();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->empty());
}

// --- Where pasted links go -------------------------------------------------------------------

TEST_F(EditorStructureTest, PastedLinksGoNextToTheSelection) {
  Uuid root = put("R");
  Uuid a = put("A", root);
  Uuid target = put("T");
  Uuid t1 = put("T1", target);
  Uuid embed = put("E", std::nullopt, api::CellType::embed(), target);
  Uuid linked = put("L");
  open_editor({root, embed});
  auto paste = [&](const PathIdentifier& at, bool above, bool as_embed) {
    select(at);
    return update([&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
      return as_embed ? e.structure().paste_embed_cell_internal(e, linked, above, cx)
                      : e.structure().paste_ref_cell_internal(e, linked, above, cx);
    });
  };
  // Above a root: its first child; below: its last; next to a child: beside it.
  ASSERT_TRUE(paste(PathIdentifier::root(root), true, false));
  ASSERT_TRUE(paste(PathIdentifier::root(root), false, true));
  ASSERT_TRUE(paste(PathIdentifier{{root, a}}, false, false));
  auto kids = children(root);
  ASSERT_EQ(kids.size(), 4u);
  EXPECT_EQ(kids[1], a);
  EXPECT_EQ(selected(), path(PathIdentifier{{root, kids[2]}}));
  // Under an embed root a reference goes into what it shows; an embed is refused.
  ASSERT_TRUE(paste(PathIdentifier::root(embed), false, false));
  EXPECT_EQ(children(target).size(), 2u);
  EXPECT_EQ(children(target)[0], t1);
  EXPECT_FALSE(paste(PathIdentifier::root(embed), false, true));
  EXPECT_EQ(children(target).size(), 2u);
}

}  // namespace
}  // namespace ulvane::ui::cells_editor::testing
