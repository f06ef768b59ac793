#pragma once
// GDK events to kit input: Super is `cmd`, Control is `ctrl`, Alt is `alt`.
#include <gdk/gdk.h>

#include <optional>

#include "kit/input.hpp"

namespace kit {

Modifiers map_modifiers(guint state);
// The kit name of a key ("enter", "f5", "a", ">", "】"), or none for keys kit has no name for.
std::optional<std::string> key_name(guint keyval);
// A key press or release; modifier keys alone report a modifiers change.
std::optional<PlatformInput> map_key_event(const GdkEventKey* event);
std::optional<MouseButton> map_button(guint button);
// Pixels, positive y moving further down the content.
std::optional<Point> scroll_delta(const GdkEventScroll* event);

}  // namespace kit
