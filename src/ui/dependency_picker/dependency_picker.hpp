#pragma once
// A modal checklist of the tasks one task may depend on. Ticking or unticking a row saves the
// whole dependency list at once; enter, escape or a press outside only close it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kit/action.hpp"
#include "kit/app.hpp"
#include "kit/editor/editor_view.hpp"
#include "kit/element.hpp"
#include "kit/window.hpp"
#include "src/api/records.hpp"

namespace ulvane::ui::dependency_picker {

using base::Uuid;

struct SelectPrevious : kit::ActionOf<SelectPrevious> {
  static constexpr std::string_view action_name = "dependency_picker::SelectPrevious";
};
struct SelectNext : kit::ActionOf<SelectNext> {
  static constexpr std::string_view action_name = "dependency_picker::SelectNext";
};
struct ToggleHighlighted : kit::ActionOf<ToggleHighlighted> {
  static constexpr std::string_view action_name = "dependency_picker::ToggleHighlighted";
};
struct Close : kit::ActionOf<Close> {
  static constexpr std::string_view action_name = "dependency_picker::Close";
};

// Registers the picker's actions and binds them while its filter field has the keyboard: up
// and down move the highlight, space (with shift too, so no space is ever typed into the
// filter) ticks the highlighted row, enter and escape close. The field keeps the other keys.
void init_dependency_picker_key_bindings(kit::App& app);

struct DependencyCandidate {
  std::string label;
  Uuid id;
  std::size_t depth = 0;
  api::TaskStatus status = api::TaskStatus::Todo;
};

// The ids ordered by their previous-sibling links: the chain from its head, then the ids the
// chain did not reach, in input order.
std::vector<Uuid> order_by_sibling_chain(const std::unordered_map<Uuid, api::CellRecord>& records,
                                         const std::vector<Uuid>& ids);

// The tasks `target` may depend on among `records`, in a pre-order walk of their trees: not
// the target, its descendants or the cells that depend on it; open tasks, and done or
// cancelled ones only when already among `current`; never hidden tasks or cells without one.
std::vector<DependencyCandidate> dependency_candidates(const std::vector<api::CellRecord>& records,
                                                       const Uuid& target,
                                                       const std::vector<Uuid>& current);

class DependencyPicker {
 public:
  // Saves the target's new dependency list; the picker reports a failure and undoes the tick.
  using Save =
      std::function<base::Result<void>(const Uuid& target, std::vector<Uuid> ids, kit::App& app)>;

  static DependencyPicker create(Uuid target, std::vector<DependencyCandidate> candidates,
                                 const std::vector<Uuid>& preselected, Save save,
                                 kit::Context<DependencyPicker>& cx);

  const kit::FocusHandle& focus_handle(kit::App& app) const;
  std::vector<std::size_t> visible_rows() const;
  std::optional<std::size_t> highlighted() const { return highlighted_; }
  const std::unordered_set<Uuid>& selected() const { return selected_; }
  const std::optional<std::string>& error() const { return error_; }
  const kit::Entity<kit::editor::EditorView>& filter_editor() const { return filter_editor_; }

  // Ticks or unticks a candidate and saves the whole set.
  void toggle(const Uuid& id, kit::Context<DependencyPicker>& cx);
  kit::Element render(kit::Window& window, kit::Context<DependencyPicker>& cx);

 private:
  DependencyPicker() = default;
  void filter_changed(kit::Context<DependencyPicker>& cx);
  // Up (-1) or down (+1) among the visible rows, stopping at the ends; the first row from
  // none, none while no row is visible.
  void move_highlight(int delta, kit::Context<DependencyPicker>& cx);
  void toggle_highlighted(kit::Context<DependencyPicker>& cx);

  std::optional<std::size_t> highlighted_;
  std::vector<DependencyCandidate> candidates_;
  std::string filter_;
  kit::Entity<kit::editor::EditorView> filter_editor_;
  std::unordered_set<Uuid> selected_;
  Uuid target_id_;
  Save save_;
  std::optional<std::string> error_;
  kit::Subscription filter_edits_;
};

}  // namespace ulvane::ui::dependency_picker
