#include <gtest/gtest.h>

#include "kit/editor/editor_view.hpp"
#include "kit/keymap.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/keybindings.hpp"

namespace ulvane::ui::cells_editor {
namespace {

using base::Uuid;
using Stack = std::vector<kit::KeyContext>;

Stack stack_of(std::initializer_list<const char*> contexts) {
  Stack out;
  for (const char* c : contexts) out.push_back(kit::KeyContext::parse(c));
  return out;
}

const Stack kVisual = stack_of({"CellsEditorVisual"});
const Stack kBrowse = stack_of({"CellsEditorSearchBrowse"});
const Stack kFocused = stack_of({"CellsEditorSearchFocused"});
const Stack kEditing = stack_of({"CellsEditorEditing"});
const Stack kSearchInput = stack_of({"CellsEditorSearchFocused", "CellsSearchBar", "Editor"});
const Stack kCompletions = stack_of({"CellsEditorEditing", "Editor showing_completions"});

struct Keys : ::testing::Test {
  kit::Keymap keymap;
  void SetUp() override { add_cells_editor_key_bindings(keymap); }

  // The action the keys resolve to, "" when none, "pending" while a longer binding waits.
  std::string resolve(std::string_view keys, const Stack& stack) {
    auto strokes = kit::parse_keystrokes(keys);
    EXPECT_TRUE(strokes) << keys;
    auto match = keymap.match(*strokes, stack);
    if (match.pending) return "pending";
    if (match.exact.empty()) return "";
    return std::string(match.exact.front()->action().name());
  }
};

// The browsing keys, bound alike in visual and in search-browse mode.
const std::pair<const char*, const char*> kBrowsingKeys[] = {
    {"tab", "cells_editor::CellIndent"},
    {"shift-tab", "cells_editor::CellOutdent"},
    {"escape", "SaveAndExitEdit"},
    {"enter", "cells_editor::ActivateCell"},
    {"cmd-enter", "cells_editor::CycleTaskStatus"},
    {"m", "cells_editor::ToggleMark"},
    {"t d", "cells_editor::ManageDependencies"},
    {"t t", "ShowTaskOverview"},
    {"t r t", "ShowRootTaskOverview"},
    {"t p t", "ShowPageTaskOverview"},
    {"o", "cells_editor::InsertCellBelow"},
    {"shift-o", "cells_editor::InsertCellAbove"},
    {"j", "cells_editor::MoveSelectionDown"},
    {"k", "cells_editor::MoveSelectionUp"},
    {"shift-k", "cells_editor::ShowCellInfo"},
    {"ctrl-j", "cells_editor::MoveNodeDown"},
    {"ctrl-k", "cells_editor::MoveNodeUp"},
    {"i", "cells_editor::StartEditingMode"},
    {"a", "cells_editor::StartEditingMode"},
    {"g g", "cells_editor::JumpToFirst"},
    {"g f", "cells_editor::FocusOnCell"},
    {"g d", "cells_editor::JumpToTarget"},
    {"g p", "cells_editor::GoToParent"},
    {"g r", "cells_editor::GoToRoot"},
    {"]", "cells_editor::GoToNextSibling"},
    {"[", "cells_editor::GoToPreviousSibling"},
    {"】", "cells_editor::GoToNextSibling"},
    {"【", "cells_editor::GoToPreviousSibling"},
    {"d d", "cells_editor::DetachNode"},
    {"backspace", "cells_editor::DeleteCell"},
    {"cmd-backspace", "cells_editor::DeleteAll"},
    {"y c", "cells_editor::CopyText"},
    {"y r r", "cells_editor::CopyRaw"},
    {"y a c", "cells_editor::CopyTextWithChildren"},
    {"y a r", "cells_editor::CopyRawWithChildren"},
    {"y a v c", "cells_editor::CopyTextWithVisibleChildren"},
    {"y r e", "cells_editor::CopyReference"},
    {"y e", "cells_editor::CopyEmbed"},
    {"y i", "cells_editor::CopyId"},
    {"space", "cells_editor::ToggleExpand"},
    {"z a", "cells_editor::ToggleExpand"},
    {"z r", "cells_editor::ToggleExpandRecursive"},
    {"z shift-m", "cells_editor::CollapseAll"},
    {"z z", "cells_editor::ReplaceRootWithFocusedCell"},
    {"shift-g", "cells_editor::JumpToLast"},
    {"ctrl-o", "cells_editor::JumpBackward"},
    {"ctrl-i", "cells_editor::JumpForward"},
    {"cmd-n", "cells_editor::CreateNewRootCell"},
    {"down", "cells_editor::MoveSelectionDown"},
    {"up", "cells_editor::MoveSelectionUp"},
    {">", "cells_editor::IndentNode"},
    {"》", "cells_editor::IndentNode"},
    {"<", "cells_editor::OutdentNode"},
    {"《", "cells_editor::OutdentNode"},
    {"shift-w", "cells_editor::AddToFloatingWindow"},
    {"/", "OpenSearchWindow"},
    {"cmd-f", "cells_editor::ToggleSearch"},
    {"shift-p", "cells_editor::PasteAbove"},
};

TEST_F(Keys, EveryBrowsingKeyResolvesInVisualAndSearchBrowseAndNowhereElse) {
  for (const auto& [keys, action] : kBrowsingKeys) {
    EXPECT_EQ(resolve(keys, kVisual), action) << keys << " in visual mode";
    EXPECT_EQ(resolve(keys, kBrowse), action) << keys << " in search-browse mode";
    if (std::string_view(keys) != "cmd-f" && std::string_view(keys) != "escape") {
      EXPECT_EQ(resolve(keys, kFocused), "") << keys << " while typing in the search bar";
    }
  }
  EXPECT_EQ(keymap.size(), 133u);
}

TEST_F(Keys, SingleContextBindings) {
  struct Row {
    const char* keys;
    const Stack* stack;
    std::string action;
  } rows[] = {
      {"p", &kVisual, "cells_editor::PasteBelow"},
      {"p", &kBrowse, "cells_editor::SelectPreviousMatch"},
      {"n", &kBrowse, "cells_editor::SelectNextMatch"},
      {"n", &kVisual, ""},
      {"cmd-f", &kFocused, "cells_editor::ToggleSearch"},
      {"escape", &kEditing, "SaveAndExitEdit"},
      {"shift-enter", &kEditing, "cells_editor::SplitCellAtCursor"},
      {"ctrl-space", &kEditing, "cells_editor::ShowCompletions"},
      {"j", &kEditing, ""},
      {"escape", &kSearchInput, "cells_editor::DismissSearch"},
      {"enter", &kSearchInput, "cells_editor::SelectNextMatch"},
      {"shift-enter", &kSearchInput, "cells_editor::SelectPreviousMatch"},
      // The completion menu lies deeper than the editor, so its keys win there.
      {"up", &kCompletions, std::string(kit::editor::SelectPreviousCompletion::action_name)},
      {"down", &kCompletions, std::string(kit::editor::SelectNextCompletion::action_name)},
      {"tab", &kCompletions, std::string(kit::editor::ConfirmCompletion::action_name)},
      {"cmd-e", &kCompletions, "ConfirmCompletionAsEmbed"},
      {"cmd-r", &kCompletions, "ConfirmCompletionAsReference"},
      {"cmd-enter", &kCompletions, "ConfirmCompletionReplaceWithEmbed"},
      {"escape", &kCompletions, std::string(kit::editor::Cancel::action_name)},
  };
  for (const auto& row : rows) EXPECT_EQ(resolve(row.keys, *row.stack), row.action) << row.keys;
}

TEST_F(Keys, PrefixesWaitForTheRestOfTheirSequence) {
  for (const char* prefix : {"t", "g", "d", "y", "z", "y a", "y a v", "y r", "t r", "t p"}) {
    EXPECT_EQ(resolve(prefix, kVisual), "pending") << prefix;
    EXPECT_EQ(resolve(prefix, kEditing), "") << prefix;
  }
}

TEST(Actions, KeyCommandsAreBuiltByNameFromAnyInput) {
  kit::ActionRegistry registry;
  register_cells_editor_actions(registry);
  auto names = cells_editor_action_names();
  EXPECT_EQ(names.size(), 50u);
  for (auto name : names) {
    for (const auto& input :
         {nlohmann::json(nullptr), nlohmann::json::object({{"x", 1}}), nlohmann::json(7)}) {
      auto action = registry.build(name, input);
      ASSERT_TRUE(action) << name;
      EXPECT_EQ((*action)->name(), name);
    }
  }
  EXPECT_TRUE(registry.contains("cells_editor::MergeCellWithPrevious"));
  EXPECT_TRUE(registry.contains("cells_editor::DismissSearch"));
  EXPECT_TRUE(CellIndent{}.equals(CellIndent{}));
  EXPECT_FALSE(CellIndent{}.equals(IndentNode{})) << "two names for one operation stay distinct";
  EXPECT_NE(CellIndent::action_name, IndentNode::action_name);
}

TEST(Actions, PayloadActionsCompareByPayloadAndAreNotRegistered) {
  Uuid a = Uuid::generate_v4(), b = Uuid::generate_v4();
  EXPECT_TRUE(DeleteCellAction(a).equals(DeleteCellAction(a)));
  EXPECT_FALSE(DeleteCellAction(a).equals(DeleteCellAction(b)));
  EXPECT_FALSE(DeleteCellAction(a).equals(DeleteAllAction(a)));
  EXPECT_FALSE(ConvertToEmbedAction(a).equals(ConvertToReferenceAction(a)));
  EXPECT_TRUE(RootCellsOrderChanged({a, b}).equals(RootCellsOrderChanged({a, b})));
  EXPECT_FALSE(RootCellsOrderChanged({a, b}).equals(RootCellsOrderChanged({b, a})));
  EXPECT_TRUE(RootCellsOrderChanged().equals(RootCellsOrderChanged()));
  EXPECT_TRUE(ConfirmCompletionAsEmbed{}.equals(ConfirmCompletionAsEmbed{}));
  EXPECT_FALSE(ConfirmCompletionAsEmbed{}.equals(ConfirmCompletionAsReference{}));

  std::vector<Uuid> order{a, b};
  RootCellsOrderChanged original(order);
  auto copy = original.clone();
  original.root_ids.clear();
  EXPECT_TRUE(copy->equals(RootCellsOrderChanged(order))) << "a clone owns its list";

  kit::ActionRegistry registry;
  register_cells_editor_actions(registry);
  for (const char* name :
       {"DeleteCellAction", "DeleteAllAction", "ConvertToEmbedAction", "ConvertToReferenceAction",
        "RootCellsOrderChanged", "ConfirmCompletionAsEmbed", "ConfirmCompletionAsReference",
        "ConfirmCompletionReplaceWithEmbed"})
    EXPECT_FALSE(registry.contains(name)) << name;
}

}  // namespace
}  // namespace ulvane::ui::cells_editor
