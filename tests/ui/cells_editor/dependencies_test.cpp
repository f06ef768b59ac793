// The dependency picker's candidates, and "t d" opening it over the real server.

#include "src/ui/cells_editor/dependencies.hpp"

#include <gtest/gtest.h>

#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::cells_editor::testing {
namespace {

using api::TaskStatus;

// Builds the flat record list that dependency_candidates() takes, letting the tests speak of cells
// by name. add() must see parents and dependencies before the cells that refer to them, and names
// must be unique because they are the keys of `ids`. listed() turns names into ids, runs the
// function and turns the result back into names, indented by depth so that one string comparison
// checks order and nesting together.
struct Trees {
  std::vector<api::CellRecord> records;
  std::unordered_map<std::string, Uuid> ids;
  std::unordered_map<Uuid, std::string> names;
  // Maps a parent's id to its most recently added child, which becomes the previous sibling of the
  // next one.
  std::unordered_map<Uuid, Uuid> last_child;

  // A cell named `name` (its text unless `text` is given), last child of `parent`.
  Uuid add(const std::string& name, std::optional<std::string> parent,
           std::optional<TaskStatus> status, std::vector<std::string> depends = {},
           std::optional<std::string> text = std::nullopt) {
    api::CellRecord r;
    r.id = Uuid::generate_v4();
    r.content = text.value_or(name);
    if (parent) {
      // at() throws for a name that was not added yet, so a wrong order stops the test at once.
      r.parent_id = ids.at(*parent);
      auto it = last_child.find(*r.parent_id);
      // With x and then y added under r1, x gets no previous sibling and y gets x. Cells without a
      // parent are never linked to each other.
      if (it != last_child.end()) r.previous_sibling_id = it->second;
      last_child[*r.parent_id] = r.id;
    }
    if (status) r.properties.task = api::TaskData{*status, std::nullopt, std::nullopt};
    // Without dependencies the property stays unset instead of holding an empty list.
    if (!depends.empty()) {
      std::vector<Uuid> on;
      for (const auto& d : depends) on.push_back(ids.at(d));
      r.properties.depends_on = on;
    }
    records.push_back(r);
    ids[name] = r.id;
    names[r.id] = name;
    return r.id;
  }
  // `deps` stands for the dependencies the task already has; they are passed separately and not
  // read from the records. Depth 1 prints as two leading spaces.
  std::vector<std::string> listed(const std::string& task, const std::vector<std::string>& deps) {
    std::vector<Uuid> on;
    for (const auto& d : deps) on.push_back(ids.at(d));
    std::vector<std::string> out;
    for (const auto& c : dependency_candidates(records, ids.at(task), on))
      out.push_back(std::string(c.depth * 2, ' ') + names.at(c.cell_id));
    return out;
  }
};

// Seen from a, the task itself, its sub-task and the cells that depend on it directly or through b
// are left out. Hidden and finished tasks are left out too, except done-dep, which is listed
// because it is already a dependency; the second call passes none and it disappears. Depth counts
// only ancestors that are tasks: root adds nothing, so parent is at 0, a at 1 and a-sub at 2.
TEST(DependencyCandidates, WhatIsListedAndHowDeep) {
  Trees t;
  t.add("root", std::nullopt, std::nullopt);
  t.add("parent", "root", TaskStatus::Todo);
  t.add("a", "parent", TaskStatus::Todo);             // the task
  t.add("a-sub", "a", TaskStatus::Todo);              // inside it
  t.add("b", "root", TaskStatus::InProgress, {"a"});  // depends on a
  t.add("c", "root", TaskStatus::Delay, {"b"});       // depends on a through b
  t.add("done-dep", "root", TaskStatus::Done);
  t.add("done-other", "root", TaskStatus::Cancelled);
  t.add("hidden", "root", TaskStatus::Hidden);
  t.add("group", "root", TaskStatus::Todo);
  t.add("note", "group", std::nullopt);  // no task: adds no depth
  t.add("sub", "note", TaskStatus::Todo);
  EXPECT_EQ(t.listed("a", {"done-dep"}),
            (std::vector<std::string>{"parent", "done-dep", "group", "  sub"}));
  // Seen from b: a and its sub-task are listed, c (depending on b) is not.
  EXPECT_EQ(t.listed("b", {}),
            (std::vector<std::string>{"parent", "  a", "    a-sub", "group", "  sub"}));
}

TEST(DependencyCandidates, SiblingLinksOrderTheListAndACellInTwoTreesIsListedOnce) {
  Trees t;
  t.add("r1", std::nullopt, std::nullopt);
  t.add("x", "r1", TaskStatus::Todo);
  t.add("y", "r1", TaskStatus::Todo);
  t.add("task", std::nullopt, TaskStatus::Todo);
  // The records arrive out of order, and y again inside a second tree.
  std::swap(t.records[1], t.records[2]);
  // After the swap index 1 holds y, so the list becomes r1, y, x, task, y. The sibling link from y
  // to x must still put x first, and the repeated record must not add a second entry.
  auto y = t.records[1];
  t.records.push_back(y);
  EXPECT_EQ(t.listed("task", {}), (std::vector<std::string>{"x", "y"}));
}

// The label is the first line that has more than whitespace. Its indentation is kept and a
// trailing carriage return is dropped, and text with no such line gives "(empty)".
TEST(DependencyCandidates, Labels) {
  EXPECT_EQ(dependency_label("\n \n  indented\r\nnext"), "  indented");
  EXPECT_EQ(dependency_label(""), "(empty)");
  EXPECT_EQ(dependency_label(" \n\t"), "(empty)");
  EXPECT_EQ(dependency_label("first\nsecond"), "first");
}

// Stands in for the picker: it keeps the arguments of each open() call, so the test can check what
// "t d" passes without showing any UI.
struct RecordedPicker : DependencyPickers {
  struct Opened {
    Uuid task;
    std::vector<DependencyCandidate> candidates;
    std::vector<Uuid> preselected;
  };
  std::vector<Opened> opened;
  void open(const Uuid& task, std::vector<DependencyCandidate> candidates,
            std::vector<Uuid> preselected, kit::Window&, kit::App&) override {
    opened.push_back({task, std::move(candidates), std::move(preselected)});
  }
};

TEST_F(EditorTest, TdOpensThePickerForTheSelectedTask) {
  auto picker = std::make_shared<RecordedPicker>();
  // Installed before any key is pressed. The test shares ownership of the picker so that it can
  // inspect `opened` afterwards.
  t.app().set_global(GlobalDependencyPickers{picker});
  Uuid root = put("root");
  Uuid plain = put("plain", root);
  api::CellRecord done;
  done.id = Uuid::generate_v4();
  // The leading blank lines make the expected label "finished" depend on the skipping of empty
  // lines.
  done.content = "\n\nfinished";
  done.parent_id = root;
  done.previous_sibling_id = plain;
  done.properties.task = api::TaskData{TaskStatus::Done, std::nullopt, std::nullopt};
  save(done);
  api::CellRecord task;
  task.id = Uuid::generate_v4();
  task.content = "task";
  task.parent_id = root;
  // Completes the sibling order plain, done, task under root.
  task.previous_sibling_id = done.id;
  task.properties.task = api::TaskData{TaskStatus::Todo, std::nullopt, std::nullopt};
  task.properties.depends_on = std::vector<Uuid>{done.id};
  save(task);
  open({root});

  // A cell without a task opens nothing.
  update([&](CellsEditor& e, kit::Context<CellsEditor>&) {
    e.path_state().selected = PathIdentifier{{root, plain}};
  });
  keys("t d");
  EXPECT_TRUE(picker->opened.empty());

  update([&](CellsEditor& e, kit::Context<CellsEditor>&) {
    e.path_state().selected = PathIdentifier{{root, task.id}};
  });
  keys("t d");
  // Stops the test here if nothing was opened, since the next lines index element 0.
  ASSERT_EQ(picker->opened.size(), 1u);
  EXPECT_EQ(picker->opened[0].task, task.id);
  EXPECT_EQ(picker->opened[0].preselected, std::vector<Uuid>{done.id});
  // The finished task is offered only because it is a current dependency. Its depth is 0 as root
  // is no task, and plain is missing because it has no task either.
  EXPECT_EQ(picker->opened[0].candidates,
            (std::vector<DependencyCandidate>{{"finished", done.id, 0, TaskStatus::Done}}));
}

}  // namespace
}  // namespace ulvane::ui::cells_editor::testing
