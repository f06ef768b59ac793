/*
 * Feeds simulated input, frames and virtual time to an App and reads back the nodes of a window's
 * last frame. Input events pass through the callbacks a platform window holds, after a redraw if
 * the window is dirty, and the app's queued work then runs, so the next call meets its effects.
 * Queries read the last drawn frame and draw nothing themselves, so a test draws again before it
 * looks for a change.
 */
#include "kit/headless/test_app.hpp"

#include <cstdio>
#include <functional>

namespace kit {

namespace {

// Visits a parent before its children and the children in order, which is what makes the first
// match in `by_id` and `by_text` the earliest in the tree.
void walk(const Node& n, const std::function<void(const Node&)>& fn) {
  fn(n);
  for (auto& c : n.children) walk(*c, fn);
}

}  // namespace

// The pointers lead into the frame's own nodes, so they must not be kept past that frame. A frame
// without a root gives an empty list.
std::vector<const Node*> ElementQuery::all() const {
  std::vector<const Node*> out;
  if (frame_.root) walk(*frame_.root, [&](const Node& n) { out.push_back(&n); });
  return out;
}

// Unpainted nodes are passed over, so a painted node with the same id further on is still found.
const Node* ElementQuery::by_id(std::string_view id) const {
  for (auto* n : all())
    if (n->id == id && n->layout.painted) return n;
  return nullptr;
}

const Node* ElementQuery::by_text(std::string_view text) const {
  for (auto* n : all())
    if (n->kind == Node::Kind::Text && n->text() == text && n->layout.painted) return n;
  return nullptr;
}

std::vector<const Node*> ElementQuery::by_key_context(std::string_view identifier) const {
  std::vector<const Node*> out;
  for (auto* n : all())
    if (n->interactivity().key_context && n->interactivity().key_context->contains(identifier) &&
        n->layout.painted)
      out.push_back(n);
  return out;
}

std::vector<std::string> ElementQuery::texts() const {
  std::vector<std::string> out;
  for (auto* n : all())
    if (n->kind == Node::Kind::Text && n->layout.painted) out.push_back(n->text());
  return out;
}

TestApp::TestApp() : app_(std::make_unique<App>(platform_)) {}

TestApp::~TestApp() {
  // The app was built on `platform_`, so it has to go while the platform is still whole.
  app_.reset();
}

Window& TestApp::window(AnyWindowHandle h) {
  Window* w = app_->window(h.id());
  if (!w) {
    std::fprintf(stderr, "kit: window not found\n");
    std::abort();
  }
  return *w;
}

void TestApp::draw(AnyWindowHandle h) {
  if (Window* w = app_->window(h.id())) w->draw();
  run_until_parked();
}

void TestApp::run_until_parked() {
  // Joining leaves the waiting for pool jobs to the app; the loop below only ticks, so a slow job
  // can still be running on return.
  if (join_background_) return app_->run_until_parked();
  // The cap ends the loop after 10000 ticks even when work keeps queueing more work, which would
  // otherwise hang the test.
  for (int guard = 0; guard < 10000 && app_->tick(); ++guard) {
  }
}

void TestApp::draw_if_dirty(AnyWindowHandle h) {
  Window* w = app_->window(h.id());
  if (w && w->dirty()) draw(h);
}

// Steps from deadline to deadline instead of jumping, so each callback sees the clock at its own
// due time. From 0, advancing by 100 with a timer at 30 that sets another for 80 stops the clock
// at 30, 80 and 100.
void TestApp::advance(Duration d) {
  auto& clock = platform_.virtual_clock();
  Instant target = clock.now() + d;
  // Work that is ready now may set timers, which the loop has to see.
  run_until_parked();
  for (;;) {
    // Asked afresh each round because callbacks can add timers; one due exactly at `target` still
    // runs.
    auto next = app_->foreground().next_deadline();
    if (!next || *next > target) break;
    clock.set(*next);
    run_until_parked();
  }
  clock.set(target);
  run_until_parked();
}

// False means either that the handler left the event unhandled or that no open window could take
// it.
bool TestApp::input(AnyWindowHandle h, const PlatformInput& in) {
  draw_if_dirty(h);
  // Looked up after the draw, since the work run there may have closed the window.
  auto* pw = platform_.window(h.id());
  if (!pw || pw->closed() || !pw->callbacks().input) return false;
  bool handled = pw->callbacks().input(in);
  run_until_parked();
  return handled;
}

void TestApp::type_unhandled(AnyWindowHandle h, const Keystroke& ks) {
  // Keys without text and chords with command or control type nothing.
  if (ks.key_char.empty() || ks.modifiers.command || ks.modifiers.control) return;
  auto* pw = platform_.window(h.id());
  if (!pw || pw->closed()) return;
  auto* im = pw->callbacks().input_method ? pw->callbacks().input_method() : nullptr;
  auto marked = im ? im->marked_text_range() : std::nullopt;
  // With "ni" marked and "h" typed, the input method receives the whole composition "nih", not
  // just the new letter.
  if (marked && !marked->empty()) {
    std::string composing = im->text_for_range(*marked).value_or("") + ks.key_char;
    im->replace_and_mark_text_in_range(std::nullopt, composing, std::nullopt);
  } else if (pw->callbacks().text_input) {
    pw->callbacks().text_input(ks.key_char);
  }
  run_until_parked();
}

void TestApp::simulate_keystrokes(AnyWindowHandle h, std::string_view keys) {
  auto parsed = parse_keystrokes(keys);
  if (!parsed) {
    std::fprintf(stderr, "kit: %s\n", parsed.error().c_str());
    std::abort();
  }
  // Each keystroke is copied because its text is filled in here. Named keys other than space are
  // given none.
  for (auto ks : *parsed) {
    if (ks.key == "space")
      ks.key_char = " ";
    else if (!is_named_key(ks.key)) {
      ks.key_char = ks.key;
      // Shift turns `a` into "A" but changes only the letters a to z, so shift with `1` still
      // types "1".
      if (ks.modifiers.shift && ks.key.size() == 1 && ks.key[0] >= 'a' && ks.key[0] <= 'z')
        ks.key_char[0] = static_cast<char>(ks.key[0] - 'a' + 'A');
    }
    // Text is typed only if the key down went unhandled; the key up follows either way.
    if (!input(h, KeyDownEvent{ks, false})) type_unhandled(h, ks);
    input(h, KeyUpEvent{ks});
  }
}

void TestApp::simulate_text(AnyWindowHandle h, std::string_view text) {
  draw_if_dirty(h);
  auto* pw = platform_.window(h.id());
  if (pw && pw->callbacks().text_input) pw->callbacks().text_input(text);
  run_until_parked();
}

void TestApp::simulate_mouse_down(AnyWindowHandle h, Point p, MouseButton b, Modifiers m,
                                  int clicks) {
  input(h, MouseDownEvent{b, p, m, clicks});
}

void TestApp::simulate_mouse_up(AnyWindowHandle h, Point p, MouseButton b, Modifiers m,
                                int clicks) {
  input(h, MouseUpEvent{b, p, m, clicks});
}

// Queued work runs between press and release, and a window the press made dirty is redrawn before
// the release arrives.
void TestApp::simulate_click(AnyWindowHandle h, Point p, MouseButton b, Modifiers m, int clicks) {
  simulate_mouse_down(h, p, b, m, clicks);
  simulate_mouse_up(h, p, b, m, clicks);
}

void TestApp::simulate_mouse_move(AnyWindowHandle h, Point p, std::optional<MouseButton> pressed,
                                  Modifiers m) {
  input(h, MouseMoveEvent{p, pressed, m});
}

void TestApp::simulate_drag(AnyWindowHandle h, Point from, Point to) {
  simulate_mouse_down(h, from);
  for (int i = 1; i <= 4; ++i) {
    // The fractions are 0.25, 0.5, 0.75 and 1, so a drag from x 0 to 100 moves to 25, 50, 75 and
    // 100, ending on `to` before the release.
    float t = static_cast<float>(i) / 4;
    simulate_mouse_move(h, {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t},
                        MouseButton::Left);
  }
  simulate_mouse_up(h, to);
}

void TestApp::simulate_modifiers(AnyWindowHandle h, Modifiers m) {
  input(h, ModifiersChangedEvent{m});
}

void TestApp::simulate_scroll(AnyWindowHandle h, Point p, float dy) {
  input(h, ScrollWheelEvent{p, {0, dy}, {}});
}

// Goes to its own callback instead of `input`, so a dirty window is not redrawn first.
void TestApp::simulate_hover(AnyWindowHandle h, bool entered, Point p, Modifiers m) {
  auto* pw = platform_.window(h.id());
  if (pw && pw->callbacks().hover_changed) pw->callbacks().hover_changed(entered, p, m);
  run_until_parked();
}

bool TestApp::simulate_close_request(AnyWindowHandle h) {
  auto* pw = platform_.window(h.id());
  if (!pw || !pw->callbacks().should_close) return false;
  bool closed = pw->callbacks().should_close();
  run_until_parked();
  return closed;
}

void TestApp::activate(AnyWindowHandle h) {
  if (auto* pw = platform_.window(h.id())) pw->activate();
  run_until_parked();
}

std::vector<PromptRequest> TestApp::prompts(AnyWindowHandle h) {
  std::vector<PromptRequest> out;
  if (auto* pw = platform_.window(h.id()))
    for (auto& p : pw->prompts()) out.push_back(p.request);
  return out;
}

void TestApp::answer_prompt(AnyWindowHandle h, size_t button) {
  auto* pw = platform_.window(h.id());
  if (!pw || pw->prompts().empty()) return;
  // Taken out of the list before it is answered, because the answer may run code that opens
  // another prompt or changes the list.
  auto p = std::move(pw->prompts().front());
  pw->prompts().erase(pw->prompts().begin());
  p.answer(button);
  run_until_parked();
}

void TestApp::dismiss_prompt(AnyWindowHandle h) {
  auto* pw = platform_.window(h.id());
  if (!pw || pw->prompts().empty()) return;
  auto p = std::move(pw->prompts().front());
  pw->prompts().erase(pw->prompts().begin());
  // No value stands for a prompt closed without choosing a button.
  p.answer(std::nullopt);
  run_until_parked();
}

Point TestApp::center_of(AnyWindowHandle h, std::string_view id) {
  const Node* n = query(h).by_id(id);
  if (!n) {
    // A string view need not end in a zero byte, so the length is passed along with the pointer.
    std::fprintf(stderr, "kit: no element with id %.*s\n", static_cast<int>(id.size()), id.data());
    std::abort();
  }
  return n->layout.clip.center();
}

}  // namespace kit
