// A first read on kit: one window of each kind on the GTK backend. The main window has a
// menu, a text field and a long list; a floating panel shows without taking the focus; a
// pop-up floats undecorated beside it. Run it on an X display: build/.../kit/kit_example.
#include <cstdio>
#include <string>

#include "kit/app.hpp"
#include "kit/gtk/gtk_platform.hpp"
#include "kit/list.hpp"
#include "kit/menu.hpp"
#include "kit/window.hpp"

namespace {

using namespace kit;

// A one-line text field: typed and input-method text goes through InputHandler, which is all
// the platform needs to know of a text component.
struct FieldText : InputHandler {
  std::string text;
  std::optional<SelectedRange> selected_text_range(Window&, App&) override {
    // An empty range at the end of the text, in bytes: after "你好" the caret is at 6, not 2.
    return SelectedRange{{text.size(), text.size()}};
  }
  std::optional<TextRange> marked_text_range(Window&, App&) override { return std::nullopt; }
  std::string text_for_range(TextRange r, Window&, App&) override {
    // substr throws when the start lies past the end, hence the clamp; a length that is too long
    // it cuts by itself, so the {0, SIZE_MAX} asked for by surrounding_text yields the whole text.
    return text.substr(std::min(r.start, text.size()), r.length());
  }
  // The range can be ignored because the caret stays at the end and nothing is ever marked: new
  // text is always appended.
  void replace_text_in_range(std::optional<TextRange>, std::string_view t, Window&,
                             App& app) override {
    text += t;
    if (changed) changed(app);
  }
  // Composition text is not kept, which is why marked_text_range reports none; only committed text
  // enters the field.
  void replace_and_mark_text_in_range(std::optional<TextRange>, std::string_view,
                                      std::optional<TextRange>, Window&, App&) override {}
  void unmark_text(Window&, App&) override {}
  std::optional<Bounds> bounds_for_range(TextRange, Window&, App&) override {
    // A fixed box, not derived from the layout, so it has to be kept in step by hand with where
    // render puts the field.
    return Bounds{{20, 60}, {1, 20}};
  }
  // Empty until the first render sets it, so it is tested before each call.
  std::function<void(App&)> changed;
};

// State that must outlive a render: the element tree is built anew each time, while the focus
// handle, the text and the list state stay here and are handed to the new elements.
struct MainView {
  FocusHandle focus = FocusHandle::create();
  std::shared_ptr<FieldText> field = std::make_shared<FieldText>();
  std::shared_ptr<ListState> rows = std::make_shared<ListState>(500, ListAlignment::Top, 200);
  PopoverMenuHandle menu;

  // The callback captures the entity's id rather than a strong handle. The view owns the field and
  // the field owns the callback, so a strong handle there would form a cycle and the view would
  // never be released.
  Element render(Window&, Context<MainView>& cx) {
    // The field tells the view to render again when its text changes.
    field->changed = [id = cx.entity_id()](App& app) { app.notify(id); };
    auto menu_trigger =
        div().id("menu-trigger").p(px(6)).rounded(4).bg(rgb(0xe0e4ea)).child(text("Menu"));
    return div()
        .id("main")
        .flex_col()
        .size_full()
        .bg(white())
        .p(px(10))
        .child(popover_menu("menu", menu, menu_trigger,
                            [](Window&, App& app) -> std::optional<ManagedView> {
                              auto m = ContextMenu::build(app, [](ContextMenu& cm) {
                                cm.entry_fn("Say hello", [](Window&, App&) { std::puts("hello"); });
                                cm.separator();
                                cm.entry_fn("Quit", [](Window&, App& app) { app.quit(); });
                              });
                              return ManagedView::of(m, app);
                            }))
        .child(div()
                   .id("field")
                   .track_focus(focus)
                   .input_handler(field)
                   .h(px(32))
                   .p(px(6))
                   .border(1, rgb(0x8090a0))
                   .rounded(4)
                   .child(text(field->text.empty() ? "Type here — 你好 😀" : field->text)))
        .child(list(rows,
                    [](size_t i, Window&, App&) {
                      // A row depends on its index alone: row 0 is white, row 1 grey, row 2 white
                      // again.
                      return div()
                          .h(px(24))
                          .p(px(4))
                          .bg(i % 2 ? rgb(0xf4f6f8) : white())
                          .child(text("Row " + std::to_string(i)));
                    })
                   .id("rows")
                   .flex_1());
  }
};

struct Label {
  std::string text;
  Hsla background;
  Element render(Window&, Context<Label>&) {
    // The call is qualified because the member `text` hides the function of that name.
    return div().size_full().p(px(12)).rounded(8).bg(background).child(kit::text(text));
  }
};

template <typename V>
void open(App& app, WindowOptions options, V view) {
  // The lambda is mutable so that its own copy of the view can be moved into the new entity. That
  // leaves the copy moved-from, so the builder is good for one call only.
  auto h = app.open_window<V>(std::move(options), [view](Window&, App& a) mutable {
    return a.new_entity<V>([&](Context<V>&) { return std::move(view); });
  });
  if (!h) std::fprintf(stderr, "cannot open a window: %s\n", h.error().c_str());
}

}  // namespace

int main() {
  auto platform = kit::GtkPlatform::create();
  if (!platform) {
    std::fprintf(stderr, "%s\n", platform.error().c_str());
    return 1;
  }
  {
    // The inner block makes the App go before `platform`, the object it was built on.
    App app(**platform);
    register_actions(app.actions());

    WindowOptions main;
    main.title = "kit example";
    main.bounds = Bounds{{100, 100}, {480, 520}};
    main.min_size = Size{240, 200};
    auto h = app.open_window<MainView>(main, [](Window& w, App& a) {
      auto v = a.new_entity<MainView>([](Context<MainView>&) { return MainView{}; });
      // Focuses the handle that render passes to track_focus, so typed text can reach the field
      // without a click first.
      a.read(v).focus.focus(w);
      return v;
    });
    // The main window is required, so failure ends the program with code 1; a panel or pop-up that
    // cannot open only prints a message.
    if (!h) return 1;

    WindowOptions panel;
    panel.kind = WindowKind::FloatingPanel;
    panel.title = "panel";
    panel.bounds = Bounds{{600, 100}, {240, 120}};
    panel.activate_on_show = false;
    open(app, panel, Label{"A floating panel", rgb(0xfff4c2)});

    WindowOptions popup;
    popup.kind = WindowKind::PopUp;
    popup.bounds = Bounds{{600, 260}, {240, 80}};
    // Label rounds its background, so the window's corners stay unpainted and need transparency to
    // show what lies behind them.
    popup.transparent = true;
    open(app, popup, Label{"An undecorated pop-up", rgba(0x2a3f5fe0)});

    (*platform)->run(app);
    (*platform)->detach();
  }
  return 0;
}
