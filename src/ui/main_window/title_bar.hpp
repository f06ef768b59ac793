#pragma once
// The main window's own frame: the window manager draws none around it. Its title bar holds
// the application menu (there is no menu bar on this desktop), the window's name and the
// window buttons, and moves or zooms the window; strips along its edges resize it.

#include <vector>

#include "kit/element.hpp"
#include "kit/window.hpp"

namespace ulvane::ui::main_window {

// The title bar: the application's menus as buttons that open them, each item dispatching its
// action as the platform's menu would; minimise, maximise and close on the right. Close hides
// the window, as the window manager's close button would.
kit::Element render_title_bar(kit::Window& window, kit::App& app);

// Strips along the window's edges and corners, to lay over its content, that start a resize;
// none while the window is maximised.
std::vector<kit::Element> render_resize_edges(kit::Window& window);

}  // namespace ulvane::ui::main_window
