/*
 * Checks two families of editor actions: key commands that a registry builds from their names, and
 * actions constructed directly in code, such as those carrying a cell id. The first test walks the
 * list of command names and builds each one from several JSON inputs. The second compares, clones
 * and looks up the direct ones. Each test fills a registry of its own, so neither needs an editor,
 * a window or a server.
 */
#include <gtest/gtest.h>

#include "src/ui/cells_editor/actions.hpp"

namespace ulvane::ui::cells_editor {
namespace {

using base::Uuid;

TEST(Actions, KeyCommandsAreBuiltByNameFromAnyInput) {
  kit::ActionRegistry registry;
  register_cells_editor_actions(registry);
  auto names = cells_editor_action_names();
  // The count is pinned, so adding or removing a key command means changing this number too.
  EXPECT_EQ(names.size(), 50u);
  for (auto name : names) {
    // Null, an object with a stray key and a bare number must each build the action: a key command
    // takes no arguments and must not reject them.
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
  // Both hold the same id, so only the action type tells them apart; comparing payloads alone
  // would call them equal.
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
  // Emptying the original after the clone is made would empty the clone too if they shared one
  // list.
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
