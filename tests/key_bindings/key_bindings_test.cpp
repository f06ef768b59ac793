/*
 * Checks which action each keystroke produces under a given key context, and how the application's
 * actions are built and compared. The key map tests open a probe window with a chosen context,
 * send keys through the headless app and compare the action names that its handlers recorded. A
 * window has to be opened before keys are typed, because typing goes to the most recently opened
 * one. The last test uses no window and works directly on an action registry.
 */
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"
#include "kit/menu.hpp"
#include "src/app/actions/actions.hpp"
#include "src/key_bindings/key_bindings.hpp"

namespace ulvane::key_bindings {
namespace {

using Names = std::vector<std::string>;

// A window whose root declares one key context and holds one focusable child that may declare
// another; every action the key map can dispatch here is written down by name.
struct Probe {
  std::string root_context;
  std::string inner_context;
  // Shared with the handlers and with the caller of open, so names recorded after the probe is
  // rendered still reach the same list.
  std::shared_ptr<Names> seen = std::make_shared<Names>();
  kit::FocusHandle root_focus = kit::FocusHandle::create();
  kit::FocusHandle inner_focus = kit::FocusHandle::create();

  kit::Element render(kit::Window&, kit::Context<Probe>&) {
    auto inner = kit::div().id("inner").track_focus(inner_focus).h(kit::px(20));
    if (!inner_context.empty()) inner.key_context(inner_context);
    auto root = kit::div().id("root").track_focus(root_focus).key_context(root_context).size_full();
    // Only these types get a handler, so an action outside the list leaves no trace in seen. A
    // test that expects another action must add its type here first.
    for (auto type : {std::type_index(typeid(actions::CloseMainWindow)),
                      std::type_index(typeid(actions::CloseFocusWindow)),
                      std::type_index(typeid(actions::ToggleFocusWindowTransparency)),
                      std::type_index(typeid(actions::OpenSettingsWindow)),
                      std::type_index(typeid(cells_editor::ToggleFullscreenImage)),
                      std::type_index(typeid(kit::menu::Cancel))}) {
      // Bubbling carries an action from the focused element up to its ancestors, so handlers on
      // the root also cover focus on the child.
      root.add_action(type, kit::DispatchPhase::Bubble,
                      [seen = seen](const kit::Action& a, kit::Window&, kit::App&) {
                        seen->emplace_back(a.name());
                      });
    }
    root.child(inner);
    return root;
  }
};

class KeyMapTest : public ::testing::Test {
 protected:
  // Members are constructed before this body runs, so t is usable here although it is declared
  // further down.
  KeyMapTest() { init_key_bindings(t.app(), {}); }

  // Opens a probe window with the focus on its root, or on its child when it has a context.
  std::shared_ptr<Names> open(std::string root_context, std::string inner_context = "") {
    auto win = t.open_window<Probe>([&](kit::Window&, kit::App& app) {
      return app.new_entity<Probe>([&](kit::Context<Probe>&) {
        return Probe{root_context, inner_context};
      });
    });
    handle = win;
    auto& probe = const_cast<Probe&>(t.app().read(*win.root(t.app())));
    bool inner = !inner_context.empty();
    (void)win.update(t.app(), [&](kit::Window& w, kit::App&) {
      (inner ? probe.inner_focus : probe.root_focus).focus(w);
    });
    // Contexts and handlers are attached in render, so the window is drawn before keys are sent to
    // it.
    t.draw(win);
    return probe.seen;
  }
  // Clears the list first and returns a copy, so each result holds only the names caused by its
  // own keys, in dispatch order.
  Names type(const std::string& keys) {
    auto& probe = t.app().read(*kit::WindowHandle<Probe>(handle.id()).root(t.app()));
    probe.seen->clear();
    t.simulate_keystrokes(handle, keys);
    t.run_until_parked();
    return *probe.seen;
  }

  kit::TestApp t;
  kit::AnyWindowHandle handle;
};

TEST_F(KeyMapTest, CmdWClosesTheWindowItIsTypedIn) {
  open("MainWindow");
  EXPECT_EQ(type("cmd-w"), Names{"CloseMainWindow"});
  EXPECT_EQ(type("cmd-,"), Names{"OpenSettingsWindow"});
  open("CellFocusWindow");
  EXPECT_EQ(type("cmd-w"), Names{"CloseFocusWindow"});
}

TEST_F(KeyMapTest, TWTogglesTransparencyOnlyWhileNoCellIsEdited) {
  open("CellFocusWindow");
  EXPECT_EQ(type("t w"), Names{"ToggleFocusWindowTransparency"});
  // The focused child adds CellsEditorEditing beneath CellFocusWindow, so the predicate checked
  // below becomes true && !true, which is false.
  open("CellFocusWindow", "CellsEditorEditing");
  EXPECT_EQ(type("t w"), Names{});
  EXPECT_EQ(focus_window_browse_context(), "CellFocusWindow && !CellsEditorEditing && !Editor");
}

TEST_F(KeyMapTest, ImageWindowAndMenuKeys) {
  open("FullscreenImageWindow");
  EXPECT_EQ(type("escape"), Names{"cells_editor::ToggleFullscreenImage"});
  EXPECT_EQ(type("enter"), Names{"cells_editor::ToggleFullscreenImage"});
  open("menu");
  EXPECT_EQ(type("escape"), Names{"menu::Cancel"});
}

TEST(ApplicationActions, AreBuiltByNameFromAnyJsonAndCompareByType) {
  kit::ActionRegistry registry;
  actions::register_application_actions(registry);
  const Names names = {
      "OpenMainWindow",       "CloseCellEditor",      "CloseMainWindow",
      "SaveAndExitEdit",      "ToggleInspector",      "CloseFocusWindow",
      "OpenSearchWindow",     "SearchSelectNext",     "ShowTaskOverview",
      "CloseSearchWindow",    "OpenSettingsWindow",   "SearchOpenSelected",
      "CloseSettingsWindow",  "SearchCreateNewCell",  "SearchSelectPrevious",
      "ShowPageTaskOverview", "ShowRootTaskOverview", "ToggleFocusWindowTransparency"};
  // The count catches an action registered but not listed; the loop catches one listed but not
  // registered.
  EXPECT_EQ(registry.names().size(), names.size());
  // The nested braces become an object with "anything" as 1 and "else" as the array [1, 2],
  // because each inner pair starts with a string.
  const std::vector<nlohmann::json> inputs = {
      nullptr, nlohmann::json::object(), {{"anything", 1}, {"else", {1, 2}}}, "text"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    for (const auto& input : inputs) {
      auto built = registry.build(name, input);
      // A failed assertion leaves the test here, before built is dereferenced.
      ASSERT_TRUE(built.ok());
      EXPECT_EQ((*built)->name(), name);
      auto same = registry.build(name);
      // An action built from arbitrary JSON must equal one built with no input, so the input must
      // not affect equality.
      EXPECT_TRUE((*built)->equals(**same));
      EXPECT_TRUE((*built)->equals(*(*built)->clone()));
    }
  }
  EXPECT_TRUE(actions::OpenSearchWindow{}.equals(actions::OpenSearchWindow{}));
  EXPECT_FALSE(actions::OpenSearchWindow{}.equals(actions::OpenSettingsWindow{}));
  EXPECT_NE(actions::OpenSearchWindow{}.type(), actions::OpenSettingsWindow{}.type());
}

}  // namespace
}  // namespace ulvane::key_bindings
