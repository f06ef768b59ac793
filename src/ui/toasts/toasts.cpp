/*
 * Raises short notices and draws them as a column at the top of the view. The show functions share
 * one helper, which looks up the container kept as an app global and adds a toast to it, or writes
 * to the log when there is none yet. A toast never removes itself: its timer and its close button
 * only emit a dismiss event, which the container subscribed to when it added the toast. The
 * container then erases its handle and notifies, so the drawn column follows the toasts_ vector.
 */
#include "src/ui/toasts/toasts.hpp"

#include "kit/style.hpp"
#include "kit/theme.hpp"
#include "src/api/log.hpp"

namespace ulvane::ui::toasts {
namespace {

std::shared_ptr<spdlog::logger> log() {
  return api::named_logger("ulvane::ui::toast");
}

// Toasts are dark in every theme; only their icons take theme colours.
const kit::Hsla kBackground{0, 0, 26.f / 255, 1};
// Hue and saturation are 0 in these colours, so lightness alone sets the grey: 64/255 is about
// 0.25 against about 0.10 for the background.
const kit::Hsla kBorder{0, 0, 64.f / 255, 1};
const kit::Hsla kMessage{0, 0, 1, 1};

// Path and colour start out as those of Info, so its case only breaks; the other cases replace
// both together.
kit::Element kind_icon(ToastKind kind, const kit::ThemeColors& colors) {
  const char* path = "icons/info.svg";
  kit::Hsla color = colors.text_muted;
  switch (kind) {
    case ToastKind::Info:
      break;
    case ToastKind::Success:
      path = "icons/check.svg", color = colors.success;
      break;
    case ToastKind::Warning:
      path = "icons/warning.svg", color = colors.warning;
      break;
    case ToastKind::Error:
      path = "icons/x_circle.svg", color = colors.error;
      break;
  }
  return kit::svg(path).size(kit::rems(0.875f)).text_color(color);
}

// The level matters only on the log path; a toast that reaches the container carries just its
// kind.
void raise(std::string_view message, ToastKind kind, spdlog::level::level_enum level,
           kit::App& app) {
  auto container = global_toast_container(app);
  if (!container) {
    log()->log(level, "Toast: {}", message);
    return;
  }
  app.update(*container, [&](ToastContainer& c, kit::Context<ToastContainer>& cx) {
    c.add_toast(std::string(message), kind, cx);
  });
}

}  // namespace

// The lifetime runs from construction, not from the first draw, so a toast raised while nothing
// draws the container still expires on time.
Toast::Toast(std::shared_ptr<const std::string> message, ToastKind kind, kit::Context<Toast>& cx)
    : message_(std::move(message)), kind_(kind) {
  dismissal_ = cx.timer(kToastLifetime,
                        [](Toast&, kit::Context<Toast>& cx) { cx.emit(kit::DismissEvent{}); });
}

kit::Element Toast::render(kit::Window& window, kit::Context<Toast>& cx) {
  const auto& colors = kit::theme(cx.app()).colors;
  // The click handler holds a weak handle, so an element that is still around does not keep a
  // removed toast alive.
  auto weak = cx.weak_entity();
  auto close =
      kit::div()
          .id("toast-close")
          .cursor(kit::CursorStyle::PointingHand)
          .child(kit::svg("icons/close.svg").size(kit::rems(0.75f)).text_color(colors.text_muted))
          .on_click([weak](const kit::ClickEvent&, kit::Window&, kit::App& app) {
            app.update_weak(weak,
                            [](Toast&, kit::Context<Toast>& cx) { cx.emit(kit::DismissEvent{}); });
          });
  return kit::div()
      .id("toast")
      .flex_row()
      .items_center()
      .gap(kit::rems(0.5f))
      .py(kit::rems(0.5f))
      .px(kit::rems(0.75f))
      .bg(kBackground)
      .border(1, kBorder)
      .rounded(0.375f * window.rem_size())
      .shadow()
      .child(kind_icon(kind_, colors))
      .child(kit::div().flex_1().text_color(kMessage).child(*message_))
      .child(close);
}

void ToastContainer::add_toast(std::string message, ToastKind kind,
                               kit::Context<ToastContainer>& cx) {
  auto shared = std::make_shared<const std::string>(std::move(message));
  auto toast = cx.app().new_entity<Toast>(
      [&](kit::Context<Toast>& tcx) { return Toast(shared, kind, tcx); });
  // The subscription is detached because no member keeps it; it has to outlive this call to catch
  // a dismissal seconds later.
  cx.subscribe<kit::DismissEvent, Toast>(toast, [](ToastContainer& self,
                                                   const kit::Entity<Toast>& emitter,
                                                   const kit::DismissEvent&,
                                                   kit::Context<ToastContainer>& cx) {
      self.remove_toast(emitter, cx);
    }).detach();
  toasts_.push_back(std::move(toast));
  cx.notify();
}

void ToastContainer::remove_toast(const kit::Entity<Toast>& toast,
                                  kit::Context<ToastContainer>& cx) {
  // Matching is by entity id, so two toasts with the same text stay distinct, and a toast already
  // gone erases nothing.
  std::erase_if(toasts_, [&](const kit::Entity<Toast>& t) { return t.id() == toast.id(); });
  cx.notify();
}

kit::Element ToastContainer::render(kit::Window&, kit::Context<ToastContainer>&) {
  if (toasts_.empty()) return kit::div();
  auto column = kit::div()
                    .id("toast-container")
                    .absolute()
                    .top(kit::rems(1))
                    .left(kit::px(0))
                    .right(kit::px(0))
                    .flex_col()
                    .items_center()
                    .gap(kit::rems(0.5f));
  // Drawn in vector order, so the oldest toast is on top and newer ones appear below it.
  for (const auto& toast : toasts_) column.child(kit::view(toast));
  return column;
}

void init_global_toast_container(kit::App& app) {
  auto container = app.new_entity<ToastContainer>([](auto&) { return ToastContainer(); });
  app.set_global(GlobalToastContainer{std::move(container)});
}

std::optional<kit::Entity<ToastContainer>> global_toast_container(kit::App& app) {
  // Returns a copy of the handle, so the caller holds the container itself and not a pointer into
  // the global.
  if (auto* global = app.try_global<GlobalToastContainer>()) return global->container;
  return std::nullopt;
}

void show_info_toast(std::string_view message, kit::App& app) {
  raise(message, ToastKind::Info, spdlog::level::info, app);
}
// Success has no log level of its own and is logged as info.
void show_success_toast(std::string_view message, kit::App& app) {
  raise(message, ToastKind::Success, spdlog::level::info, app);
}
void show_warning_toast(std::string_view message, kit::App& app) {
  raise(message, ToastKind::Warning, spdlog::level::warn, app);
}
void show_error_toast(std::string_view message, kit::App& app) {
  raise(message, ToastKind::Error, spdlog::level::err, app);
}

}  // namespace ulvane::ui::toasts
