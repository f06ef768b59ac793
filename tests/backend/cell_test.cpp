// The node model: delegation through references and embeds, and the task, mark and dependency
// helpers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/backend/cell.hpp"

namespace ulvane::backend {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds nodes directly, with no manager or server, and checks what an edit through one node does
// to that node and to the node it points at. Tests that need a cell get a handle from content()
// and reach the cell through lock() to read or lock_mut() to change. A guard that is still alive
// blocks a conflicting one, so a test either works through one guard or uses temporaries that end
// with their statement. The death tests show what a conflict does.
CellHandle content(std::string text = "text") {
  return CellSlot::make(Cell::make(Uuid::generate_v4(), CellType::markdown(), std::move(text),
                                   {"t"}, {}, std::nullopt, std::nullopt));
}

TEST(Cell, TaskMarkAndDependencyHelpersCreateWhatTheyNeed) {
  auto node = content();
  // Reads below go through this guard too: a second lock() while it lives would end the program.
  auto cell = node->lock_mut();
  EXPECT_FALSE(cell->is_marked());
  cell->toggle_mark();
  EXPECT_TRUE(cell->is_marked());
  cell->toggle_mark();
  EXPECT_FALSE(cell->is_marked());

  cell->clear_task_priority();
  EXPECT_FALSE(cell->properties().task);
  cell->set_task_priority(TaskPriority::High);
  EXPECT_EQ(cell->get_task_status(), TaskStatus::Todo);
  EXPECT_EQ(cell->get_task_priority(), TaskPriority::High);
  // With the data gone, setting a status starts afresh, so the earlier High must not come back.
  cell->remove_task_data();
  cell->set_task_status(TaskStatus::Done);
  EXPECT_EQ(cell->get_task_status(), TaskStatus::Done);
  EXPECT_EQ(cell->get_task_priority(), std::nullopt);

  cell->set_depends_on({Uuid::generate_v4()});
  // An empty list is kept as an absent property, not as an empty one.
  cell->set_depends_on({});
  EXPECT_THAT(cell->get_depends_on(), IsEmpty());
  EXPECT_FALSE(cell->properties().depends_on.has_value());
}

TEST(Cell, ReferenceSharesTextButKeepsItsOwnTagsPropertiesAndChildren) {
  auto target = content("target text");
  auto ref = CellSlot::make(
      Cell::reference(Uuid::generate_v4(), target, {"own"}, {}, std::nullopt, std::nullopt));
  // The write guard is a temporary and is released at the semicolon, so the target can be locked
  // on the next line.
  ref->lock_mut()->set_content("changed");
  EXPECT_EQ(target->lock()->content(), "changed");
  EXPECT_THAT(ref->lock()->tags(), ElementsAre("own"));
  ref->lock_mut()->toggle_mark();
  EXPECT_FALSE(target->lock()->is_marked());
  Uuid child = Uuid::generate_v4();
  ASSERT_TRUE(ref->lock_mut()->add_child(child).ok());
  EXPECT_THAT(target->lock()->get_children(), IsEmpty());
  EXPECT_EQ(ref->lock()->cell_type(), CellType::ref());
}

TEST(Cell, EmbedIsItsTargetExceptForAddingChildren) {
  auto target = content("target text");
  auto embed = CellSlot::make(Cell::embed(Uuid::generate_v4(), target, std::nullopt, std::nullopt));
  Uuid a = Uuid::generate_v4(), b = Uuid::generate_v4();

  auto added = embed->lock_mut()->add_child(a);
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error(), "Cannot add child to embed cells");
  EXPECT_EQ(embed->lock_mut()->set_children({a}).error(), "Cannot set children on embed cells");

  // Unlike the two calls above, insert_child is passed on to the target. Index 0 starts the list;
  // index 1 then equals its length and appends.
  ASSERT_TRUE(embed->lock_mut()->insert_child(0, a).ok());
  ASSERT_TRUE(embed->lock_mut()->insert_child(1, b).ok());
  EXPECT_THAT(target->lock()->get_children(), ElementsAre(a, b));
  embed->lock_mut()->remove_child(a);
  EXPECT_THAT(embed->lock()->get_children(), ElementsAre(b));
  embed->lock_mut()->toggle_mark();
  EXPECT_TRUE(target->lock()->is_marked());
  EXPECT_EQ(embed->lock()->content(), "target text");

  // While the target is being changed an embed shows no children rather than failing.
  auto writing = target->lock_mut();
  // The target still holds b here, so the empty result comes from the live write guard.
  EXPECT_THAT(embed->lock()->get_children(), IsEmpty());
}

TEST(Cell, ChildListEdits) {
  auto node = content();
  Uuid a = Uuid::generate_v4(), b = Uuid::generate_v4();
  auto cell = node->lock_mut();
  ASSERT_TRUE(cell->set_children({a, b, a}).ok());
  // Removal takes out each occurrence: {a, b, a} becomes {b}.
  cell->remove_child(a);
  EXPECT_THAT(cell->get_children(), ElementsAre(b));
  // With one child, index 1 would append; 2 is past the end and must leave the list as it was.
  auto past_end = cell->insert_child(2, a);
  ASSERT_FALSE(past_end.ok());
  EXPECT_EQ(past_end.error(), "Index out of bounds");
  EXPECT_THAT(cell->get_children(), ElementsAre(b));
}

TEST(Cell, TypeDebugTexts) {
  EXPECT_EQ(cell_type_debug(CellType::image()), "Content(Image)");
  EXPECT_EQ(cell_type_debug(CellType::text()), "Content(Text)");
  EXPECT_EQ(cell_type_debug(CellType::query()), "Query");
  EXPECT_EQ(cell_type_debug(CellType::embed()), "Embed");
}

TEST(CellDeathTest, ConflictingBorrowStopsTheProgram) {
  auto node = content();
  // The block runs in a child process, so its guards do not stay held on the node used again
  // below.
  EXPECT_DEATH(
      {
        auto writing = node->lock_mut();
        auto reading = node->lock();
      },
      "RefCell borrow failed - check logs for details. Error: BorrowError");
  EXPECT_DEATH(
      {
        auto reading = node->lock();
        auto writing = node->lock_mut();
      },
      "RefCell borrow_mut failed - check logs for details. Error: BorrowMutError");
  // A reference to itself through a chain is the cycle that borrow checks catch.
  auto self_embed = CellSlot::make(Cell::make(Uuid::generate_v4(), CellType::markdown(), "", {}, {},
                                              std::nullopt, std::nullopt));
  // The first guard ends with its statement. The second is still held when the embed passes
  // set_content on to its target, which is the same slot, so a second mutable borrow is asked for.
  EXPECT_DEATH(
      {
        self_embed->lock_mut()->data = Cell::EmbedData{self_embed};
        self_embed->lock_mut()->set_content("x");
      },
      "BorrowMutError");
}

}  // namespace
}  // namespace ulvane::backend
