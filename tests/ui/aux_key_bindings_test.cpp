/*
 * Checks which action a key reaches in the search panel and the task overview, with the editor's
 * own bindings installed beside theirs. The test registers all three sets through
 * init_key_bindings, then passes each key and context stack to bound(), which asks the keymap for
 * a match and returns the action's name. No window is opened: the contexts are parsed from text.
 */
#include <gtest/gtest.h>

#include "kit/editor/editor_view.hpp"
#include "kit/headless/test_app.hpp"
#include "kit/keymap.hpp"
#include "src/app/actions/actions.hpp"
#include "src/key_bindings/key_bindings.hpp"
#include "src/ui/search_panel/search_panel.hpp"
#include "src/ui/tasks/task_overview.hpp"

namespace ulvane::ui {
namespace {

// The action name that `keys` reaches with this context stack, or "" for none.
std::string bound(kit::App& app, std::string_view keys,
                  const std::vector<const char*>& contexts) {
  // Contexts keep the order given, outermost first, so a text field comes after the window that
  // holds it.
  std::vector<kit::KeyContext> stack;
  for (auto c : contexts) stack.push_back(kit::KeyContext::parse(c));
  auto strokes = kit::parse_keystrokes(keys);
  auto match = app.keymap().match(*strokes, stack);
  // The first exact match counts as the winner when several bindings fit the same keys.
  return match.exact.empty() ? "" : std::string(match.exact.front()->action().name());
}

TEST(AuxiliaryKeyBindings, SearchPanelAndTaskOverviewKeysInTheirContexts) {
  kit::TestApp t;
  key_bindings::Binders binders;
  binders.search_panel = search_panel::init_search_panel_key_bindings;
  binders.task_overview_popover = tasks::init_task_overview_key_bindings;
  // The editor's keys are needed for the conflicts under test: without them the arrows would have
  // no rival binding and shift-down would reach nothing.
  binders.editor = [](kit::App& app) { app.bind_keys(kit::editor::editor_key_bindings()); };
  key_bindings::init_key_bindings(t.app(), binders);
  auto& app = t.app();

  // Stands for a focused one-line text field. Enter is tried with and without it, and reaches an
  // action only with it.
  const char* field = "Editor mode=single_line";
  struct Case {
    std::string_view keys;
    std::vector<const char*> stack;
    std::string action;
  };
  for (const auto& c : std::vector<Case>{
           {"escape", {"SearchWindow"}, "CloseSearchWindow"},
           {"cmd-w", {"SearchWindow"}, "CloseSearchWindow"},
           {"down", {"SearchWindow", field}, "SearchSelectNext"},
           {"up", {"SearchWindow", field}, "SearchSelectPrevious"},
           {"enter", {"SearchWindow", field}, "SearchOpenSelected"},
           {"cmd-enter", {"SearchWindow", field}, "SearchCreateNewCell"},
           {"enter", {"SearchWindow"}, ""},
           {"enter", {"TaskOverviewPopover", field}, "task_overview::ConfirmTaskSelection"},
           {"enter", {"TaskOverviewPopover"}, ""},
           // The filter field's own arrows lose to the list's; its selecting ones stay its own.
           {"up", {"TaskOverviewPopover", field}, "task_overview::SelectPrevious"},
           {"down", {"TaskOverviewPopover", field}, "task_overview::SelectNext"},
           {"shift-down", {"TaskOverviewPopover", field}, "editor::SelectDown"},
           {"escape", {"TaskOverviewPopover", field}, "menu::Cancel"},
       }) {
    // The failure message names just the outermost context, so two cases with the same keys and
    // window look alike there.
    EXPECT_EQ(bound(app, c.keys, c.stack), c.action) << c.keys << " in " << c.stack.front();
  }
  // This action carries data, so it is also built by name from a JSON number, the way a binding
  // with an argument would need.
  EXPECT_TRUE(app.actions().build("task_overview::ConfirmTaskSelection", nlohmann::json(3)).ok());
}

}  // namespace
}  // namespace ulvane::ui
