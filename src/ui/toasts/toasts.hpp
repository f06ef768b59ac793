#pragma once
// Short notices (info, success, warning, error) that close by themselves 5 s after they were
// raised. One container holds them all; only the focus window draws it, over its content.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/app.hpp"
#include "kit/element.hpp"
#include "kit/window.hpp"

namespace ulvane::ui::toasts {

enum class ToastKind : unsigned char { Info = 0, Success = 1, Warning = 2, Error = 3 };

inline constexpr kit::Duration kToastLifetime = std::chrono::seconds(5);

// One notice. It emits kit::DismissEvent when it is to be closed (its time is up or its close
// button was clicked); the container removes it.
class Toast {
 public:
  Toast(std::shared_ptr<const std::string> message, ToastKind kind, kit::Context<Toast>& cx);

  const std::string& message() const { return *message_; }
  ToastKind kind() const { return kind_; }

  kit::Element render(kit::Window& window, kit::Context<Toast>& cx);

 private:
  kit::Task dismissal_;
  std::shared_ptr<const std::string> message_;
  ToastKind kind_;
};

class ToastContainer {
 public:
  // Oldest first; the only strong handles of the toasts.
  const std::vector<kit::Entity<Toast>>& toasts() const { return toasts_; }

  void add_toast(std::string message, ToastKind kind, kit::Context<ToastContainer>& cx);
  void remove_toast(const kit::Entity<Toast>& toast, kit::Context<ToastContainer>& cx);

  kit::Element render(kit::Window& window, kit::Context<ToastContainer>& cx);

 private:
  std::vector<kit::Entity<Toast>> toasts_;
};

struct GlobalToastContainer {
  kit::Entity<ToastContainer> container;
};

// Creates the one container, dropping a previous one with its toasts.
void init_global_toast_container(kit::App& app);
// The container, once it exists.
std::optional<kit::Entity<ToastContainer>> global_toast_container(kit::App& app);

// Before the container exists these only write "Toast: {message}" to the log.
void show_info_toast(std::string_view message, kit::App& app);
void show_success_toast(std::string_view message, kit::App& app);
void show_warning_toast(std::string_view message, kit::App& app);
void show_error_toast(std::string_view message, kit::App& app);

}  // namespace ulvane::ui::toasts
