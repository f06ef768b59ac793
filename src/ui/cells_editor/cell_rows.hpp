#pragma once
// The editor's rows: the flat list of visible rows built from its roots, and everything that
// draws them or is kept to draw them (row keys, Markdown views, decoded images, task menus,
// the row context menu, the hovered row, the page's unread marks).
//
// The rows are rebuilt by a render when the cells, the roots, the collapsed paths or the edited
// path changed since they were last built. Rows keep their elements between frames while their
// key stays; the key moves on every render but the one that only shows a cell saved on leaving
// edit mode (then only that cell's rows and the edited row change), and whenever a cached cell
// changed after the last render.
//
// The editor owns this part; the calls that need the rest of the editor take it explicitly.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/app.hpp"
#include "kit/element.hpp"
#include "kit/image.hpp"
#include "kit/list.hpp"
#include "kit/menu.hpp"
#include "kit/window.hpp"
#include "src/ui/cells_editor/markdown_cell.hpp"
#include "src/ui/cells_editor/tree_walks.hpp"

namespace ulvane::backend {
class CellManager;
}

namespace ulvane::ui::cells_editor {

class CellsEditor;
struct RowCellLook;

class CellRows {
 public:
  // --- The rows -------------------------------------------------------------------------
  const std::vector<VisibleRow>& visible_rows() const { return visible_rows_; }
  // How many times the rows were rebuilt.
  std::uint64_t row_builds() const { return row_builds_; }
  // The rows of the editor as they are now, built into `rows` (no cache, no loads).
  void build_visible_rows(const CellsEditor& editor, kit::App& app,
                          std::vector<VisibleRow>& rows) const;
  // Rebuilds the rows when what they are built from changed, and tells the editor's row list
  // the changed range.
  void update_visible_rows(const CellsEditor& editor, kit::App& app);

  // --- Frames ---------------------------------------------------------------------------
  // Called first by every render: moves the row key unless only what the row keys hold
  // themselves changed since the last one (the cell saved on leaving edit mode, the selection).
  void start_frame(kit::App& app);
  // Only what the row keys hold changed after the last render: the edited cell was just saved
  // on leaving edit mode, or the selection moved.
  void note_keyed_change(kit::App& app);
  // Nothing was notified and no cached cell changed since the last render began.
  bool unchanged_since_frame(kit::App& app) const;
  // Drops the Markdown views of cells no row shows any more.
  void prune_markdown_entities();
  const MarkdownViews& markdown_entities() const { return markdown_entities_; }
  // The list of rows, drawn lazily over `list_state`.
  static kit::Element render_list(const std::shared_ptr<kit::ListState>& list_state,
                                  kit::WeakEntity<CellsEditor> weak);

  // --- Row parts ------------------------------------------------------------------------
  // The task bar under a cell with a visible task; none for no task or a hidden one.
  std::optional<kit::Element> render_status_bar_if_needed(const Uuid& id,
                                                          const PathIdentifier& path,
                                                          float left_padding, kit::App& app) const;
  // The ancestors of a root that is shown below the top of its tree; none for a top root.
  static std::optional<kit::Element> render_breadcrumb_if_needed(const PathIdentifier& root_path,
                                                                 kit::WeakEntity<CellsEditor> weak,
                                                                 kit::App& app);
  kit::Element render_image_cell(const std::string& content, std::uint64_t row,
                                 kit::WeakEntity<CellsEditor> weak, kit::App& app) const;
  // A picture of the blob table as this editor shows it: decoding (no image yet), decoded,
  // or failed (refused by the pixel cap, or undecodable).
  struct CachedImage {
    kit::DecodedImageHandle image;
    bool failed = false;
    kit::Task decoding;
  };
  // The cached picture of a blob, read and its decoding started on first use; none when the
  // blob cannot be read or its MIME type is not a picture format (tried again next time).
  const CachedImage* get_cached_image(const Uuid& blob_id, kit::WeakEntity<CellsEditor> weak,
                                      kit::App& app) const;

  // --- The mouse over rows, and the row context menu --------------------------------------
  // A left click selects the row, a double click toggles it, a right click opens its menu.
  void row_mouse_down(CellsEditor& editor, const PathIdentifier& path,
                      const kit::MouseDownEvent& event, kit::Window& window,
                      kit::Context<CellsEditor>& cx);
  // Where the mouse last moved over a row, for the cell information panel.
  struct HoveredRow {
    PathIdentifier path;
    kit::Point position;
  };
  const std::optional<HoveredRow>& hovered_row() const { return hovered_row_; }
  void set_hovered_row(PathIdentifier path, kit::Point position) {
    hovered_row_ = HoveredRow{std::move(path), position};
  }
  void open_row_context_menu(CellsEditor& editor, const PathIdentifier& path, kit::Point position,
                             kit::Window& window, kit::Context<CellsEditor>& cx);
  void close_row_context_menu() { row_context_menu_.reset(); }
  bool has_row_context_menu() const { return row_context_menu_.has_value(); }
  // The open row context menu at its anchor, over the rows.
  void add_row_context_menu(kit::Element& root, kit::Context<CellsEditor>& cx) const;

  // --- Unread marks of a page editor ------------------------------------------------------
  const IdSet& unread_cell_ids() const { return unread_cell_ids_; }
  void reload_unread_cell_ids(const CellsEditor& editor, kit::Context<CellsEditor>& cx);
  // The page's unread cells as the database lists them (on any thread, a large page walked
  // with the help of `pool`'s prompt lane; failures logged), and the marks set from such a read
  // (none leaves them as they are).
  static std::optional<IdSet> read_unread_cell_ids(const std::filesystem::path& database,
                                                   const Uuid& page_id,
                                                   kit::BackgroundExecutor& pool);
  void apply_unread_cell_ids(std::optional<IdSet> ids, kit::Context<CellsEditor>& cx);
  // Moves with each set of unread cells put on the rows: a set read before the count moved is
  // older than the marks shown.
  std::uint64_t unread_applies() const { return unread_applies_; }
  // The cell was shown to the user: its mark goes now, and the server is told.
  void note_cell_read(const CellsEditor& editor, const Uuid& id, kit::Context<CellsEditor>& cx);

 private:
  kit::Element render_row(const CellsEditor& editor, std::size_t index,
                          kit::WeakEntity<CellsEditor> weak, kit::App& app) const;
  std::uint64_t row_key(const CellsEditor& editor, std::size_t index, kit::App& app) const;
  // The content part of a cell's row, by the cell's kind.
  kit::Element render_cell_content(std::uint64_t row, const Uuid& id, const RowCellLook& look,
                                   kit::WeakEntity<CellsEditor> weak, kit::App& app) const;
  // The crumbs of where a query's result really lives; none for other rows and for a result
  // at the top of its own tree.
  static std::optional<kit::Element> render_query_child_breadcrumb_if_needed(
      const VisibleRow& row, kit::WeakEntity<CellsEditor> weak, kit::App& app);
  // A collapsed row hiding an unread cell.
  bool has_hidden_unread(const CellsEditor& editor, const VisibleRow& row, kit::App& app) const;

  std::vector<VisibleRow> visible_rows_;
  std::vector<VisibleRow> spare_rows_;
  // What visible_rows_ were built from.
  struct RowInputs {
    const backend::CellManager* cells = nullptr;
    std::uint64_t cell_generation = 0;
    std::uint64_t collapsed_stamp = 0;
    std::vector<Uuid> roots;
    std::optional<PathIdentifier> editing_path;
  };
  std::optional<RowInputs> rows_built_from_;
  std::uint64_t row_builds_ = 0;
  std::uint64_t row_looks_ = 0;
  std::uint64_t looks_cell_generation_ = 0;
  std::uint64_t looks_notify_calls_ = 0;
  struct KeyedChange {
    std::uint64_t cell_generation;
    std::uint64_t notify_calls;
  };
  std::optional<KeyedChange> keyed_change_;
  // Rows are drawn from a const render; the views, pictures and menus are caches drawing fills.
  mutable MarkdownViews markdown_entities_;
  // The row list the Markdown views were last pruned against.
  std::uint64_t markdown_pruned_at_build_ = ~std::uint64_t{0};
  mutable std::unordered_map<Uuid, CachedImage> image_cache_;
  // The task menus' handles by control id, so a menu stays open across renders.
  mutable std::unordered_map<std::string, kit::PopoverMenuHandle> task_menus_;
  struct RowMenu {
    kit::Entity<kit::ContextMenu> menu;
    kit::Point anchor;
    kit::Subscription dismissed;
  };
  std::optional<RowMenu> row_context_menu_;
  std::optional<HoveredRow> hovered_row_;
  IdSet unread_cell_ids_;
  std::uint64_t unread_applies_ = 0;
  // Moves with every change of the unread marks: rows show their own and their hidden ones.
  std::uint64_t unread_version_ = 0;
};

}  // namespace ulvane::ui::cells_editor
