#include "src/ui/tasks/task_overview.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace ulvane::ui::tasks {

namespace {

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
  return priority ? static_cast<int>(*priority) : 4;
}

}  // namespace

void init_task_overview_key_bindings(kit::App& app) {
  app.actions().add<ConfirmTaskSelection>();
  app.bind_keys(
      {{"enter", ConfirmTaskSelection{}, "TaskOverviewPopover > Editor && mode == single_line"}});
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
  return app.new_entity<TaskOverviewPopover>([&](kit::Context<TaskOverviewPopover>&) {
    return TaskOverviewPopover(std::move(items), std::move(open_cell));
  });
}

std::vector<TaskSection> TaskOverviewPopover::filtered_sections() const {
  std::string needle = lower(filter_);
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
    std::stable_sort(group.items.begin(), group.items.end(),
                     [](const TaskItem* a, const TaskItem* b) {
                       return priority_rank(a->priority) < priority_rank(b->priority);
                     });
    sections.push_back(std::move(group));
  }
  return sections;
}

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
  selected_ = visible_task_ids().empty() ? std::nullopt : std::optional<std::size_t>(0);
  cx.notify();
}

bool TaskOverviewPopover::on_key_down(std::string_view key, kit::Context<TaskOverviewPopover>& cx) {
  if (key == "escape") {
    dismiss(cx);
    return true;
  }
  if (key != "up" && key != "down") return false;
  auto count = visible_task_ids().size();
  if (count == 0) {
    selected_.reset();
  } else if (!selected_) {
    selected_ = 0;
  } else if (key == "up") {
    selected_ = *selected_ > 0 ? *selected_ - 1 : 0;
  } else {
    selected_ = std::min(*selected_ + 1, count - 1);
  }
  cx.notify();
  return true;
}

void TaskOverviewPopover::on_confirm_task_selection(kit::Context<TaskOverviewPopover>& cx) {
  auto ids = visible_task_ids();
  if (selected_ && *selected_ < ids.size()) open_task(ids[*selected_], cx);
}

void TaskOverviewPopover::open_task(const Uuid& cell_id, kit::Context<TaskOverviewPopover>& cx) {
  if (open_cell_) open_cell_(cell_id, cx.app());
  dismiss(cx);
}

void TaskOverviewPopover::dismiss(kit::Context<TaskOverviewPopover>& cx) {
  cx.emit(kit::DismissEvent{});
}

std::string TaskOverviewPopover::empty_text() const {
  if (!filtered_sections().empty()) return "";
  return filter_.empty() ? "No tasks found" : "No matching tasks";
}

}  // namespace ulvane::ui::tasks
