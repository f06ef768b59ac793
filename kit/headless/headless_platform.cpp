#include "kit/headless/headless_platform.hpp"

namespace kit {

HeadlessWindow::HeadlessWindow(HeadlessPlatform& platform, WindowId id, WindowOptions options)
    : platform_(platform), id_(id), options_(std::move(options)) {
  title_ = options_.title;
  transparent_ = options_.transparent;
  if (options_.bounds) {
    bounds_ = *options_.bounds;
  } else {
    auto displays = platform_.displays();
    Bounds d = displays.empty() ? Bounds{{0, 0}, {1920, 1080}} : displays.front().bounds;
    bounds_ = d.centered({1024, 768});
  }
}

HeadlessWindow::~HeadlessWindow() {
  close();
  platform_.forget(this);
}

void HeadlessWindow::set_bounds(Bounds b) {
  bool resized = b.size != bounds_.size;
  bounds_ = b;
  if (resized && callbacks_.resized) callbacks_.resized(b.size);
  if (callbacks_.moved) callbacks_.moved();
}

void HeadlessWindow::hide() {
  visible_ = false;
  if (active_) set_active_flag(false);
}

void HeadlessWindow::activate() {
  if (closed_ || !options_.focusable) return;
  visible_ = true;
  platform_.make_active(this);
}

void HeadlessWindow::set_active_flag(bool a) {
  if (active_ == a) return;
  active_ = a;
  if (callbacks_.active_changed) callbacks_.active_changed(a);
}

void HeadlessWindow::prompt(PromptRequest request, std::function<void(std::optional<size_t>)> answer) {
  prompts_.push_back({std::move(request), std::move(answer)});
}

void HeadlessWindow::close() {
  if (closed_) return;
  closed_ = true;
  visible_ = false;
  active_ = false;
  // Prompts of a closed window end without an answer.
  auto prompts = std::move(prompts_);
  prompts_.clear();
  for (auto& p : prompts) p.answer(std::nullopt);
}

HeadlessPlatform::HeadlessPlatform() {
  displays_ = {Display{1, {{0, 0}, {1920, 1080}}}};
}

HeadlessPlatform::~HeadlessPlatform() = default;

std::unique_ptr<PlatformWindow> HeadlessPlatform::open_window(WindowId id, const WindowOptions& options) {
  auto w = std::make_unique<HeadlessWindow>(*this, id, options);
  windows_[id] = w.get();
  return w;
}

HeadlessWindow* HeadlessPlatform::window(WindowId id) {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<HeadlessWindow*> HeadlessPlatform::open_windows() {
  std::vector<HeadlessWindow*> out;
  for (auto& [id, w] : windows_)
    if (!w->closed()) out.push_back(w);
  return out;
}

void HeadlessPlatform::make_active(HeadlessWindow* window) {
  for (auto& [id, w] : windows_)
    if (w != window) w->set_active_flag(false);
  if (window) window->set_active_flag(true);
}

void HeadlessPlatform::hide_application() {
  for (auto& [id, w] : windows_) w->hide();
}

void HeadlessPlatform::forget(HeadlessWindow* window) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it)
    if (it->second == window) {
      windows_.erase(it);
      return;
    }
}

}  // namespace kit
