/*
 * Opens, moves and closes the panel that shows a cell's identifier. The editor's overlays hold the
 * one open panel. The ShowCellInfo action, mouse moves over rows and modifier changes all go
 * through build_cell_info_popover and close_cell_info_popover, which request a redraw only when
 * something changed. attach_cell_info then places the open panel on the editor's root element.
 */
#include "src/ui/cell_info/cell_info_popover.hpp"

#include "kit/menu.hpp"
#include "kit/theme.hpp"
#include "src/ui/cells_editor/actions.hpp"

namespace ulvane::ui::cell_info {

using kit::Context;
using kit::Element;
using kit::Window;

Element CellInfoPopover::render(Window&, Context<CellInfoPopover>& cx) {
  const auto& colors = kit::theme(cx.app()).colors;
  Element panel = kit::div()
                      .id("cell-info-popover")
                      .flex_col()
                      .p(kit::rems(0.75f))
                      .gap(kit::rems(0.5f))
                      .min_w(kit::px(200))
                      .max_w(kit::px(400))
                      .bg(colors.elevated_surface_background)
                      .border(1, colors.border)
                      .rounded(8)
                      .shadow();
  // A press on the panel stays here: the editor beneath keeps its selection.
  panel.on_mouse_down(kit::MouseButton::Left, [](const kit::MouseDownEvent&, Window& w, kit::App&) {
    w.stop_propagation();
  });
  // Must come before path_.back() below, which is undefined on an empty vector.
  if (path_.empty()) {
    panel.child(kit::text("No cell selected"));
    return panel;
  }
  panel.child(kit::div()
                  .flex_row()
                  .items_center()
                  .gap(kit::rems(0.5f))
                  .child(kit::text("Cell ID:").text_size(12).text_color(colors.text_muted))
                  .child(kit::text(path_.back().to_string())
                             .text_size(12)
                             .font_weight(kit::FontWeight::Semibold)
                             .text_color(colors.text)));
  panel.child(
      kit::text("Hover with Option to see cell info").text_size(12).text_color(colors.text_muted));
  return panel;
}

void show_cell_info(CellsEditor& editor, Window& window, Context<CellsEditor>& cx) {
  const auto& selected = editor.selection().selected();
  if (!selected) return;
  const kit::Bounds bounds = window.bounds();
  // A window of 800 by 600 gives the origin (400, 300).
  build_cell_info_popover(editor, *selected, bounds.size.width / 2, bounds.size.height / 2, cx);
}

void build_cell_info_popover(CellsEditor& editor, const PathIdentifier& path, float x, float y,
                             Context<CellsEditor>& cx) {
  // Mouse moves within one row end here, so the panel stays where it first opened and no new
  // entity is made for each move.
  if (editor.overlays().cell_info_path() == path) return;
  editor.overlays().show_cell_info(
      path, cx.app().new_entity<CellInfoPopover>([&](Context<CellInfoPopover>&) {
        return CellInfoPopover(path.path, {x, y});
      }));
  cx.notify();
}

void close_cell_info_popover(CellsEditor& editor, Context<CellsEditor>& cx) {
  // hover_row calls this on every move without Option; notifying only after a real close avoids
  // needless redraws.
  if (editor.overlays().close_cell_info()) cx.notify();
}

void hover_row(CellsEditor& editor, const PathIdentifier& path, kit::Point position,
               const kit::Modifiers& modifiers, Context<CellsEditor>& cx) {
  // Recorded even without Option, so that pressing the key later, with the mouse at rest, finds
  // the row and position in the modifier listener.
  editor.rows().set_hovered_row(path, position);
  if (modifiers.alt)
    build_cell_info_popover(editor, path, position.x, position.y, cx);
  else
    close_cell_info_popover(editor, cx);
}

void attach_cell_info(Element& root, CellsEditor& editor, Context<CellsEditor>& cx) {
  cx.on_actions<cells_editor::ShowCellInfo>(
      root, [](CellsEditor& self, const cells_editor::ShowCellInfo&, Window& w,
               Context<CellsEditor>& cx) { show_cell_info(self, w, cx); });
  // Option held over a row shows that row's cell; any other change of the modifiers closes
  // the panel, one that "shift-k" opened included.
  root.on_modifiers_changed(cx.listener<kit::ModifiersChangedEvent>(
      [](CellsEditor& self, const kit::ModifiersChangedEvent& event, Window&,
         Context<CellsEditor>& cx) {
        // Empty when no row is hovered; Option then closes the panel like any other modifier
        // change.
        const auto& hovered = self.rows().hovered_row();
        if (event.modifiers.alt && hovered)
          build_cell_info_popover(self, hovered->path, hovered->position.x, hovered->position.y,
                                  cx);
        else
          close_cell_info_popover(self, cx);
      }));
  const auto& popover = editor.overlays().cell_info();
  // Leaves only after the listeners are attached: they are what opens a panel when there is none.
  if (!popover) return;
  // Anchored one pixel below the origin; the window keeps overlays 8 px inside its edges.
  const kit::Point origin = cx.app().read(*popover).origin();
  // An origin of (100, 200) anchors the panel at (100, 201).
  root.child(kit::anchored({origin.x, origin.y + 1}, kit::view(*popover)));
}

}  // namespace ulvane::ui::cell_info
