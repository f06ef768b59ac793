// The row parts: task bar and task menus, the root breadcrumb, and image cells, whose pictures
// are read from the blob table once per editor and decoded off the main thread.

#include "src/ui/cells_editor/row_parts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "kit/image.hpp"
#include "kit/theme.hpp"
#include "src/backend/clipboard/clipboard_watcher.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/breadcrumb/cell_breadcrumb.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/log.hpp"
#include "src/ui/cells_editor/task_actions.hpp"
#include "src/ui/fullscreen_image_window/image_format.hpp"
#include "src/ui/toasts/toasts.hpp"

namespace ulvane::ui::cells_editor {

using api::TaskPriority;
using api::TaskStatus;
using kit::Context;
using kit::Element;
using kit::Window;

namespace {

// How one status looks in the task bar. `word` and `icon` go on the status button in `tint`, while
// the checkbox has its own icon and colour because the two can differ: a cancelled task has a
// crossed button icon beside a muted, pending checkbox. The pointers refer to string literals, so
// nothing here owns or frees them.
struct StatusBadge {
  const char* word;
  kit::Hsla tint;
  const char* icon;
  const char* checkbox_icon;
  kit::Hsla checkbox_color;
  const char* closing_word;  // null: none
};

StatusBadge badge_of(TaskStatus status, const kit::ThemeColors& c) {
  switch (status) {
    case TaskStatus::InProgress:
      return {"WIP", c.warning, "icons/todo_progress.svg", "icons/todo_progress.svg", c.warning,
              nullptr};
    case TaskStatus::Done:
      return {"DONE", c.success, "icons/todo_complete.svg", "icons/todo_complete.svg", c.success,
              "Completed"};
    case TaskStatus::Delay:
      return {"DELAY", c.warning, "icons/todo_pending.svg", "icons/todo_pending.svg",
              c.text_muted, nullptr};
    // The checkbox stays on the pending icon because a click on it still leads to done:
    // checkbox_next_status turns Cancelled into Done.
    case TaskStatus::Cancelled:
      return {"CANCELLED", c.error, "icons/x_circle.svg", "icons/todo_pending.svg", c.text_muted,
              "Cancelled"};
    case TaskStatus::Todo:
    case TaskStatus::Hidden:
      break;
  }
  return {"TODO", c.accent, "icons/todo_pending.svg", "icons/todo_pending.svg", c.text_muted,
          nullptr};
}

// The text of the priority button. Its `tint` goes straight to small_button, where none means an
// outlined button and a colour means a filled one.
struct PriorityLabel {
  const char* label;
  std::optional<kit::Hsla> tint;  // none: plain
};

PriorityLabel priority_label(std::optional<TaskPriority> priority, const kit::ThemeColors& c) {
  // A single space and not a missing button: the priority menu hangs on this button, so a task
  // without a priority still needs it to be given one.
  if (!priority) return {" ", std::nullopt};
  switch (*priority) {
    case TaskPriority::Urgent:
      return {"P0", c.error};
    case TaskPriority::High:
      return {"P1", c.warning};
    case TaskPriority::Medium:
      return {"P2", c.accent};
    // Low leaves the switch for the return below, which also answers for a value outside the enum.
    case TaskPriority::Low:
      break;
  }
  return {"P3", c.accent};
}

// The kit's small button: a tinted one takes the colour for its text over a faint wash of it.
Element small_button(std::string id, std::optional<kit::Hsla> tint, const kit::ThemeColors& c) {
  Element button = kit::div()
                       .id(std::move(id))
                       .flex_row()
                       .items_center()
                       .gap(kit::px(4))
                       .px(kit::px(6))
                       .py(kit::px(1))
                       .rounded(4)
                       .text_size(12)
                       .cursor(kit::CursorStyle::PointingHand);
  // The wash is a copy with its alpha set to 0.15, so the text keeps the full strength of the
  // tint. The other branch draws a border in place of a background, which keeps an untinted button
  // visible even when its label is blank.
  if (tint) {
    kit::Hsla wash = *tint;
    wash.a = 0.15f;
    button.bg(wash).text_color(*tint);
  } else {
    button.border(1, c.border).text_color(c.text);
  }
  return button;
}

// Joins a menu-filling function to one cell. Both are captured by value, so the builder does not
// depend on the locals of the render that made it, and the menu is put together when the builder
// is called and not with the row.
kit::PopoverMenuHandle::Builder menu_builder(void (*fill)(kit::ContextMenu&, const Uuid&),
                                             Uuid id) {
  return [fill, id](Window&, kit::App& app) -> std::optional<kit::ManagedView> {
    auto menu = kit::ContextMenu::build(app, [&](kit::ContextMenu& m) { fill(m, id); });
    return kit::ManagedView::of(menu, app);
  };
}

}  // namespace

// Fills the look in steps and returns early with what it has. A missing cell or a failed try_lock
// yields the defaults: Content, Plain, unmarked and no text. Trying the lock instead of waiting
// for it keeps a writer on another thread from stalling the drawing of rows.
RowCellLook look_of_cell(backend::CellManager& cells, const Uuid& id) {
  RowCellLook look;
  auto node = cells.get_cell(id);
  if (!node) return look;
  auto reading = (*node)->try_lock();
  if (!reading) return look;
  const backend::Cell& cell = **reading;
  // Text and mark are asked of the cell itself; only `shown` further down looks at a target.
  look.text = cell.content();
  look.marked = cell.is_marked();
  // A query settles both kind and shown, so it returns before any target is looked up.
  if (cell.is_query()) {
    look.kind = RowCellLook::Kind::Query;
    look.shown = RowCellLook::Shown::Query;
    return look;
  }
  if (cell.is_ref()) look.kind = RowCellLook::Kind::Reference;
  if (cell.is_embed()) look.kind = RowCellLook::Kind::Embed;
  // The guard stays in a local of the function because content_cell and content point into the
  // data it protects.
  backend::CellHandle target = cell.target();
  std::optional<backend::CellSlot::ReadGuard> target_read =
      target ? target->try_lock() : std::nullopt;
  // Three cases: no target reads the cell itself, a readable target is read in its place, and a
  // target being written gives null. Null leaves `shown` at Plain for this frame instead of
  // falling back to the content of the reference.
  const backend::Cell* content_cell = target ? (target_read ? &**target_read : nullptr) : &cell;
  const auto* content =
      content_cell ? std::get_if<backend::Cell::ContentData>(&content_cell->data) : nullptr;
  if (content && content->content_type == api::ContentType::Markdown)
    look.shown = RowCellLook::Shown::Markdown;
  if (content && content->content_type == api::ContentType::Image)
    look.shown = RowCellLook::Shown::Image;
  return look;
}

// Mixes the path with the cell id, so one cell reached by two paths gets different hashes and thus
// different numbers. The value depends only on its arguments and stays the same from frame to
// frame, as the element ids and the keys of task_menus_ need.
std::uint64_t row_element_number(const PathIdentifier& path, const Uuid& cell_id) {
  // The text hash of the copy history: SipHash-1-3, zero keys, the bytes and then 0xFF.
  const std::uint64_t hash = backend::clipboard::generate_content_hash(
      backend::clipboard::TextContent{path.to_debug_string(), 0});
  // Folds the last eight bytes of the id into one number, first byte highest. If bytes 8 to 13 are
  // zero and the last two are 0x01 and 0x02, tail ends as 0x0102, or 258.
  std::uint64_t tail = 0;
  for (std::size_t i = 8; i < 16; ++i) tail = tail << 8 | cell_id.bytes()[i];
  return hash ^ tail;
}

TaskStatus checkbox_next_status(TaskStatus status) {
  return status == TaskStatus::Done ? TaskStatus::Todo : TaskStatus::Done;
}

// Picking an entry sends an action that carries the cell id; the menu itself writes nothing to the
// cell. Hidden is not offered, since a task with that status draws no bar.
void build_task_status_menu(kit::ContextMenu& menu, const Uuid& cell_id) {
  // The order of the table is the order in the menu. The labels repeat the words of badge_of, so a
  // renamed status has to change in both places.
  static constexpr std::array<std::pair<const char*, TaskStatus>, 5> kEntries{{
      {"TODO", TaskStatus::Todo},
      {"WIP", TaskStatus::InProgress},
      {"DONE", TaskStatus::Done},
      {"DELAY", TaskStatus::Delay},
      {"CANCELLED", TaskStatus::Cancelled},
  }};
  for (const auto& [label, status] : kEntries) menu.entry(label, SetTaskStatus(cell_id, status));
  menu.separator();
  menu.entry("Clear Status", ClearTaskStatus(cell_id));
}

// Works like the status menu. The codes P0 to P3 must agree with priority_label, which shows only
// the code on the button.
void build_task_priority_menu(kit::ContextMenu& menu, const Uuid& cell_id) {
  static constexpr std::array<std::pair<const char*, TaskPriority>, 4> kEntries{{
      {"P0 (Urgent)", TaskPriority::Urgent},
      {"P1 (High)", TaskPriority::High},
      {"P2 (Medium)", TaskPriority::Medium},
      {"P3 (Low)", TaskPriority::Low},
  }};
  for (const auto& [label, priority] : kEntries)
    menu.entry(label, SetTaskPriority(cell_id, priority));
  menu.separator();
  menu.entry("Clear Priority", ClearTaskPriority(cell_id));
}

// The box is 200 by 120 pixels, the same as the smallest frame in render_image_cell. The caption
// prints the cell's text as it stands, so it also works for text that is not a valid id.
Element render_image_placeholder(std::string_view content_text, std::string_view message) {
  return kit::div()
      .flex_col()
      .gap(kit::rems(0.5f))
      .child(kit::text(fmt::format("🖼️ ID: {}", content_text))
                 .text_size(10)
                 .text_color(kit::hsla_deg(0, 0, 53.33f, 1)))
      .child(kit::div()
                 .w(kit::px(200))
                 .h(kit::px(120))
                 .bg(kit::hsla_deg(0, 100, 98.04f, 1))
                 .border(1, kit::hsla_deg(0, 100, 80, 1))
                 .rounded(4)
                 .flex_col()
                 .items_center()
                 .justify_center()
                 .gap(kit::rems(0.5f))
                 .child(kit::text("❌").text_size(24))
                 .child(kit::text(std::string(message))
                            .text_size(11)
                            .text_color(kit::hsla_deg(0, 0, 40, 1))));
}

// Gives no bar when the cell is missing, locked by a writer, not a task or hidden. Otherwise it
// lays out, from left to right, the checkbox, the status button, the priority button, the closing
// word and the blocked icon, with the last two only where they apply.
std::optional<Element> CellRows::render_status_bar_if_needed(const Uuid& id,
                                                             const PathIdentifier& path,
                                                             float left_padding,
                                                             kit::App& app) const {
  auto& cells = backend::global_cell_manager(app);
  std::optional<TaskStatus> status;
  std::optional<TaskPriority> priority;
  // Both values are read under one lock, so they belong together. The guard ends with this block
  // and is no longer held when blocked_by_count asks the manager or while the elements are built.
  if (auto node = cells.get_cell(id)) {
    auto reading = (*node)->try_lock();
    if (reading) {
      status = (*reading)->get_task_status();
      priority = (*reading)->get_task_priority();
    }
  }
  if (!status || *status == TaskStatus::Hidden) return std::nullopt;
  // Ends the ids of the bar and its controls, so all of them have to use this same number.
  const std::uint64_t number = row_element_number(path, id);
  const std::uint64_t blocked = cells.blocked_by_count(id);
  const auto& colors = kit::theme(app).colors;
  const StatusBadge badge = badge_of(*status, colors);

  Element bar = kit::div()
                    .id(fmt::format("task_bar-{}", number))
                    .flex_row()
                    .items_center()
                    .gap(kit::rems(0.375f))
                    .py(kit::rems(0.25f))
                    .pl(kit::px(left_padding))
                    .shrink_0();

  Element checkbox = kit::div()
                         .id(fmt::format("task_checkbox-{}", number))
                         .w(kit::px(18))
                         .h(kit::px(18))
                         .flex_row()
                         .items_center()
                         .justify_center()
                         .cursor(kit::CursorStyle::PointingHand)
                         .child(kit::svg(badge.checkbox_icon)
                                    .size(kit::rems(1))
                                    .text_color(badge.checkbox_color));
  kit::StyleRefinement hovered;
  hovered.opacity = 0.7f;
  checkbox.hover(hovered);
  // The next status is worked out now, from the status being drawn. A click therefore does what
  // the visible checkbox promised, even if the cell has changed since this render. The id is
  // copied because the handler outlives this call.
  checkbox.on_click([id, next = checkbox_next_status(*status)](const kit::ClickEvent&,
                                                                Window& window, kit::App&) {
    window.dispatch_action(SetTaskStatus(id, next));
  });
  bar.child(checkbox);

  // One string serves as the element id and as the key of the popover's handle in task_menus_. The
  // elements are rebuilt by each render while the handle lives in the member, so the name must not
  // change between frames.
  const std::string status_menu = fmt::format("task_status_menu-{}", number);
  Element status_button = small_button(fmt::format("task_status_button-{}", number), badge.tint,
                                       colors)
                              .child(kit::svg(badge.icon).size(kit::rems(0.75f)).text_color(badge.tint))
                              .child(kit::text(badge.word));
  bar.child(kit::popover_menu(status_menu, task_menus_[status_menu],
                              std::move(status_button), menu_builder(&build_task_status_menu, id)));

  const PriorityLabel label = priority_label(priority, colors);
  // Named apart from the status menu: with a shared key both buttons would use one handle.
  const std::string priority_menu = fmt::format("task_priority_menu-{}", number);
  Element priority_button =
      small_button(fmt::format("task_priority_button-{}", number), label.tint, colors)
          .child(kit::text(label.label));
  bar.child(kit::popover_menu(priority_menu, task_menus_[priority_menu],
                              std::move(priority_button),
                              menu_builder(&build_task_priority_menu, id)));

  // Only Done and Cancelled have a closing word. The wrapper is relative so that the absolute rule
  // below is placed against the word and not against the whole bar.
  if (badge.closing_word) {
    Element word = kit::div().relative().child(
        kit::text(badge.closing_word).text_size(11).text_color(colors.text_muted));
    // Struck through: a rule across the middle of the word.
    if (*status == TaskStatus::Cancelled)
      word.child(kit::div()
                     .absolute()
                     .left(kit::px(0))
                     .right(kit::px(0))
                     .top(kit::percent(50))
                     .h(kit::px(1))
                     .bg(colors.text_muted));
    bar.child(word);
  }
  // Shows only that something blocks the task; the count itself is not drawn.
  if (blocked > 0)
    bar.child(kit::svg("icons/list_checks.svg")
                  .id(fmt::format("task_blocked-{}", number))
                  .size(kit::rems(0.75f))
                  .text_color(colors.warning));
  return bar;
}

std::optional<Element> CellRows::render_breadcrumb_if_needed(const PathIdentifier& root_path,
                                                             kit::WeakEntity<CellsEditor> weak,
                                                             kit::App& app) {
  // A path of one cell is a root showing itself and has no ancestors to list; an empty path also
  // stops here, which makes back() below valid.
  if (root_path.path.size() <= 1) return std::nullopt;
  auto items = breadcrumb::render_clickable_breadcrumb(breadcrumb::breadcrumb_data_for(root_path, app),
                                                       30, std::move(weak), root_path);
  return render_crumb_line(fmt::format("root-breadcrumb-{}", root_path.path.back().to_string()),
                           std::move(items));
}

// The outer box carries the id and the padding, while the inner one holds the gap between the
// items.
Element render_crumb_line(std::string id, std::vector<Element> items) {
  return kit::div()
      .id(std::move(id))
      .flex_row()
      .items_center()
      .pt(kit::px(6))
      .pr(kit::px(8))
      .pb(kit::px(6))
      .child(kit::div().flex_row().items_center().gap(kit::rems(0.125f)).children(std::move(items)));
}

// Returns null when the blob cannot be read, does not exist or has an unsupported format; those
// cases leave no entry, so a later call reads again. Otherwise the entry is in one of three
// states: failed, holding an image, or still decoding with neither. The pointer leads into
// image_cache_, so use it at once and do not store it.
const CellRows::CachedImage* CellRows::get_cached_image(const Uuid& blob_id,
                                                        kit::WeakEntity<CellsEditor> weak,
                                                        kit::App& app) const {
  const std::string id = blob_id.to_string();
  // A hit may be an entry that failed or is still decoding. Returning it as it is keeps repeated
  // renders from reading the blob again or starting a second decode.
  if (auto found = image_cache_.find(blob_id); found != image_cache_.end()) {
    editor_log()->debug("✅ Image found in cache: {}", id);
    return &found->second;
  }
  editor_log()->debug("🔍 Loading image from database: {}", id);
  auto* blobs = app.try_global<backend::GlobalBlobManager>();
  // Starts out as a failure, so a missing store or manager takes the same path as a read error
  // below.
  base::Result<std::optional<std::pair<backend::Bytes, std::string>>> read =
      base::fail(base::ErrorKind::io, "no blob store");
  if (blobs && blobs->manager) read = blobs->manager->get_image(blob_id);
  if (!read) {
    editor_log()->error(
        "❌ [REASON: DATABASE_ERROR] Database error loading image {}: {}. This could be a "
        "connection issue or SQL error.",
        id, read.error());
    editor_log()->error("Failed to load image from database: {}", read.error());
    return nullptr;
  }
  // The outer result tells whether the read worked, the inner optional whether there was a row.
  // Both must be checked before the double dereference below.
  if (!*read) {
    editor_log()->error(
        "❌ [REASON: NOT_FOUND_IN_DB] No image found in database for blob_id: {}. This blob_id "
        "does not exist in the blob table.",
        id);
    editor_log()->debug("No image found for blob_id: {}", id);
    return nullptr;
  }
  auto& [bytes, mime_type] = **read;
  editor_log()->debug("📦 Loaded image data from database: blob_id={}, mime_type={}, size={} bytes",
                      id, mime_type, bytes.size());
  if (!fullscreen_image_window::image_format_for_mime(mime_type)) {
    editor_log()->error("❌ [REASON: UNSUPPORTED_FORMAT] Unsupported image format: {} for blob_id: {}",
                        mime_type, id);
    editor_log()->error("Unsupported image format: {}", mime_type);
    return nullptr;
  }
  // Stored blobs never change, so the outcome of the size check and of the decode is kept.
  CachedImage& entry = image_cache_[blob_id];
  std::string data(bytes.begin(), bytes.end());
  // Runs before the decode, so an image over the limit is never handed to the decoder. An image
  // exactly at the limit passes, and so does one whose dimensions cannot be told, which leaves the
  // verdict to the decoder.
  if (auto size = kit::image_dimensions(data); size && size->pixels() > kit::max_image_pixels) {
    editor_log()->warn("🚫 Image {} refused: {}x{} pixels (at most {})", id, size->width,
                       size->height, kit::max_image_pixels);
    // The failed entry is found in the cache next time, so the toast does not come back with each
    // render.
    toasts::show_warning_toast(fmt::format("Image too large to show ({}×{} pixels).", size->width,
                                           size->height),
                               app);
    entry.failed = true;
    return &entry;
  }
  // The entry is already in the cache at this point, so the callback can find it whenever it runs.
  // The callback holds the editor weakly, so a running decode does not keep a closed editor alive.
  auto task = kit::decode_image(
      app, std::move(data),
      [weak, blob_id](base::Result<kit::DecodedImageHandle> decoded, kit::App& app) {
        app.update_weak(weak, [&](CellsEditor& self, Context<CellsEditor>& cx) {
          auto& cache = self.rows().image_cache_;
          // Looks the entry up by id instead of capturing a reference to it, since the entry may
          // be gone by the time the decode ends.
          auto it = cache.find(blob_id);
          if (it == cache.end()) return;
          if (decoded) {
            it->second.image = std::move(*decoded);
            editor_log()->debug("✅ Image successfully loaded and cached: {}", blob_id.to_string());
          } else {
            it->second.failed = true;
            editor_log()->error("❌ Failed to decode image {}: {}", blob_id.to_string(),
                                decoded.error());
          }
          // Needed for both outcomes: the next render replaces the waiting mark with the picture
          // or with the placeholder.
          cx.notify();
        });
      });
  // The decode could not even be started. The entry is marked failed here so that it does not
  // count as decoding forever.
  if (!task) {
    editor_log()->error("❌ Failed to decode image {}: {}", id, task.error());
    entry.failed = true;
  } else {
    // The entry holds the task for as long as it is cached.
    entry.decoding = std::move(*task);
  }
  return &entry;
}

// The text of an image cell is the id of its blob. A text that is no id or a picture that failed
// gives the placeholder, and everything else gives a frame. `row` only makes the element ids
// distinct, so two rows can show one cached picture.
Element CellRows::render_image_cell(const std::string& content, std::uint64_t row,
                                    kit::WeakEntity<CellsEditor> weak, kit::App& app) const {
  auto blob_id = Uuid::parse(content);
  if (!blob_id) {
    editor_log()->error("❌ 无效的图片ID: {} -> {}", content, "not a UUID");
    return render_image_placeholder(content, "无效的图片ID");
  }
  const CachedImage* cached = get_cached_image(*blob_id, std::move(weak), app);
  // An entry still decoding is not a failure: it passes this test with a null image and gets the
  // waiting mark.
  if (!cached || cached->failed) {
    editor_log()->warn("❌ 图片加载失败: {}", blob_id->to_string());
    return render_image_placeholder(content, "图片加载失败");
  }
  Element frame = kit::div()
                      .id(fmt::format("image-frame-{}", row))
                      .min_w(kit::px(200))
                      .min_h(kit::px(120))
                      .max_w(kit::px(400))
                      .max_h(kit::px(300))
                      .p(kit::rems(0.5f))
                      .border(1, kit::hsla_deg(210, 15.38f, 89.80f, 1))
                      .rounded(4)
                      .flex_row()
                      .items_center()
                      .justify_center();
  if (!cached->image) {
    // Until the pool hands the pixels back.
    frame.child(kit::text("…").text_color(kit::theme(app).colors.text_muted));
  } else {
    // Scaled down, never up, to fit inside the largest frame's padding and border.
    const auto& image = *cached->image;
    // The limits are the 400 by 300 frame less 18 pixels each way: 8 of padding and 1 of border on
    // both sides. An image of 764 by 282 gets min(1, 0.5, 1) = 0.5 and is drawn at 382 by 141; one
    // of 100 by 50 keeps its size, as the 1 wins. One factor for both sides preserves the
    // proportions.
    const float scale = std::min({1.f, 382.f / static_cast<float>(image.width),
                                  282.f / static_cast<float>(image.height)});
    frame.child(kit::img(kit::image_source(cached->image))
                    .id(fmt::format("image-{}", row))
                    .w(kit::px(static_cast<float>(image.width) * scale))
                    .h(kit::px(static_cast<float>(image.height) * scale)));
  }
  return kit::div().flex_col().w_full().gap(kit::rems(0.5f)).child(frame);
}

}  // namespace ulvane::ui::cells_editor
