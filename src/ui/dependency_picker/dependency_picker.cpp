/*
 * Builds the list of tasks a cell may depend on and runs the picker that ticks them.
 * `dependency_candidates` flattens the cell records into rows in tree order, leaving out choices
 * that would close a dependency cycle. The picker keeps that list fixed and derives the visible
 * rows from the filter text whenever it needs them. Mouse and keyboard both end in `toggle`, which
 * saves at once, so closing merely emits a dismiss event for the owner to act on.
 */
#include "src/ui/dependency_picker/dependency_picker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <type_traits>

#include "kit/theme.hpp"
#include "src/api/log.hpp"
#include "src/ui/completions/text_chars.hpp"

namespace ulvane::ui::dependency_picker {

using kit::Context;
using kit::Element;
using kit::Window;

namespace {

std::shared_ptr<spdlog::logger> picker_log() {
  return api::named_logger("ulvane::ui::cells_editor::dependency_picker");
}

// The first line holding more than white space, as written; "(empty)" when there is none.
std::string first_line_label(std::string_view content) {
  std::size_t at = 0;
  // For "\n  \nBuy milk\r\nmore" the first two lines are blank and the third gives "Buy milk"
  // without its carriage return. Once the last line is done, `at` is one past the length, which
  // ends the loop, also for empty content.
  while (at <= content.size()) {
    std::size_t end = content.find('\n', at);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!completions::trim_whitespace(line).empty()) return std::string(line);
    at = end + 1;
  }
  return "(empty)";
}

struct StatusLook {
  std::string_view mark;
  kit::Hsla color;
};

// There is no default case; Hidden leaves the switch and gets the muted dot.
// `dependency_candidates` drops hidden tasks, so rows built from it do not use that look.
StatusLook status_look(api::TaskStatus status, const kit::ThemeColors& colors) {
  switch (status) {
    case api::TaskStatus::Todo:
      return {"○", colors.text_muted};
    case api::TaskStatus::InProgress:
      return {"▶", colors.info};
    case api::TaskStatus::Done:
      return {"✓", colors.success};
    case api::TaskStatus::Delay:
      return {"⏸", colors.warning};
    case api::TaskStatus::Cancelled:
      return {"✗", colors.error};
    case api::TaskStatus::Hidden:
      break;
  }
  return {"·", colors.text_disabled};
}

}  // namespace

void init_dependency_picker_key_bindings(kit::App& app) {
  // The first part must match the key context that `render` sets on the panel, or the keys do
  // nothing. Enter and escape both close: there is no cancel, because ticks are already saved.
  constexpr std::string_view kField = "DependencyPicker > Editor && mode == single_line";
  app.actions().add<SelectPrevious>();
  app.actions().add<SelectNext>();
  app.actions().add<ToggleHighlighted>();
  app.actions().add<Close>();
  app.bind_keys({
      {"up", SelectPrevious{}, kField},
      {"down", SelectNext{}, kField},
      {"space", ToggleHighlighted{}, kField},
      {"shift-space", ToggleHighlighted{}, kField},
      {"enter", Close{}, kField},
      {"escape", Close{}, kField},
  });
}

// Sorts siblings by following their previous-sibling links. For ids c, a, b where b follows a and
// c follows b, the head is a and the result a, b, c. Every id given comes out once, even when the
// links are broken.
std::vector<Uuid> order_by_sibling_chain(const std::unordered_map<Uuid, api::CellRecord>& records,
                                         const std::vector<Uuid>& ids) {
  const std::unordered_set<Uuid> in_set(ids.begin(), ids.end());
  std::unordered_map<Uuid, Uuid> successor;
  std::unordered_set<Uuid> has_predecessor;
  for (const auto& id : ids) {
    auto it = records.find(id);
    if (it == records.end() || !it->second.previous_sibling_id) continue;
    const Uuid& previous = *it->second.previous_sibling_id;
    // A predecessor outside the given set is ignored, so its follower can still serve as the head.
    if (!in_set.count(previous)) continue;
    // If two ids name the same predecessor, the first keeps the link; the other is not reached by
    // the chain and is appended at the end.
    successor.emplace(previous, id);
    has_predecessor.insert(id);
  }
  std::vector<Uuid> ordered;
  if (ids.empty()) return ordered;
  auto head = std::find_if(ids.begin(), ids.end(),
                           [&](const Uuid& id) { return !has_predecessor.count(id); });
  std::unordered_set<Uuid> emitted;
  // When every id has a predecessor the links form a loop, so the walk starts at the first id
  // given. The insert into `emitted` fails on the first repeat and stops it.
  for (std::optional<Uuid> at = head == ids.end() ? ids.front() : *head;
       at && emitted.insert(*at).second;) {
    ordered.push_back(*at);
    auto next = successor.find(*at);
    at = next == successor.end() ? std::nullopt : std::optional<Uuid>(next->second);
  }
  // Picks up whatever the chain missed, in the order given, so that a gap in the links does not
  // lose cells.
  for (const auto& id : ids)
    if (emitted.insert(id).second) ordered.push_back(id);
  return ordered;
}

std::vector<DependencyCandidate> dependency_candidates(const std::vector<api::CellRecord>& records,
                                                       const Uuid& target,
                                                       const std::vector<Uuid>& current) {
  std::unordered_map<Uuid, api::CellRecord> by_id;
  std::vector<Uuid> order;
  // The first record of an id wins. `order` remembers the order of arrival, which the map does not
  // keep.
  for (const auto& record : records)
    if (by_id.emplace(record.id, record).second) order.push_back(record.id);
  std::unordered_map<Uuid, std::vector<Uuid>> children;
  std::vector<Uuid> tops;
  for (const auto& id : order) {
    const auto& parent = by_id.at(id).parent_id;
    // A cell whose parent is not among the records counts as a top cell, so partial trees are
    // still listed.
    if (parent && by_id.count(*parent))
      children[*parent].push_back(id);
    else
      tops.push_back(id);
  }

  // The target, its descendants, and every cell that depends on it through any chain.
  std::unordered_set<Uuid> excluded{target};
  // Walks down from the target with an explicit stack; a cell is pushed only when newly excluded,
  // so it is visited once.
  for (std::vector<Uuid> stack{target}; !stack.empty();) {
    const Uuid id = stack.back();
    stack.pop_back();
    for (const auto& child : children[id])
      if (excluded.insert(child).second) stack.push_back(child);
  }
  std::unordered_set<Uuid> dependents{target};
  // Repeats until a pass adds nothing, because a cell may come before the one it depends on. If A
  // depends on B and B on the target, with A first in `order`, pass one adds B, pass two adds A
  // and pass three ends the loop.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& id : order) {
      if (dependents.count(id)) continue;
      const auto& depends_on = by_id.at(id).properties.depends_on;
      if (!depends_on) continue;
      if (std::any_of(depends_on->begin(), depends_on->end(),
                      [&](const Uuid& d) { return dependents.count(d) > 0; })) {
        dependents.insert(id);
        grew = true;
      }
    }
  }
  excluded.insert(dependents.begin(), dependents.end());

  const std::unordered_set<Uuid> already(current.begin(), current.end());
  // Gives the status of a cell that may be listed, or none. Finished and cancelled tasks appear
  // only if they are already dependencies, so they can still be unticked.
  auto offered = [&](const api::CellRecord& record) -> std::optional<api::TaskStatus> {
    if (excluded.count(record.id) || !record.properties.task) return std::nullopt;
    const auto status = record.properties.task->status;
    if (status == api::TaskStatus::Hidden) return std::nullopt;
    if ((status == api::TaskStatus::Done || status == api::TaskStatus::Cancelled) &&
        !already.count(record.id))
      return std::nullopt;
    return status;
  };

  std::vector<DependencyCandidate> out;
  std::function<void(const std::vector<Uuid>&, std::size_t)> walk =
      [&](const std::vector<Uuid>& siblings, std::size_t depth) {
        for (const auto& id : order_by_sibling_chain(by_id, siblings)) {
          const auto& record = by_id.at(id);
          // Only listed cells add a level. A task under a plain note that sits under a task at
          // depth 0 is shown at depth 1, since the note has no row of its own. Cells that are not
          // offered are still walked through for their children.
          std::size_t child_depth = depth;
          if (auto status = offered(record)) {
            out.push_back({first_line_label(record.content), id, depth, *status});
            child_depth = depth + 1;
          }
          if (auto it = children.find(id); it != children.end()) walk(it->second, child_depth);
        }
      };
  walk(tops, 0);
  return out;
}

// Assembles the picker together with its filter field. The candidates do not change afterwards;
// only the ticks, the filter and the highlight do.
DependencyPicker DependencyPicker::create(Uuid target, std::vector<DependencyCandidate> candidates,
                                          const std::vector<Uuid>& preselected, Save save,
                                          Context<DependencyPicker>& cx) {
  DependencyPicker picker;
  picker.target_id_ = target;
  picker.candidates_ = std::move(candidates);
  // May hold ids that have no candidate row. They stay in the set and are saved along with the
  // rest, so dependencies that are not listed survive a toggle.
  picker.selected_.insert(preselected.begin(), preselected.end());
  picker.save_ = std::move(save);
  if (!picker.candidates_.empty()) picker.highlighted_ = 0;
  picker.filter_editor_ =
      cx.app().new_entity<kit::editor::EditorView>([](Context<kit::editor::EditorView>& ecx) {
        return kit::editor::EditorView(ecx, kit::editor::EditorMode::SingleLine);
      });
  cx.app().update(picker.filter_editor_,
                  [](kit::editor::EditorView& view, Context<kit::editor::EditorView>&) {
                    view.editor().set_placeholder("过滤任务…");
                  });
  // The subscription is stored in the picker next to the field it listens to, and each edit leads
  // to `filter_changed`.
  picker.filter_edits_ = cx.template subscribe<kit::editor::EditedEvent>(
      picker.filter_editor_, [](DependencyPicker& self, const kit::Entity<kit::editor::EditorView>&,
                                const kit::editor::EditedEvent&,
                                Context<DependencyPicker>& cx) { self.filter_changed(cx); });
  return picker;
}

// The filter field holds the focus for the whole picker, so typing filters and the key bindings of
// that field apply.
const kit::FocusHandle& DependencyPicker::focus_handle(kit::App& app) const {
  return app.read(filter_editor_).focus_handle();
}

// Returns indices into `candidates_`, matched without regard to case. With "Buy milk", "Call bank"
// and "Buy bread", the filter "buy" gives 0 and 2.
std::vector<std::size_t> DependencyPicker::visible_rows() const {
  std::vector<std::size_t> rows;
  const std::string needle = completions::to_lower(filter_);
  for (std::size_t i = 0; i < candidates_.size(); ++i)
    if (needle.empty() ||
        completions::to_lower(candidates_[i].label).find(needle) != std::string::npos)
      rows.push_back(i);
  return rows;
}

void DependencyPicker::filter_changed(Context<DependencyPicker>& cx) {
  filter_ = cx.app().read(filter_editor_).editor().text();
  // The highlight is a position among the visible rows, not a candidate index, so it would point
  // at another task after the filter changes; it goes back to the first row.
  highlighted_ = visible_rows().empty() ? std::nullopt : std::optional<std::size_t>(0);
  cx.notify();
}

// Flips the tick first, then saves the whole set rather than the one change. A failed save flips
// it back and shows the error until a later save succeeds.
void DependencyPicker::toggle(const Uuid& id, Context<DependencyPicker>& cx) {
  const bool was_selected = selected_.erase(id) > 0;
  if (!was_selected) selected_.insert(id);
  std::vector<Uuid> ids(selected_.begin(), selected_.end());
  picker_log()->info("dependency_picker: committing {} dependencies for target {}", ids.size(),
                     target_id_.to_string());
  // Without a save function the default result counts as success, and the tick is kept in the
  // picker only.
  auto saved = save_ ? save_(target_id_, std::move(ids), cx.app()) : base::Result<void>{};
  if (saved) {
    picker_log()->info("dependency_picker: set_dependencies OK for {}", target_id_.to_string());
    error_.reset();
  } else {
    picker_log()->warn("Failed to save dependencies for {}: {}", target_id_.to_string(),
                       saved.error());
    // The list on screen must say what is stored: the tick goes back.
    if (was_selected)
      selected_.insert(id);
    else
      selected_.erase(id);
    error_ = fmt::format("Failed to save dependencies: {}", saved.error());
  }
  cx.notify();
}

// Only the sign of `delta` counts: the highlight moves one row and stops at both ends. With three
// rows, moving down from 2 stays at 2, and moving up from 0 stays at 0, which also keeps the
// unsigned position from wrapping.
void DependencyPicker::move_highlight(int delta, Context<DependencyPicker>& cx) {
  const auto count = visible_rows().size();
  if (count == 0)
    highlighted_.reset();
  else if (!highlighted_)
    highlighted_ = 0;
  else if (delta < 0)
    highlighted_ = *highlighted_ == 0 ? 0 : *highlighted_ - 1;
  else
    highlighted_ = std::min(*highlighted_ + 1, count - 1);
  cx.notify();
}

void DependencyPicker::toggle_highlighted(Context<DependencyPicker>& cx) {
  const auto rows = visible_rows();
  // Two steps of lookup: the highlight selects a visible row, and that row holds the candidate
  // index. With rows 0 and 2, highlight 1 toggles candidate 2.
  if (highlighted_ && *highlighted_ < rows.size()) toggle(candidates_[rows[*highlighted_]].id, cx);
}

Element DependencyPicker::render(Window& window, Context<DependencyPicker>& cx) {
  const auto& colors = kit::theme(cx.app()).colors;
  const kit::Size size = window.viewport_size();
  const auto rows = visible_rows();

  Element list = kit::div().id("dependency-picker-list").flex_col().flex_1().overflow_y_scroll();
  // An empty list has two messages, one for no candidates at all and one for a filter that matches
  // nothing.
  if (rows.empty()) {
    list.child(
        kit::text(filter_.empty() ? "没有可选的任务" : "无匹配任务").text_color(colors.text_muted));
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const DependencyCandidate& c = candidates_[rows[r]];
    const bool ticked = selected_.count(c.id) > 0;
    const StatusLook look = status_look(c.status, colors);
    // Depth 2 gives 2 * 14 + 8 = 36 pixels. Under a filter all rows sit at 8, because the parents
    // that would explain the indent may be filtered out.
    const float indent = filter_.empty() ? static_cast<float>(c.depth) * 14 + 8 : 8;
    Element row =
        kit::div()
            .id("dep-item-" + c.id.to_string())
            .flex_row()
            .items_center()
            .gap(kit::px(6))
            .pl(kit::px(indent))
            .child(kit::text(ticked ? "☑" : "☐")
                       .text_color(ticked ? colors.success : colors.text_disabled))
            .child(kit::text(std::string(look.mark)).text_color(look.color))
            .child(kit::text(c.label).overflow_hidden());
    // An empty highlight compares unequal to every row, so no row is marked.
    if (highlighted_ == r) row.bg(colors.element_selected);
    // The handler keeps the id by value and not the row number, which would mean another task once
    // the filter changes.
    row.on_click(cx.listener<kit::ClickEvent>(
        [id = c.id](DependencyPicker& self, const kit::ClickEvent&, Window&,
                    Context<DependencyPicker>& cx) { self.toggle(id, cx); }));
    list.child(row);
  }

  // The size is capped but shrinks with the window: a viewport 1000 wide gives a panel of 560, one
  // 500 wide gives 468.
  Element panel = kit::div()
                      .id("dependency-picker")
                      .key_context("DependencyPicker")
                      .flex_col()
                      .gap(kit::px(8))
                      .p(kit::px(12))
                      .w(kit::px(std::min(560.f, size.width - 32)))
                      .h(kit::px(std::min(460.f, size.height - 48)))
                      .bg(colors.elevated_surface_background)
                      .border(1, colors.border)
                      .rounded(8)
                      .child(kit::view(filter_editor_))
                      .child(list);
  if (error_)
    panel.child(kit::div()
                    .id("dependency-picker-error")
                    .child(kit::text(*error_).text_color(colors.error)));
  // The count covers the whole selection, including ticked tasks that the filter hides or that
  // have no row.
  panel.child(kit::div()
                  .flex_row()
                  .justify_between()
                  .child(kit::text("Space 勾选 · ↑↓ 移动 · 改动即时保存 · Enter/Esc 关闭")
                             .text_color(colors.text_muted))
                  .child(kit::text(fmt::format("{} 个依赖", selected_.size()))));
  // One generic handler serves four action types; `if constexpr` picks the branch for the type at
  // compile time.
  cx.on_actions<SelectPrevious, SelectNext, ToggleHighlighted, Close>(
      panel, [](DependencyPicker& self, const auto& action, Window&, Context<DependencyPicker>& cx) {
        using A = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<A, SelectPrevious>) self.move_highlight(-1, cx);
        if constexpr (std::is_same_v<A, SelectNext>) self.move_highlight(+1, cx);
        if constexpr (std::is_same_v<A, ToggleHighlighted>) self.toggle_highlighted(cx);
        if constexpr (std::is_same_v<A, Close>) cx.emit(kit::DismissEvent{});
      });
  // A press outside the panel, such as on the backdrop, dismisses the picker just as the close
  // action does.
  panel.on_mouse_down_out(cx.listener<kit::MouseDownEvent>(
      [](DependencyPicker&, const kit::MouseDownEvent&, Window&, Context<DependencyPicker>& cx) {
        cx.emit(kit::DismissEvent{});
      }));
  return kit::div()
      .id("dependency-picker-backdrop")
      .w(kit::px(size.width))
      .h(kit::px(size.height))
      .flex_col()
      .items_center()
      .justify_center()
      .bg(kit::Hsla{0, 0, 0, 0.35f})
      .child(panel);
}

}  // namespace ulvane::ui::dependency_picker
