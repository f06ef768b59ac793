/*
 * Translates GDK key, button and scroll events into kit's input values, keeping no state between
 * calls. For a key event, modifier keys are split off first and become a modifier change; any
 * other key gets a name that ignores letter case and, separately, the character it types. Input
 * with no counterpart in kit yields nullopt, which callers must expect.
 */
#include "kit/gtk/gtk_input.hpp"

#include <string>

namespace kit {

namespace {

// One wheel notch, in pixels.
constexpr float kLinePixels = 40;

struct NamedKey {
  guint keyval;
  const char* name;
};

// Several keyvals share a name, so bindings need not tell the keypad from the main keys. X sends
// ISO_Left_Tab for Shift+Tab, which thus becomes "tab" with the shift modifier. key_name searches
// this table first; otherwise the space key would be named " " by the Unicode fallback.
constexpr NamedKey kNamed[] = {
    {GDK_KEY_Escape, "escape"},
    {GDK_KEY_Return, "enter"},
    {GDK_KEY_KP_Enter, "enter"},
    {GDK_KEY_ISO_Enter, "enter"},
    {GDK_KEY_Tab, "tab"},
    {GDK_KEY_ISO_Left_Tab, "tab"},
    {GDK_KEY_BackSpace, "backspace"},
    {GDK_KEY_Delete, "delete"},
    {GDK_KEY_KP_Delete, "delete"},
    {GDK_KEY_space, "space"},
    {GDK_KEY_Up, "up"},
    {GDK_KEY_Down, "down"},
    {GDK_KEY_Left, "left"},
    {GDK_KEY_Right, "right"},
    {GDK_KEY_Home, "home"},
    {GDK_KEY_End, "end"},
    {GDK_KEY_Page_Up, "pageup"},
    {GDK_KEY_Page_Down, "pagedown"},
    {GDK_KEY_Insert, "insert"},
    {GDK_KEY_Menu, "menu"},
    {GDK_KEY_KP_Up, "up"},
    {GDK_KEY_KP_Down, "down"},
    {GDK_KEY_KP_Left, "left"},
    {GDK_KEY_KP_Right, "right"},
};

bool is_modifier_key(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
    case GDK_KEY_Meta_L:
    case GDK_KEY_Meta_R:
    case GDK_KEY_Super_L:
    case GDK_KEY_Super_R:
    case GDK_KEY_Hyper_L:
    case GDK_KEY_Hyper_R:
    case GDK_KEY_ISO_Level3_Shift:
    case GDK_KEY_Caps_Lock:
      return true;
    default:
      return false;
  }
}

// The modifier a modifier key itself adds or removes: X reports the state before the event.
guint modifier_mask(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
      return GDK_SHIFT_MASK;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
      return GDK_CONTROL_MASK;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
    case GDK_KEY_Meta_L:
    case GDK_KEY_Meta_R:
      return GDK_MOD1_MASK;
    case GDK_KEY_Super_L:
    case GDK_KEY_Super_R:
      return GDK_SUPER_MASK;
    // Caps Lock, Hyper and ISO_Level3_Shift count as modifier keys but have no mask here, so their
    // events report the state unchanged.
    default:
      return 0;
  }
}

std::string utf8(gunichar c) {
  // g_unichar_to_utf8 writes at most 6 bytes and no terminator, so the string must be built from
  // the returned length.
  char buf[8];
  int n = g_unichar_to_utf8(c, buf);
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

Modifiers map_modifiers(guint state) {
  Modifiers m;
  m.control = (state & GDK_CONTROL_MASK) != 0;
  m.alt = (state & GDK_MOD1_MASK) != 0;
  m.shift = (state & GDK_SHIFT_MASK) != 0;
  // Raw X events carry Super as Mod4; GDK adds the virtual Super bit only sometimes.
  m.command = (state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) != 0;
  return m;
}

std::optional<std::string> key_name(guint keyval) {
  for (const auto& k : kNamed)
    if (k.keyval == keyval) return std::string(k.name);
  // The function keyvals are consecutive, so the offset from F1 gives the number: F5 is 4 past F1
  // and becomes "f5".
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12)
    return "f" + std::to_string(keyval - GDK_KEY_F1 + 1);
  // Lowercasing gives a letter one name with or without Shift: "G" is named "g". Symbols have no
  // lower case, so Shift and the period key on a US layout are named ">", not ".".
  gunichar c = gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval));
  if (c == 0 || g_unichar_iscntrl(c)) return std::nullopt;
  return utf8(c);
}

std::optional<PlatformInput> map_key_event(const GdkEventKey* event) {
  bool press = event->type == GDK_KEY_PRESS;
  if (is_modifier_key(event->keyval)) {
    guint state = event->state;
    guint mask = modifier_mask(event->keyval);
    // Pressing Shift alone arrives without the shift bit and releasing it arrives with the bit
    // still set, so the bit is added on press and cleared on release to report the state after the
    // event.
    state = press ? (state | mask) : (state & ~mask);
    return ModifiersChangedEvent{map_modifiers(state)};
  }
  auto name = key_name(event->keyval);
  if (!name) return std::nullopt;
  Keystroke ks;
  ks.modifiers = map_modifiers(event->state);
  ks.key = *name;
  // What the key types: the shifted character ("G", ">"); control keys type nothing.
  gunichar typed = gdk_keyval_to_unicode(event->keyval);
  // Held modifiers do not suppress the character: Ctrl+C still carries "c" in `key_char`, so text
  // input has to look at the modifiers too.
  if (typed != 0 && !g_unichar_iscntrl(typed)) ks.key_char = utf8(typed);
  if (press) return KeyDownEvent{ks, false};
  return KeyUpEvent{ks};
}

std::optional<MouseButton> map_button(guint button) {
  switch (button) {
    case 1:
      return MouseButton::Left;
    case 2:
      return MouseButton::Middle;
    case 3:
      return MouseButton::Right;
    // Further buttons, such as the back and forward ones on many mice, are not mapped.
    default:
      return std::nullopt;
  }
}

std::optional<Point> scroll_delta(const GdkEventScroll* event) {
  switch (event->direction) {
    case GDK_SCROLL_UP:
      // Up is negative because y grows downward; smooth deltas already have that sign.
      return Point{0, -kLinePixels};
    case GDK_SCROLL_DOWN:
      return Point{0, kLinePixels};
    case GDK_SCROLL_LEFT:
      return Point{-kLinePixels, 0};
    case GDK_SCROLL_RIGHT:
      return Point{kLinePixels, 0};
    case GDK_SCROLL_SMOOTH:
      // A smooth event without movement gives no scroll at all rather than one of zero length.
      if (event->delta_x == 0 && event->delta_y == 0) return std::nullopt;
      // Smooth deltas are fractions of a notch: 0.5 becomes 20 pixels.
      return Point{static_cast<float>(event->delta_x) * kLinePixels,
                   static_cast<float>(event->delta_y) * kLinePixels};
  }
  return std::nullopt;
}

}  // namespace kit
