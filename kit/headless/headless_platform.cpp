/*
 * Keeps in memory the window state that a real platform would pass to a display. open_window
 * creates a HeadlessWindow record, stores it in the platform's map and gives the App a WindowRef
 * that forwards to it; destroying the WindowRef closes the record but leaves it readable.
 * Decoration, minimising, maximising and resizes go to a side table keyed by the record's address.
 * Activation goes through the platform, because one window gaining it means the others lose it.
 */
#include "kit/headless/headless_platform.hpp"

#include <map>

#include "kit/headless/headless_controls.hpp"

namespace kit {

HeadlessWindow::HeadlessWindow(HeadlessPlatform& platform, WindowId id, WindowOptions options)
    : platform_(platform), id_(id), options_(std::move(options)) {
  title_ = options_.title;
  transparent_ = options_.transparent;
  if (options_.bounds) {
    bounds_ = *options_.bounds;
  } else {
    // Without bounds asked for, the window gets 1024 by 768 centred on the first display. An empty
    // display list, which set_displays can leave, falls back to 1920 by 1080.
    auto displays = platform_.displays();
    Bounds d = displays.empty() ? Bounds{{0, 0}, {1920, 1080}} : displays.front().bounds;
    bounds_ = d.centered({1024, 768});
  }
}

namespace {

// The controls of every headless window record, by record; a platform drops its windows'.
std::map<const HeadlessWindow*, HeadlessControls>& controls_records() {
  static std::map<const HeadlessWindow*, HeadlessControls> records;
  return records;
}

// What the App owns: closing it closes the record, which the platform keeps.
class WindowRef final : public PlatformWindow, public WindowControls {
 public:
  explicit WindowRef(std::shared_ptr<HeadlessWindow> w) : w_(std::move(w)) {}
  // A window already closed explicitly is unaffected, as close does nothing the second time.
  ~WindowRef() override { w_->close(); }
  void set_callbacks(PlatformWindowCallbacks c) override { w_->set_callbacks(std::move(c)); }
  Bounds bounds() const override { return w_->bounds(); }
  void set_bounds(Bounds b) override { w_->set_bounds(b); }
  Size content_size() const override { return w_->content_size(); }
  void set_title(const std::string& t) override { w_->set_title(t); }
  void show() override { w_->show(); }
  void hide() override { w_->hide(); }
  bool is_visible() const override { return w_->is_visible(); }
  void activate() override { w_->activate(); }
  bool is_active() const override { return w_->is_active(); }
  void start_window_move() override { w_->start_window_move(); }
  void titlebar_double_click() override { w_->titlebar_double_click(); }
  void set_background_transparent(bool t) override { w_->set_background_transparent(t); }
  void set_cursor(CursorStyle c) override { w_->set_cursor(c); }
  void request_frame() override { w_->request_frame(); }
  void present(const Scene& s) override { w_->present(s); }
  float scale_factor() const override { return w_->scale_factor(); }
  void prompt(PromptRequest r, std::function<void(std::optional<size_t>)> a) override {
    w_->prompt(std::move(r), std::move(a));
  }
  void close() override { w_->close(); }

  void set_decorated(bool d) override { headless_controls(*w_).decorated = d; }
  bool decorated() const override { return headless_controls(*w_).decorated; }
  void minimize() override { headless_controls(*w_).minimized = true; }
  void toggle_maximize() override {
    auto& c = headless_controls(*w_);
    c.maximized = !c.maximized;
  }
  bool is_maximized() const override { return headless_controls(*w_).maximized; }
  void start_window_resize(ResizeEdge edge) override {
    headless_controls(*w_).resizes.push_back(edge);
  }

 private:
  std::shared_ptr<HeadlessWindow> w_;
};

}  // namespace

HeadlessControls& headless_controls(HeadlessWindow& window) {
  // The first request creates the entry, so an untouched window reads as decorated and neither
  // minimised nor maximised.
  return controls_records()[&window];
}

void HeadlessWindow::set_bounds(Bounds b) {
  // Compared before bounds_ is overwritten. The callbacks run after it, so they see the new
  // bounds; moved is called on every call, even if only the size changed.
  bool resized = b.size != bounds_.size;
  bounds_ = b;
  if (resized && callbacks_.resized) callbacks_.resized(b.size);
  if (callbacks_.moved) callbacks_.moved();
}

void HeadlessWindow::hide() {
  // Cleared before the flag changes, so an active_changed callback already finds the window
  // hidden.
  visible_ = false;
  if (active_) set_active_flag(false);
}

void HeadlessWindow::activate() {
  if (closed_ || !options_.focusable) return;
  visible_ = true;
  platform_.make_active(this);
}

void HeadlessWindow::set_active_flag(bool a) {
  // Setting the same state again is silent, so active_changed reports real changes only.
  if (active_ == a) return;
  active_ = a;
  if (callbacks_.active_changed) callbacks_.active_changed(a);
}

void HeadlessWindow::prompt(PromptRequest request,
                            std::function<void(std::optional<size_t>)> answer) {
  prompts_.push_back({std::move(request), std::move(answer)});
}

void HeadlessWindow::close() {
  if (closed_) return;
  closed_ = true;
  visible_ = false;
  // Set directly, not through set_active_flag, so closing does not call active_changed.
  active_ = false;
  // Prompts of a closed window end without an answer.
  auto prompts = std::move(prompts_);
  prompts_.clear();
  for (auto& p : prompts) p.answer(std::nullopt);
}

HeadlessPlatform::HeadlessPlatform() {
  displays_ = {Display{1, {{0, 0}, {1920, 1080}}}};
}

HeadlessPlatform::~HeadlessPlatform() {
  // A later window could get the same address and would then find this one's old state, so the
  // entries are erased while the records still exist.
  for (const auto& [id, window] : windows_) controls_records().erase(window.get());
}

std::unique_ptr<PlatformWindow> HeadlessPlatform::open_window(WindowId id,
                                                              const WindowOptions& options) {
  // The map and the WindowRef share the record, so it outlives whichever lets go first.
  auto w = std::make_shared<HeadlessWindow>(*this, id, options);
  windows_[id] = w;
  return std::make_unique<WindowRef>(w);
}

HeadlessWindow* HeadlessPlatform::window(WindowId id) {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<HeadlessWindow*> HeadlessPlatform::open_windows() {
  std::vector<HeadlessWindow*> out;
  for (auto& [id, w] : windows_)
    if (!w->closed()) out.push_back(w.get());
  return out;
}

void HeadlessPlatform::make_active(HeadlessWindow* window) {
  // The others are switched off first, so no callback finds two windows active. Null leaves none
  // active.
  for (auto& [id, w] : windows_)
    if (w.get() != window) w->set_active_flag(false);
  if (window) window->set_active_flag(true);
}

void HeadlessPlatform::hide_application() {
  for (auto& [id, w] : windows_) w->hide();
}

}  // namespace kit
