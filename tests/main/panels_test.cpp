// The panels as a person sees and drives them in the running program: the task overview, the
// focus window's search, the in-page search bar, the sidebar and the window's colours.

#include <set>

#include "kit/theme.hpp"
#include "tests/support/program_fixture.hpp"

namespace ulvane::testing {
namespace {

using api::TaskStatus;

class Panels : public ProgramTest {
 protected:
  kit::AnyWindowHandle main() {
    auto w = main_window();
    EXPECT_TRUE(w);
    return *w;
  }
  // A cell under `parent` after `previous`, a task when `status` is given.
  Uuid put(const std::string& text, std::optional<Uuid> parent, std::optional<Uuid> previous,
           std::optional<TaskStatus> status = std::nullopt,
           std::optional<api::TaskPriority> priority = std::nullopt) {
    api::CellRecord record;
    record.id = Uuid::generate_v4();
    record.content = text;
    record.parent_id = parent;
    record.previous_sibling_id = previous;
    if (status) record.properties.task = api::TaskData{*status, priority, std::nullopt};
    EXPECT_TRUE(api().save_cell_records({record}).ok());
    return record.id;
  }
  const kit::Node* node(kit::AnyWindowHandle w, const std::string& id) {
    return drawn(w).by_id(id);
  }
  kit::Hsla background(kit::AnyWindowHandle w, const std::string& id) {
    const auto* n = node(w, id);
    return n && n->style.background ? *n->style.background : kit::transparent_black();
  }
  const kit::Theme& theme() { return kit::theme(t.app()); }
  // Whether a text drawn inside the element `within` (the whole window when empty) holds `part`.
  bool draws_containing(kit::AnyWindowHandle w, std::string_view part,
                        std::string_view within = {}) {
    std::vector<const kit::Node*> stack;
    if (within.empty()) {
      for (const kit::Node* n : drawn(w).all()) stack.push_back(n);
    } else if (const kit::Node* top = drawn(w).by_id(within)) {
      stack.push_back(top);
    }
    while (!stack.empty()) {
      const kit::Node* n = stack.back();
      stack.pop_back();
      if (n->kind == kit::Node::Kind::Text && n->text().find(part) != std::string::npos)
        return true;
      if (!within.empty())
        for (const auto& child : n->children) stack.push_back(child.get());
    }
    return false;
  }
  // The cell the page editor has selected.
  std::optional<Uuid> selected_cell() {
    auto m = std::dynamic_pointer_cast<ui::main_window::MainWindowManager>(managers().main);
    auto view = m->window()->root(t.app());
    auto editor = t.app().read(*view).current_page_editor();
    const auto& selected = t.app().read(*editor).selection().selected();
    if (!selected || selected->path.empty()) return std::nullopt;
    return selected->path.back();
  }
  // The top of every drawn element with the id `prefix` + something, in drawn order.
  std::vector<std::string> ids_from_top(kit::AnyWindowHandle w, std::string_view prefix) {
    std::vector<std::pair<float, std::string>> found;
    for (const kit::Node* n : drawn(w).all())
      if (n->id.rfind(prefix, 0) == 0) found.emplace_back(n->layout.bounds.origin.y, n->id);
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& [y, id] : found) out.push_back(id);
    return out;
  }
};

// ---- the task overview

class TaskOverview : public Panels {
 protected:
  // A root with four tasks in tree order: todo, in progress, done, and a todo of high
  // priority whose label is a link.
  void SetUp() override {
    root = put("Weekly plan", std::nullopt, std::nullopt);
    milk = put("buy milk", root, std::nullopt, TaskStatus::Todo);
    report = put("write report", root, milk, TaskStatus::InProgress);
    call = put("call bob", root, report, TaskStatus::Done);
    linked = put(fmt::format("[review notes](ulvane://cell/{})", call.to_string()), root, call,
                 TaskStatus::Todo, api::TaskPriority::High);
    last_opened(page("Plan", {root}));
    start();
  }
  std::string row(const Uuid& id) { return "task-item-" + id.to_string(); }
  bool open() { return node(main(), "task-overview") != nullptr; }
  bool row_selected(const Uuid& id) {
    return background(main(), row(id)) == theme().colors.ghost_element_selected;
  }

  Uuid root, milk, report, call, linked;
};

TEST_F(TaskOverview, OpensWithSectionsInTheirOrderAndShowsLabelsAsText) {
  press("t t");
  ASSERT_TRUE(open()) << "keys go to " << key_contexts(main());
  // In progress, then todo (high priority first), then done, whatever the tree order.
  EXPECT_EQ(ids_from_top(main(), "task-item-"),
            (std::vector<std::string>{row(report), row(linked), row(milk), row(call)}));
  for (const char* header : {"▶ WIP (1)", "○ TODO (2)", "✓ DONE (1)"})
    EXPECT_TRUE(draws(main(), header)) << header;
  EXPECT_FALSE(draws(main(), "⏸ DELAY (0)"));
  // The link's text, not its Markdown source; the priority badge beside it.
  EXPECT_TRUE(draws(main(), "review notes"));
  EXPECT_FALSE(draws_containing(main(), "](ulvane://", "task-overview"));
  EXPECT_TRUE(draws(main(), "P1"));
}

TEST_F(TaskOverview, ArrowsMoveInTheDrawnOrderAndEnterOpensTheTask) {
  press("t t");
  ASSERT_TRUE(open());
  for (const auto& id : {report, linked, milk, call}) EXPECT_FALSE(row_selected(id));
  // Down walks the rows as they are drawn, stopping at the last; up stops at the first.
  const std::vector<Uuid> order = {report, linked, milk, call};
  for (std::size_t i = 0; i < order.size(); ++i) {
    press("down");
    EXPECT_TRUE(row_selected(order[i])) << "after " << i + 1 << " downs";
  }
  press("down");
  EXPECT_TRUE(row_selected(call));
  press("up up up up up");
  EXPECT_TRUE(row_selected(report));

  press("down enter");
  EXPECT_FALSE(open());
  EXPECT_EQ(selected_cell(), linked);
  // The keys are the page editor's again.
  EXPECT_NE(key_contexts(main()).find("CellsEditorVisual"), std::string::npos)
      << key_contexts(main());
}

TEST_F(TaskOverview, TypedTextFiltersTheRowsAndEscapeGivesTheKeysBack) {
  press("t t");
  ASSERT_TRUE(open());
  type("REP");
  EXPECT_EQ(ids_from_top(main(), "task-item-"), (std::vector<std::string>{row(report)}));
  EXPECT_TRUE(draws(main(), "▶ WIP (1)"));
  EXPECT_FALSE(draws(main(), "○ TODO (2)"));
  // An edit selects the first row it leaves; enter opens it.
  EXPECT_TRUE(row_selected(report));

  type("x");
  EXPECT_TRUE(draws(main(), "No matching tasks"));
  EXPECT_TRUE(ids_from_top(main(), "task-item-").empty());

  press("escape");
  EXPECT_FALSE(open());
  EXPECT_NE(key_contexts(main()).find("CellsEditorVisual"), std::string::npos)
      << key_contexts(main());
  // The editor takes its keys again: j moves its selection to the first task.
  press("j");
  EXPECT_EQ(selected_cell(), milk);
}

TEST_F(TaskOverview, AClickOnARowOpensItAndAPressOutsideCloses) {
  press("t p t");
  ASSERT_TRUE(open());
  click_id(main(), row(call));
  EXPECT_FALSE(open());
  EXPECT_EQ(selected_cell(), call);

  press("t p t");
  ASSERT_TRUE(open());
  click_id(main(), "task-overview-filter");
  EXPECT_TRUE(open()) << "a press inside keeps it";
  click_id(main(), "main-window-titlebar");
  EXPECT_FALSE(open());
}

// Plain up and down are the list's; the field keeps its own keys: the caret's, the selecting
// arrows, letters and spaces.
TEST_F(TaskOverview, TheFilterFieldKeepsItsCaretKeysAndSpaces) {
  press("t t");
  ASSERT_TRUE(open());
  type("l");
  ASSERT_EQ(ids_from_top(main(), "task-item-"), (std::vector<std::string>{row(milk), row(call)}));
  EXPECT_TRUE(row_selected(milk));
  press("shift-down");
  EXPECT_TRUE(row_selected(milk)) << "shift-down selects in the field, not in the list";
  press("down");
  EXPECT_TRUE(row_selected(call));
  // To the start of the field, then more text in front: "y mil".
  press("cmd-left");
  type("y mi");
  EXPECT_EQ(ids_from_top(main(), "task-item-"), (std::vector<std::string>{row(milk)}));
  EXPECT_TRUE(row_selected(milk));
}

// ---- the dependency picker

class Dependencies : public Panels {
 protected:
  // A root with the task whose dependencies are picked first, then two tasks it may wait for.
  void SetUp() override {
    root = put("Project", std::nullopt, std::nullopt);
    target = put("target task", root, std::nullopt, TaskStatus::Todo);
    jk = put("jk blocker", root, target, TaskStatus::Todo);
    other = put("other task", root, jk, TaskStatus::Todo);
    last_opened(page("Deps", {root}));
    start();
    ASSERT_TRUE(settle_until([&] { return draws(main(), "other task"); }));
  }
  bool open() { return node(main(), "dependency-picker") != nullptr; }
  bool highlighted(const Uuid& id) {
    return background(main(), "dep-item-" + id.to_string()) == theme().colors.element_selected;
  }
  std::set<Uuid> stored() {
    auto got = api().get_cell(target);
    if (!got || !*got || !(*got)->properties.depends_on) return {};
    return {(*got)->properties.depends_on->begin(), (*got)->properties.depends_on->end()};
  }

  Uuid root, target, jk, other;
};

TEST_F(Dependencies, ArrowsAndSpaceTickTasksTypedLettersFilterAndEscapeOrEnterClose) {
  press("g g j");
  ASSERT_EQ(selected_cell(), target);
  press("t d");
  ASSERT_TRUE(open()) << "keys go to " << key_contexts(main());
  EXPECT_TRUE(highlighted(jk));
  press("up");
  EXPECT_TRUE(highlighted(jk)) << "up stops at the first row";
  press("down down");
  EXPECT_TRUE(highlighted(other)) << "down stops at the last row";
  press("space");
  EXPECT_EQ(stored(), std::set<Uuid>{other});

  // The rows' letters are the filter's; a space, even with shift, ticks instead of typing.
  type("jk");
  EXPECT_FALSE(node(main(), "dep-item-" + other.to_string()));
  EXPECT_TRUE(highlighted(jk));
  press("shift-space");
  EXPECT_EQ(stored(), (std::set<Uuid>{other, jk}));
  EXPECT_TRUE(node(main(), "dep-item-" + jk.to_string())) << "the filter took a space";

  press("escape");
  EXPECT_FALSE(open());
  EXPECT_NE(key_contexts(main()).find("CellsEditorVisual"), std::string::npos)
      << key_contexts(main());
  press("j");
  EXPECT_EQ(selected_cell(), jk);

  press("k t d");
  ASSERT_TRUE(open());
  press("enter");
  EXPECT_FALSE(open());
  EXPECT_EQ(stored(), (std::set<Uuid>{other, jk}));
}

// ---- the window's colours

TEST_F(Panels, TheWindowTakesTheClientsLightColours) {
  auto root = cell("coloured root");
  last_opened(page("Colours", {root}));
  start();
  const auto& c = theme().colors;
  EXPECT_EQ(c.background, kit::rgb(0xffffff));
  EXPECT_EQ(c.text, kit::rgb(0x000000));
  EXPECT_EQ(c.text_muted, kit::rgb(0x666666));
  EXPECT_EQ(c.ghost_element_selected, kit::rgb(0xE3F2FD));
  EXPECT_EQ(c.ghost_element_hover, kit::rgb(0xf0f0f0));
  EXPECT_EQ(c.ghost_element_active, kit::rgb(0xBBDEFB));
  EXPECT_EQ(c.editor_background, kit::rgb(0xf5f5f5));
  EXPECT_EQ(c.title_bar_background, kit::rgba(0x80808026));
  EXPECT_EQ(c.panel_background, kit::rgba(0x80808019));
  // What the window draws with them.
  EXPECT_EQ(background(main(), "main-window-root"), kit::rgb(0xffffff));
  EXPECT_EQ(background(main(), "main-window-titlebar"), kit::rgba(0x80808026));
  EXPECT_EQ(background(main(), "file-sidebar"), kit::rgb(0xffffff));
  // White accent text is for accent fills: the accent colour itself is not white.
  EXPECT_EQ(c.text_accent, kit::rgb(0xffffff));
  EXPECT_NE(c.accent, kit::rgb(0xffffff));
}

// ---- the focus window's search

TEST_F(Panels, TheFocusWindowsSearchIsTheSearchPanelAndReachesItsLastHit) {
  auto root = cell("focus root");
  auto birds = cell("Birds");
  std::vector<Uuid> hits;
  for (int i = 0; i < 32; ++i) hits.push_back(cell(fmt::format("zebrafinch note {:02}", i), birds));
  last_opened(page("Search page", {root}));
  start();
  press("shift-w");
  press("cmd-w");
  ASSERT_TRUE(settle_until([&] { return shown(focus_window()); }));
  auto focus = *focus_window();
  click_text(focus, "focus root");
  press("cmd-k");
  ASSERT_TRUE(node(focus, "search-panel")) << key_contexts(focus);
  // The prompt with its hints, as the main window shows it.
  for (const char* line : {"Type to search cells", "↑↓ Select result", "⎋ Close"})
    EXPECT_TRUE(draws(focus, line)) << line;

  type("zebrafinch");
  ASSERT_TRUE(settle_until([&] { return node(focus, "search-hit-0") != nullptr; }));
  // Each hit under its breadcrumb, the query's word highlighted.
  EXPECT_TRUE(draws(focus, "Birds"));
  const auto* first = drawn(focus).by_text("zebrafinch note 00");
  ASSERT_TRUE(first);
  ASSERT_FALSE(first->runs().empty());
  EXPECT_TRUE(first->runs().front().background.has_value());

  press("down");  // the first hit is selected already: down moves to the second
  for (int i = 2; i < 32; ++i) press("down");
  const auto* last = node(focus, "search-hit-31");
  ASSERT_TRUE(last) << "the last hit is drawn once it is selected";
  EXPECT_EQ(last->style.background, kit::rgb(0xe8f4ff));
  const float height = t.window(focus).viewport_size().height;
  EXPECT_LE(last->layout.clip.origin.y + last->layout.clip.size.height, height);
  EXPECT_GT(last->layout.clip.size.height, 20.f) << "and is inside the window";

  // A press on the dimmed area closes it and gives the keys back to the editor.
  click_at(focus, {4, height - 4});
  EXPECT_FALSE(node(focus, "search-panel"));
}

// ---- the in-page search bar

TEST_F(Panels, InPageSearchButtonsAreIconsWithTooltipsThatNameTheirKeys) {
  auto root = cell("find me here");
  last_opened(page("Find", {root}));
  start();
  press("cmd-f");
  ASSERT_TRUE(node(main(), "cells-search-bar")) << key_contexts(main());
  type("find");
  struct Button {
    const char* id;
    const char* icon;
    const char* tooltip;
  };
  for (const Button& b : {Button{"search-prev", "icons/chevron_left.svg", "Previous Match"},
                          Button{"search-next", "icons/chevron_right.svg", "Next Match"},
                          Button{"search-dismiss", "icons/close.svg", "Close Search"}}) {
    const auto* button = node(main(), b.id);
    ASSERT_TRUE(button) << b.id;
    ASSERT_EQ(button->children.size(), 1u) << b.id;
    EXPECT_EQ(button->children[0]->kind, kit::Node::Kind::Svg) << b.id;
    EXPECT_EQ(button->children[0]->source(), b.icon) << b.id;
    // The pointer resting on the button shows its name and its keys.
    t.simulate_mouse_move(main(), button->layout.bounds.center());
    ASSERT_TRUE(settle_until([&] { return draws(main(), b.tooltip); })) << b.id;
    const auto* tip = node(main(), "tooltip");
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->children.size(), 2u) << b.tooltip << " shows the keys of its action";
  }
  for (const char* glyph : {"‹", "›", "×"}) EXPECT_FALSE(draws(main(), glyph)) << glyph;
  click_id(main(), "search-dismiss");
  EXPECT_FALSE(node(main(), "cells-search-bar"));
}

// ---- the docks

TEST_F(Panels, BothDocksShowTheirDividerAndKeepTheirContentInside) {
  auto root = cell("docked root");
  last_opened(page("Docks", {root}));
  start();
  press("shift-w");  // the selected root goes to the focus panel in the right dock
  ASSERT_TRUE(settle_until([&] { return node(main(), "right-dock") != nullptr; }));
  for (const char* divider :
       {"sidebar-resize-handle-divider", "focus-panel-resize-handle-divider"}) {
    const auto* line = node(main(), divider);
    ASSERT_TRUE(line) << divider;
    EXPECT_GT(line->layout.clip.size.width, 0.f) << divider << " is cut away";
    EXPECT_GT(line->layout.clip.size.height, 100.f) << divider;
  }
  const kit::Bounds dock = node(main(), "right-dock")->layout.bounds;
  const kit::Bounds content = node(main(), "right-dock-content")->layout.bounds;
  EXPECT_GE(content.origin.x, dock.origin.x);
  EXPECT_LE(content.origin.x + content.size.width, dock.origin.x + dock.size.width);
  // The panel's rows start inside the padding, not against the divider.
  const auto* text = drawn(main()).by_text("docked root");
  ASSERT_TRUE(text);
  bool in_dock = false;
  for (const kit::Node* n : drawn(main()).all())
    if (n->kind == kit::Node::Kind::Text && n->text() == "docked root" &&
        n->layout.bounds.origin.x >= dock.origin.x)
      in_dock = n->layout.bounds.origin.x >= dock.origin.x + 8;
  EXPECT_TRUE(in_dock) << "the focus panel's row is drawn inside the dock's padding";
}

// ---- the sidebar

TEST_F(Panels, SidebarRowsDrawIconsAndYShowsThePageIdInAToast) {
  auto folder_page = page("Notes");
  start();
  const std::string id = folder_page.to_string();
  const auto* icon = node(main(), "sidebar-icon-" + id);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->kind, kit::Node::Kind::Svg);
  EXPECT_EQ(icon->source(), "icons/file.svg");
  EXPECT_FALSE(draws_containing(main(), "🗋"));

  click_text(main(), "Notes");
  press("y");
  EXPECT_EQ(t.app().read_clipboard_text(), "page id: " + id);
  // The toast is drawn where toasts are shown, over the focus window.
  press("cmd-w");
  ASSERT_TRUE(settle_until([&] { return shown(focus_window()); }));
  EXPECT_TRUE(settle_until([&] { return draws(*focus_window(), "page id: " + id); }));
}

}  // namespace
}  // namespace ulvane::testing
