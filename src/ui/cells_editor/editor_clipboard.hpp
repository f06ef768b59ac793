#pragma once
// Copy, paste and deletion of a cells editor, and the windows it hands the selected cell to.
//
// Copying takes the selected cell as text in several forms, as an image, or into the
// application's own copied-cell clipboard (as a reference or an embed). Pasting puts next to
// the selection the copied cell, else the system clipboard's text, else its image. Deleting
// asks first, then deletes the cell alone or with its subtree. The selected cell also goes to
// the focus window, or its picture full screen.
//
// The editor owns this part; the calls that need the rest of the editor take it explicitly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/app.hpp"
#include "kit/element.hpp"
#include "kit/window.hpp"
#include "src/backend/blob_manager.hpp"
#include "src/backend/cell_manager.hpp"
#include "src/ui/cells_editor/tree_walks.hpp"

namespace ulvane::ui::cells_editor {

class CellsEditor;

// How the selected cell is copied: text forms go to the system clipboard, the link forms to
// the application's own copied-cell clipboard.
enum class CopyFormat : std::uint8_t {
  Text = 0,
  Raw = 1,
  TextWithChildren = 2,
  RawWithChildren = 3,
  TextWithVisibleChildren = 4,
  Reference = 5,
  Embed = 6,
};

class EditorClipboard {
 public:
  // The listeners of the copy, paste and delete commands and of the windows the selected cell
  // goes to; while editing only the row context menu's deletions.
  static void attach_listeners(kit::Element& root, bool editing, kit::Context<CellsEditor>& cx);

  // --- Copy -----------------------------------------------------------------------------
  void copy_cell(const CellsEditor& editor, CopyFormat format, kit::Context<CellsEditor>& cx) const;
  void copy_cell_id(const CellsEditor& editor, kit::Context<CellsEditor>& cx) const;
  // The plain text of the cell at `path` and of the descendants its rows show, indented.
  std::string collect_text_with_visible_children(const CellsEditor& editor,
                                                 const PathIdentifier& path, std::size_t depth,
                                                 kit::App& app) const;
  static base::Result<void> copy_image_to_clipboard(kit::App& app, const backend::Bytes& bytes,
                                                    const std::string& mime_type);

  // --- Paste ----------------------------------------------------------------------------
  // Pastes the copied cell, else the system clipboard's text, else its image.
  void handle_paste_from_clipboard(CellsEditor& editor, bool above, kit::Window& window,
                                   kit::Context<CellsEditor>& cx);
  base::Result<void> paste_detached_cell(CellsEditor& editor, const Uuid& id, bool above,
                                         kit::Window* window, kit::Context<CellsEditor>& cx);
  void paste_content_internal(CellsEditor& editor, std::string text, bool above,
                              kit::Context<CellsEditor>& cx);
  base::Result<void> create_image_cell_internal(CellsEditor& editor, const Uuid& blob_id,
                                                std::string_view mime_type, bool above,
                                                kit::Context<CellsEditor>& cx);
  // An image as the pasteboard holds it: encoded bytes (the size read from a PNG header) or
  // raw RGBA pixels of the given size.
  struct PastedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    backend::Bytes bytes;
  };
  static PastedImage pasted_image_from(const std::string& bytes);
  // Stores the image as a blob and adds an image cell for it next to the selection.
  static void process_and_paste_image(PastedImage image, bool above,
                                      kit::WeakEntity<CellsEditor> editor, kit::App& app);

  // --- Deletion -------------------------------------------------------------------------
  // Ask first, then delete the cell alone or with its subtree; `next_path` is selected after.
  static void handle_delete_cell(const Uuid& id, std::optional<PathIdentifier> next_path,
                                 kit::WeakEntity<CellsEditor> editor, kit::Window& window,
                                 kit::App& app);
  static void handle_delete_all(const Uuid& id, std::optional<PathIdentifier> next_path,
                                kit::WeakEntity<CellsEditor> editor, kit::Window& window,
                                kit::App& app);
  // With `children_stay` (the cell went alone), its children stand in its place: on a page,
  // in its place among the roots.
  static void perform_delete(const Uuid& id, const std::optional<PathIdentifier>& next_path,
                             kit::WeakEntity<CellsEditor> editor, kit::App& app,
                             bool children_stay = false);
  // A deletion prompt is open over the editor.
  bool confirm_dialog_open() const { return confirm_dialog_open_; }
  void set_confirm_dialog_open(bool open) { confirm_dialog_open_ = open; }

  // --- Other windows --------------------------------------------------------------------
  // The selection as a path from the top of its tree; none when its root has no stored path.
  std::optional<PathIdentifier> absolute_path_of(const CellsEditor& editor,
                                                 const PathIdentifier& path, kit::App& app) const;
  void add_selected_to_floating_window(const CellsEditor& editor,
                                       kit::Context<CellsEditor>& cx) const;
  void open_fullscreen_image(const CellsEditor& editor, kit::Window& window,
                             kit::Context<CellsEditor>& cx) const;

 private:
  static void copy_as_link(CopyFormat format, const Uuid& selected, kit::App& app);
  void append_visible_text(const CellsEditor& editor, PathIdentifier& path, std::size_t depth,
                           backend::CellManager& manager, std::string& out) const;
  static void copy_image_cell(const std::string& blob_text, kit::App& app);

  bool confirm_dialog_open_ = false;
};

}  // namespace ulvane::ui::cells_editor
