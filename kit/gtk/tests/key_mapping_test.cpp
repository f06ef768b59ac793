/*
 * Feeds hand-built GDK key events to map_key_event and checks the kit event that comes back. An
 * ordinary key gives a KeyDownEvent with its keystroke text and typed character, a modifier key
 * gives a ModifiersChangedEvent, and a key without a mapping gives an empty result. The events are
 * plain structs on the stack, so the mapping is tested without opening a window.
 */
#include <gtest/gtest.h>

#include "kit/gtk/gtk_input.hpp"

namespace kit {
namespace {

GdkEventKey key(guint keyval, guint state, GdkEventType type = GDK_KEY_PRESS) {
  // Zeroed first, so the mapping sees only the three fields set below; the window pointer and the
  // hardware key code stay null and zero.
  GdkEventKey e{};
  e.type = type;
  e.keyval = keyval;
  e.state = state;
  return e;
}

TEST(KeyMapping, GdkKeysBecomeKitKeystrokesWithSuperAsCmdAndControlAsCtrl) {
  // Shift is named in the text while a letter is lowered: w and W both give "cmd-shift-w", and
  // only key_char keeps the case. A symbol keeps its shifted form, as in "shift->".
  struct Case {
    guint keyval, state;
    const char* text;      // Keystroke::text() of the result
    const char* key_char;  // what it types
  } cases[] = {
      {GDK_KEY_k, GDK_MOD4_MASK, "cmd-k", "k"},
      {GDK_KEY_k, GDK_SUPER_MASK, "cmd-k", "k"},
      {GDK_KEY_k, GDK_CONTROL_MASK, "ctrl-k", "k"},
      {GDK_KEY_w, GDK_MOD4_MASK | GDK_SHIFT_MASK, "cmd-shift-w", "w"},
      {GDK_KEY_W, GDK_MOD4_MASK | GDK_SHIFT_MASK, "cmd-shift-w", "W"},
      {GDK_KEY_G, GDK_SHIFT_MASK, "shift-g", "G"},
      {GDK_KEY_greater, GDK_SHIFT_MASK, "shift->", ">"},
      {0x1003011 /* 】 */, 0, "】", "】"},
      {GDK_KEY_Return, 0, "enter", ""},
      {GDK_KEY_KP_Enter, GDK_MOD1_MASK, "alt-enter", ""},
      {GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK, "shift-tab", ""},
      {GDK_KEY_space, GDK_CONTROL_MASK, "ctrl-space", " "},
      {GDK_KEY_F5, 0, "f5", ""},
      {GDK_KEY_Page_Down, 0, "pagedown", ""},
  };
  for (auto c : cases) {
    auto e = key(c.keyval, c.state);
    auto mapped = map_key_event(&e);
    ASSERT_TRUE(mapped) << c.text;
    // get_if gives null for another alternative, so a wrong event kind fails with the case's name
    // instead of throwing.
    auto* down = std::get_if<KeyDownEvent>(&*mapped);
    ASSERT_TRUE(down) << c.text;
    EXPECT_EQ(down->keystroke.text(), c.text);
    EXPECT_EQ(down->keystroke.key_char, c.key_char) << c.text;
  }
}

TEST(KeyMapping, ModifierKeysReportTheStateAfterThemAndUnknownKeysNothing) {
  // X reports the state before the event: pressing Super adds cmd, releasing Control drops ctrl.
  auto press = key(GDK_KEY_Super_L, GDK_SHIFT_MASK);
  auto m = map_key_event(&press);
  ASSERT_TRUE(m && std::holds_alternative<ModifiersChangedEvent>(*m));
  EXPECT_EQ(std::get<ModifiersChangedEvent>(*m).modifiers,
            (Modifiers{.shift = true, .command = true}));
  auto release = key(GDK_KEY_Control_L, GDK_CONTROL_MASK, GDK_KEY_RELEASE);
  m = map_key_event(&release);
  ASSERT_TRUE(m && std::holds_alternative<ModifiersChangedEvent>(*m));
  EXPECT_TRUE(std::get<ModifiersChangedEvent>(*m).modifiers.none());
  auto unknown = key(GDK_KEY_VoidSymbol, 0);
  EXPECT_FALSE(map_key_event(&unknown));
}

}  // namespace
}  // namespace kit
