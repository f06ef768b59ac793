/*
 * Draws a filterable popover of tasks and lets the user open one by keyboard or mouse.
 * filtered_sections derives the visible groups from items_ and the filter text; rendering, key
 * handling and confirming each run it anew, so they agree on the order. The selection is a row
 * index into that flattened order, reset with each change of the filter. Focus sits in the filter
 * field, whose key bindings raise actions that the root element handles. Opening a cell and
 * cancelling both end in a DismissEvent.
 */
#include "src/ui/tasks/task_overview.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "kit/element.hpp"
#include "kit/menu.hpp"
#include "kit/theme.hpp"

namespace ulvane::ui::tasks {

namespace {

// Uses the root locale so that the result doesn't depend on the user's language; under Turkish
// rules "I" would not become "i".
std::string lower(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::optional<TaskSectionKind> section_of(TaskStatus status) {
  switch (status) {
    case TaskStatus::InProgress:
      return TaskSectionKind::InProgress;
    case TaskStatus::Delay:
      return TaskSectionKind::Delay;
    case TaskStatus::Todo:
      return TaskSectionKind::Todo;
    case TaskStatus::Done:
      return TaskSectionKind::Done;
    case TaskStatus::Cancelled:
      return TaskSectionKind::Cancelled;
    case TaskStatus::Hidden:
      return std::nullopt;
  }
  return std::nullopt;
}

// Urgent first, tasks without priority last.
int priority_rank(const std::optional<TaskPriority>& priority) {
  // The enumerator's value is the rank, so renumbering the enum reorders the rows. render_item
  // shows 0 to 3 as P0 to P3; 4 comes after them.
  return priority ? static_cast<int>(*priority) : 4;
}

}  // namespace

void init_task_overview_key_bindings(kit::App& app) {
  // Matches a single-line editor inside the element that render gives the key context
  // TaskOverviewPopover; if the two names differ, the keys stop reaching the popover.
  constexpr std::string_view kField = "TaskOverviewPopover > Editor && mode == single_line";
  app.actions().add<ConfirmTaskSelection>();
  app.actions().add<SelectPreviousTask>();
  app.actions().add<SelectNextTask>();
  app.bind_keys({{"enter", ConfirmTaskSelection{}, kField}});
  app.bind_keys({
      {"up", SelectPreviousTask{}, kField},
      {"down", SelectNextTask{}, kField},
      {"escape", kit::menu::Cancel{}, kField},
  });
}

std::string TaskSection::header() const {
  static constexpr std::array<std::string_view, 5> icons = {"▶", "⏸", "○", "✓", "✗"};
  static constexpr std::array<std::string_view, 5> labels = {"WIP", "DELAY", "TODO", "DONE",
                                                             "CANCELLED"};
  auto k = static_cast<std::size_t>(kind);
  return fmt::format("{} {} ({})", icons[k], labels[k], items.size());
}

kit::Entity<TaskOverviewPopover> TaskOverviewPopover::create(std::vector<TaskItem> items,
                                                             OpenCell open_cell, kit::App& app) {
  using kit::editor::EditorView;
  return app.new_entity<TaskOverviewPopover>([&](kit::Context<TaskOverviewPopover>& cx) {
    auto field = cx.app().new_entity<EditorView>([](kit::Context<EditorView>& ecx) {
      return EditorView(ecx, kit::editor::EditorMode::SingleLine);
    });
    cx.app().update(field, [](EditorView& view, kit::Context<EditorView>&) {
      view.editor().set_placeholder("Filter tasks…");
    });
    TaskOverviewPopover popover(std::move(items), std::move(open_cell), field);
    // The handler gets the popover as `self` instead of capturing the local one, which is about to
    // be returned by value.
    popover.filter_edits_ = cx.subscribe<kit::editor::EditedEvent>(
        field, [](TaskOverviewPopover& self, const kit::Entity<EditorView>& f,
                  const kit::editor::EditedEvent&, kit::Context<TaskOverviewPopover>& cx) {
          std::string text = cx.app().read(f).editor().text();
          // Edit events that leave the text unchanged are dropped; on_filter_edited would
          // otherwise move the selection back to the first row.
          if (text != self.filter_) self.on_filter_edited(std::move(text), cx);
        });
    return popover;
  });
}

// Focusing the popover means focusing its filter field, so typing filters at once and the key
// bindings above match.
const kit::FocusHandle& TaskOverviewPopover::focus_handle(kit::App& app) const {
  return app.read(filter_editor_).focus_handle();
}

// Sections hold pointers into items_ and are valid only while that vector is unchanged, so they
// are rebuilt when needed and not stored. The filter is a case-insensitive substring match on the
// item's text, which is already cut to 60 characters: words beyond the cut, and blocker labels,
// don't match.
std::vector<TaskSection> TaskOverviewPopover::filtered_sections() const {
  std::string needle = lower(filter_);
  // The order here is both the display order and the index that section_of's result selects below,
  // so it must follow the enumerators' values.
  std::array<TaskSection, 5> groups = {{{TaskSectionKind::InProgress, {}},
                                        {TaskSectionKind::Delay, {}},
                                        {TaskSectionKind::Todo, {}},
                                        {TaskSectionKind::Done, {}},
                                        {TaskSectionKind::Cancelled, {}}}};
  for (const auto& item : items_) {
    auto kind = section_of(item.status);
    if (!kind) continue;
    if (!needle.empty() && lower(item.text).find(needle) == std::string::npos) continue;
    groups[static_cast<std::size_t>(*kind)].items.push_back(&item);
  }
  std::vector<TaskSection> sections;
  for (auto& group : groups) {
    if (group.items.empty()) continue;
    // Stable, so tasks of equal priority keep the order of items_: A without priority, B at rank
    // 1, C at rank 0 and D at rank 1 become C, B, D, A.
    std::stable_sort(group.items.begin(), group.items.end(),
                     [](const TaskItem* a, const TaskItem* b) {
                       return priority_rank(a->priority) < priority_rank(b->priority);
                     });
    sections.push_back(std::move(group));
  }
  return sections;
}

// Flattens the sections in drawing order; selected_ indexes this list and render counts its rows
// the same way.
std::vector<Uuid> TaskOverviewPopover::visible_task_ids() const {
  std::vector<Uuid> ids;
  for (const auto& section : filtered_sections()) {
    for (const auto* item : section.items) ids.push_back(item->cell_id);
  }
  return ids;
}

void TaskOverviewPopover::on_filter_edited(std::string text,
                                           kit::Context<TaskOverviewPopover>& cx) {
  filter_ = std::move(text);
  // An index from the old filter could point at another task or past the end, so the first match
  // is selected anew, or nothing when there is none.
  selected_ = visible_task_ids().empty() ? std::nullopt : std::optional<std::size_t>(0);
  cx.notify();
}

// Only the sign of delta counts, and the selection moves one row without wrapping. With 3 rows,
// down from 2 stays at min(3, 2) = 2 and up from 0 stays at 0; with nothing selected, either key
// picks row 0.
void TaskOverviewPopover::move_selection(int delta, kit::Context<TaskOverviewPopover>& cx) {
  auto count = visible_task_ids().size();
  if (count == 0) {
    selected_.reset();
  } else if (!selected_) {
    selected_ = 0;
  } else if (delta < 0) {
    selected_ = *selected_ > 0 ? *selected_ - 1 : 0;
  } else {
    selected_ = std::min(*selected_ + 1, count - 1);
  }
  cx.notify();
}

void TaskOverviewPopover::on_confirm_task_selection(kit::Context<TaskOverviewPopover>& cx) {
  auto ids = visible_task_ids();
  // The bound check covers an empty list; without a valid selection Enter does nothing and the
  // popover stays open.
  if (selected_ && *selected_ < ids.size()) open_task(ids[*selected_], cx);
}

// Opening comes before dismissing, and the popover is dismissed even when no callback was given.
void TaskOverviewPopover::open_task(const Uuid& cell_id, kit::Context<TaskOverviewPopover>& cx) {
  if (open_cell_) open_cell_(cell_id, cx.app());
  dismiss(cx);
}

void TaskOverviewPopover::dismiss(kit::Context<TaskOverviewPopover>& cx) {
  cx.emit(kit::DismissEvent{});
}

// Empty while there are rows. Otherwise the filter text tells the two cases apart: no tasks at
// all, or none that match.
std::string TaskOverviewPopover::empty_text() const {
  if (!filtered_sections().empty()) return "";
  return filter_.empty() ? "No tasks found" : "No matching tasks";
}

namespace {

struct StatusLook {
  std::string_view icon;
  kit::Hsla icon_color;
  kit::Hsla text_color;
};

StatusLook status_look(std::optional<TaskStatus> status, const kit::ThemeColors& c) {
  if (!status) return {"·", c.text_disabled, c.text};
  switch (*status) {
    case TaskStatus::Todo:
      return {"○", c.info, c.text};
    case TaskStatus::InProgress:
      return {"▶", c.warning, c.text};
    case TaskStatus::Done:
      return {"✓", c.success, c.text_muted};
    case TaskStatus::Delay:
      return {"⏸", c.modified, c.text};
    case TaskStatus::Cancelled:
      return {"✗", c.error, c.text_muted};
    case TaskStatus::Hidden:
      break;
  }
  return {"·", c.text_disabled, c.text};
}

kit::Hsla section_color(TaskSectionKind kind, const kit::ThemeColors& c) {
  switch (kind) {
    case TaskSectionKind::InProgress:
      return c.warning;
    case TaskSectionKind::Delay:
      return c.modified;
    case TaskSectionKind::Todo:
      return c.text;
    case TaskSectionKind::Done:
      return c.success;
    case TaskSectionKind::Cancelled:
      return c.error;
  }
  return c.text;
}

std::string_view indentation(std::string_view text) {
  return text.substr(0, std::min(text.find_first_not_of(' '), text.size()));
}

}  // namespace

kit::Element TaskOverviewPopover::render_item(const TaskItem& item, bool selected,
                                              kit::Context<TaskOverviewPopover>& cx) const {
  const auto& c = kit::theme(cx.app()).colors;
  const StatusLook look = status_look(item.status, c);
  kit::Element row = kit::div()
                         .id("task-item-" + item.cell_id.to_string())
                         .w_full()
                         .flex_row()
                         .items_center()
                         .gap(kit::px(4))
                         .py(kit::px(2))
                         .px(kit::px(8))
                         .rounded(4)
                         .cursor(kit::CursorStyle::PointingHand)
                         .hover(kit::StyleRefinement::bg(c.ghost_element_hover));
  if (selected) row.bg(c.ghost_element_selected);
  row.child(kit::div()
                .w(kit::px(14))
                .flex_row()
                .justify_center()
                .child(kit::text(std::string(look.icon)).text_size(12).text_color(look.icon_color)));
  if (item.priority) {
    static constexpr std::array<std::string_view, 4> names = {"P0", "P1", "P2", "P3"};
    const std::array<kit::Hsla, 4> colors = {c.error, c.warning, c.info, c.text_muted};
    const auto p = static_cast<std::size_t>(*item.priority);
    // Guards both arrays against a priority value outside 0 to 3; such a row shows no badge.
    if (p < names.size())
      row.child(kit::text(std::string(names[p])).text_size(10).text_color(colors[p]));
  }
  row.child(kit::text(item.text).text_size(14).text_color(look.text_color));
  // Copies the id, since the handler outlives this call and `item` is only a reference.
  row.on_click(cx.listener<kit::ClickEvent>(
      [id = item.cell_id](TaskOverviewPopover& self, const kit::ClickEvent&, kit::Window&,
                          kit::Context<TaskOverviewPopover>& cx) { self.open_task(id, cx); }));
  return row;
}

kit::Element TaskOverviewPopover::render(kit::Window&, kit::Context<TaskOverviewPopover>& cx) {
  const kit::Theme& theme = kit::theme(cx.app());
  const auto& c = theme.colors;
  constexpr float kMaxHeight = 450, kFieldHeight = 36;

  // The list may take 450 - 36 - 2 = 412 pixels and scrolls beyond that, which keeps the filter
  // field visible below it.
  kit::Element list = kit::div()
                          .id("task-overview-list")
                          .w_full()
                          .flex_col()
                          .overflow_y_scroll()
                          .max_h(kit::px(kMaxHeight - kFieldHeight - 2))
                          .py(kit::px(2));
  const auto sections = filtered_sections();
  if (sections.empty()) {
    list.child(kit::div()
                   .w_full()
                   .flex_row()
                   .justify_center()
                   .py(kit::px(16))
                   .child(kit::text(empty_text()).text_size(14).text_color(c.text_muted)));
  }
  std::size_t position = 0;
  for (const auto& section : sections) {
    list.child(kit::div()
                   .pt(kit::px(6))
                   .pr(kit::px(8))
                   .pb(kit::px(2))
                   .pl(kit::px(8))
                   .child(kit::text(section.header())
                              .text_size(theme.label_small)
                              .text_color(section_color(section.kind, c))));
    for (const TaskItem* item : section.items) {
      // An empty selected_ equals no position, so no row is highlighted.
      list.child(render_item(*item, selected_ == position, cx));
      ++position;
      // Blocker lines repeat their task's leading spaces and add two: a task indented by 2 gets
      // blockers indented by 4.
      const std::string indent(indentation(item->text));
      for (const auto& blocker : item->blockers) {
        const StatusLook look = status_look(blocker.status, c);
        kit::Element line =
            kit::div()
                .id(fmt::format("blocker-{}-{}", item->cell_id.to_string(),
                                blocker.cell_id.to_string()))
                .w_full()
                .flex_row()
                .items_center()
                .gap(kit::px(4))
                .py(kit::px(1))
                .px(kit::px(8))
                .rounded(4)
                .cursor(kit::CursorStyle::PointingHand)
                .hover(kit::StyleRefinement::bg(c.ghost_element_hover))
                .child(kit::div().w(kit::px(14)).flex_row().justify_center().child(
                    kit::text(std::string(look.icon)).text_size(10).text_color(look.icon_color)))
                .child(kit::text(fmt::format("{}  {}", indent, blocker.text))
                           .text_size(12)
                           .text_color(blocker.is_resolved ? c.text_muted : c.text));
        // A click opens the blocking cell, not the task above it. Blockers take no position, so
        // the arrow keys skip them.
        line.on_click(cx.listener<kit::ClickEvent>(
            [id = blocker.cell_id](TaskOverviewPopover& self, const kit::ClickEvent&, kit::Window&,
                                   kit::Context<TaskOverviewPopover>& cx) {
              self.open_task(id, cx);
            }));
        list.child(std::move(line));
      }
    }
  }

  kit::Element field = kit::div()
                           .id("task-overview-filter")
                           .w_full()
                           .h(kit::px(kFieldHeight))
                           .flex_row()
                           .items_center()
                           .px(kit::px(10))
                           .text_size(14)
                           .line_height(1.2f)
                           .text_color(c.text)
                           .child(kit::div().w_full().child(kit::view(filter_editor_)));

  kit::Element root = kit::div()
                          .id("task-overview")
                          .key_context("TaskOverviewPopover")
                          .w_full()
                          .max_h(kit::px(kMaxHeight))
                          .flex_col()
                          .bg(c.elevated_surface_background)
                          .border(1, c.border)
                          .rounded(6)
                          .shadow()
                          .overflow_hidden()
                          .child(std::move(list))
                          .child(kit::div().w_full().h(kit::px(1)).bg(c.border_variant))
                          .child(std::move(field));
  // The bindings fire while the field inside this element has focus, so the root takes the actions
  // for the whole popover.
  root.on_action(cx.listener<SelectPreviousTask>(
      [](TaskOverviewPopover& self, const SelectPreviousTask&, kit::Window&,
         kit::Context<TaskOverviewPopover>& cx) { self.move_selection(-1, cx); }));
  root.on_action(cx.listener<SelectNextTask>(
      [](TaskOverviewPopover& self, const SelectNextTask&, kit::Window&,
         kit::Context<TaskOverviewPopover>& cx) { self.move_selection(+1, cx); }));
  root.on_action(cx.listener<ConfirmTaskSelection>(
      [](TaskOverviewPopover& self, const ConfirmTaskSelection&, kit::Window&,
         kit::Context<TaskOverviewPopover>& cx) { self.on_confirm_task_selection(cx); }));
  root.on_action(cx.listener<kit::menu::Cancel>(
      [](TaskOverviewPopover& self, const kit::menu::Cancel&, kit::Window&,
         kit::Context<TaskOverviewPopover>& cx) { self.dismiss(cx); }));
  // A press outside closes the popover the same way Escape does, without opening a cell.
  root.on_mouse_down_out(cx.listener<kit::MouseDownEvent>(
      [](TaskOverviewPopover& self, const kit::MouseDownEvent&, kit::Window&,
         kit::Context<TaskOverviewPopover>& cx) { self.dismiss(cx); }));
  return root;
}

}  // namespace ulvane::ui::tasks
