// Deleting cells after a confirmation prompt, against the real server.

#include <gtest/gtest.h>

#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::cells_editor::testing {
namespace {

// Target for the client swapped in by AFailedDeletionChangesNothing, so that the deletion request
// fails while the editor itself is already open and populated.
constexpr std::string_view kDeadServer = "http://127.0.0.1:1";

// Each test opens cells, picks one, asks for its deletion and answers the prompt, then compares
// two views. alive() and children() read the server through `other`, while rows(), roots(),
// selected() and the recorded events show what the editor made of it. ask() must come before
// answer(), since answer() needs an open prompt.
class DeletionTest : public EditorTest {
 protected:
  // Subscribes to `editor`, so the tests call it after open(). The subscription goes into a member
  // because it has to outlast this call, and the callback appends to `events` through `this`.
  void watch_events() {
    subscription = t.app().subscribe<CellsEditorEvent>(
        editor, [this](const CellsEditorEvent& event, kit::App&) { events.push_back(event); });
  }
  void select(const PathIdentifier& path) {
    update([&](CellsEditor& e, kit::Context<CellsEditor>&) { e.selection().select(path); });
  }
  // Asks with the keys and returns the prompt that opened.
  kit::PromptRequest ask(std::string_view keys_text) {
    keys(keys_text);
    // The prompt is read only once pending work has settled.
    t.run_until_parked();
    auto prompts = t.prompts(win);
    EXPECT_EQ(prompts.size(), 1u);
    EXPECT_TRUE(state().clipboard().confirm_dialog_open());
    // With no prompt the failure is already recorded above; the empty request avoids calling
    // front() on an empty vector.
    return prompts.empty() ? kit::PromptRequest{} : prompts.front();
  }
  // `button` is an index into the prompt's button list: 0 deletes and 1 cancels in both prompts.
  // The dialog flag must drop after a cancel, a deletion and a failed deletion alike.
  void answer(std::size_t button) {
    t.answer_prompt(win, button);
    t.run_until_parked();
    EXPECT_FALSE(state().clipboard().confirm_dialog_open());
  }
  // A failed lookup is a test failure of its own, so EXPECT_FALSE(alive(id)) cannot pass merely
  // because the server gave an error. Only a successful lookup with no cell counts as deleted.
  bool alive(const Uuid& id) {
    auto found = other.get_cell(id);
    EXPECT_TRUE(found) << found.error();
    return found && found->has_value();
  }
  // A failed lookup gives an empty list.
  std::vector<Uuid> children(const Uuid& id) {
    auto found = other.find_children(id);
    return found ? *found : std::vector<Uuid>{};
  }

  kit::Subscription subscription;
  std::vector<CellsEditorEvent> events;
};

TEST_F(DeletionTest, ThePromptsAndCancel) {
  Uuid root = put("root");
  Uuid child = put("child", root);
  open({root});
  select(PathIdentifier{{root, child}});
  auto prompt = ask("backspace");
  EXPECT_EQ(prompt.level, kit::PromptLevel::Warning);
  EXPECT_EQ(prompt.message, "Delete Cell?");
  EXPECT_EQ(prompt.detail, "This action cannot be undone.");
  // The order matters as well as the labels, because answer() picks a button by position.
  EXPECT_EQ(prompt.buttons, (std::vector<std::string>{"Delete", "Cancel"}));
  answer(1);
  EXPECT_TRUE(alive(child));
  EXPECT_EQ(selected(), "root/child");

  // No new select() is needed: the cancel left root/child selected, and the second shortcut acts
  // on it.
  prompt = ask("cmd-backspace");
  EXPECT_EQ(prompt.message, "Delete All?");
  EXPECT_EQ(prompt.detail,
            "This will delete this cell and all its descendants recursively. This action cannot "
            "be undone.");
  EXPECT_EQ(prompt.buttons, (std::vector<std::string>{"Delete All", "Cancel"}));
  // A prompt closed without an answer is a cancel too.
  t.dismiss_prompt(win);
  t.run_until_parked();
  EXPECT_FALSE(state().clipboard().confirm_dialog_open());
  EXPECT_TRUE(alive(child));
}

TEST_F(DeletionTest, DeletingAChildPutsItsChildrenInItsPlaceAndSelectsItsNextSibling) {
  Uuid root = put("root");
  Uuid a = put("a", root);
  Uuid a1 = put("a1", a);
  Uuid b = put("b", root);
  open({root});
  watch_events();
  select(PathIdentifier{{root, a}});
  ask("backspace");
  answer(0);
  EXPECT_FALSE(alive(a));
  // a1 moves up from a to root and takes a's position before b, so the order is a1, b. The
  // selection goes to b, not to the promoted a1.
  EXPECT_EQ(children(root), (std::vector<Uuid>{a1, b}));
  EXPECT_EQ(rows(), (std::vector<std::string>{"root", "root/a1", "root/b"}));
  EXPECT_EQ(selected(), "root/b");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, CellsEditorEvent::Kind::CellDeleted);
  EXPECT_EQ(events[0].id, a);

  // The last row falls back to the row above it.
  select(PathIdentifier{{root, b}});
  ask("backspace");
  answer(0);
  EXPECT_FALSE(alive(b));
  EXPECT_EQ(selected(), "root/a1");
}

TEST_F(DeletionTest, ACellWithoutARowLeavesNothingSelected) {
  Uuid root = put("root");
  Uuid hidden = put("hidden", root);
  open({root});
  update([&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
    // Collapsing the root removes the row of `hidden` but not the cell, which the rows() check
    // confirms before the deletion is requested by id.
    e.selection().collapse(PathIdentifier::root(root));
    cx.notify();
  });
  EXPECT_EQ(rows(), std::vector<std::string>{"root"});
  (void)win.update(t.app(),
                   [&](kit::Window& w, kit::App&) { w.dispatch_action(DeleteCellAction(hidden)); });
  t.run_until_parked();
  ASSERT_EQ(t.prompts(win).size(), 1u);
  answer(0);
  EXPECT_FALSE(alive(hidden));
  EXPECT_EQ(selected(), "none");
}

// Removes three roots in turn, each time from a different position: the last of three, the last of
// two, then the only one.
TEST_F(DeletionTest, DeletingRoots) {
  Uuid one = put("one");
  Uuid two = put("two");
  Uuid kid = put("kid", two);
  Uuid three = put("three");
  open({one, two, three});
  watch_events();

  // The last root goes; the first remaining one is selected.
  select(PathIdentifier::root(three));
  ask("backspace");
  answer(0);
  EXPECT_EQ(roots(), (std::vector<std::string>{"one", "two"}));
  // "one" is selected although "two" was the nearer neighbour of the removed root.
  EXPECT_EQ(selected(), "one");

  // "Delete All" takes the subtree, and the root leaves the editor the same way.
  select(PathIdentifier::root(two));
  ask("cmd-backspace");
  answer(0);
  EXPECT_FALSE(alive(two));
  EXPECT_FALSE(alive(kid));
  EXPECT_EQ(roots(), (std::vector<std::string>{"one"}));
  EXPECT_EQ(selected(), "one");

  // Acts on "one", which the previous deletion left selected.
  ask("backspace");
  answer(0);
  EXPECT_TRUE(roots().empty());
  EXPECT_EQ(selected(), "none");
  // Four cells are gone but only three events arrive: "Delete All" on two reports that root and
  // sends nothing separate for kid.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].id, one);
}

TEST_F(DeletionTest, AFailedDeletionChangesNothing) {
  Uuid root = put("root");
  Uuid child = put("child", root);
  open({root});
  watch_events();
  select(PathIdentifier{{root, child}});
  ask("backspace");
  // The client is swapped after the prompt has opened, so only the confirmed deletion meets the
  // dead server.
  manager().set_api_client(*api::ApiClient::create(kDeadServer));
  answer(0);
  manager().set_api_client(*api::ApiClient::create(editor_server().url));
  EXPECT_TRUE(alive(child));
  EXPECT_EQ(selected(), "root/child");
  EXPECT_EQ(rows(), (std::vector<std::string>{"root", "root/child"}));
  EXPECT_TRUE(events.empty());
  // The failure must not bring up a further prompt either.
  EXPECT_TRUE(t.prompts(win).empty());
}

TEST_F(DeletionTest, TheContextMenuDeletesItsOwnRow) {
  Uuid root = put("root");
  Uuid a = put("a", root);
  Uuid b = put("b", root);
  open({root});
  // b is selected while the action names a. That a is gone and b is alive shows that the action's
  // id decides, not the selection.
  select(PathIdentifier{{root, b}});
  (void)win.update(t.app(),
                   [&](kit::Window& w, kit::App&) { w.dispatch_action(DeleteCellAction(a)); });
  t.run_until_parked();
  ASSERT_EQ(t.prompts(win).size(), 1u);
  answer(0);
  EXPECT_FALSE(alive(a));
  EXPECT_TRUE(alive(b));
  EXPECT_EQ(selected(), "root/b");
}

}  // namespace
}  // namespace ulvane::ui::cells_editor::testing
