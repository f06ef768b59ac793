// Copying the selected cell (as text in several forms, as an image, or into the application's
// own copied-cell clipboard) and pasting next to it: a copied reference or embed, a cut cell,
// the system clipboard's text, or its image as a new image cell.
//
// The global state's lock is only ever held for one read or one write of the copied cell:
// every outward step (HTTP, the clipboard, dispatch) runs with it released.

#include <fmt/format.h>

#include <algorithm>

#include "base/unicode_text.hpp"
#include "kit/image.hpp"
#include "src/app/state/global_state.hpp"
#include "src/backend/blob_manager.hpp"
#include "src/backend/clipboard/clipboard_watcher.hpp"
#include "src/backend/collect_text.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/backend/query_content.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/editor_clipboard.hpp"
#include "src/ui/cells_editor/log.hpp"
#include "src/ui/toasts/toasts.hpp"

namespace ulvane::ui::cells_editor {

using app::state::CopiedCell;
using app::state::GlobalState;
using kit::Context;
using kit::Window;

namespace {

// The word is spliced into the log lines of the paste; pasting below is the plain case and adds
// nothing to them.
std::string_view direction(bool above) {
  return above ? "在上方" : "";
}

// Counts in units of 1024 × 1024 bytes, so 1572864 bytes give 1.5. The size cap shown in the
// toasts is divided by the same number, which keeps the two figures comparable.
double megabytes(std::size_t bytes) {
  return static_cast<double>(bytes) / 1048576.0;
}

}  // namespace

// --- Copy ---------------------------------------------------------------------------------

void EditorClipboard::copy_cell(const CellsEditor& editor, CopyFormat format,
                                Context<CellsEditor>& cx) const {
  // Links are handled first because they need only the id. The other formats read the cell under
  // its lock, and write to the clipboard once the lock is released. An image cell copied as text
  // leaves through `copy_image_cell` instead.
  kit::App& app = cx.app();
  const std::optional<PathIdentifier>& selected = editor.selection().selected();
  if (!selected) {
    editor_log()->error("❌ 没有选中的节点，无法复制");
    return;
  }
  if (selected->path.empty()) return;
  // Copied out of the selection so that the rest of the call works on one fixed path.
  const PathIdentifier path = *selected;
  if (format == CopyFormat::Reference || format == CopyFormat::Embed) {
    copy_as_link(format, path.path.back(), app);
    return;
  }
  auto node = manager(app).get_cell(path.path.back());
  if (!node) {
    editor_log()->error("❌ 未找到选中的节点");
    return;
  }
  std::string text;
  std::optional<std::string> image_blob;
  {
    // The lock lasts to the end of this block. What is needed later is taken out into `text` and
    // `image_blob`, so the blob store and the clipboard are reached without it.
    auto cell = (*node)->lock();
    switch (format) {
      case CopyFormat::Text:
        // Only the plain text format turns an image cell into a picture on the clipboard; the raw
        // format still copies its content as it stands.
        image_blob = image_blob_text(*cell);
        if (!image_blob) text = backend::markdown_to_plain_text(cell->get_raw_content());
        break;
      case CopyFormat::Raw:
        text = cell->get_raw_content();
        break;
      case CopyFormat::TextWithChildren:
      case CopyFormat::RawWithChildren:
        text = backend::collect_text_with_children(*cell, manager(app), 0,
                                                   format == CopyFormat::TextWithChildren);
        break;
      // The visible children format arrives here and leaves `text` empty for now. Its walk locks
      // the selected cell itself, so it has to wait until the lock taken above is gone.
      default:
        break;
    }
  }
  if (image_blob) return copy_image_cell(*image_blob, app);
  if (format == CopyFormat::TextWithVisibleChildren)
    text = collect_text_with_visible_children(editor, path, 0, app);
  // An empty text is written too, so copying an empty cell replaces what the clipboard held
  // before.
  app.write_clipboard_text(text);
  static constexpr std::string_view kCopied[] = {
      "Copied plain text content to system clipboard",
      "Copied raw markdown content to system clipboard",
      "Copied plain text content with children to system clipboard",
      "Copied raw markdown content with children to system clipboard",
      "Copied plain text content with visible children to system clipboard",
  };
  // The format's numeric value is the index into the table, so the messages must stay in the order
  // of the enum's values. Reference and embed have returned earlier and need no entry; a new
  // format that reaches this line does.
  editor_log()->debug("{}", kCopied[static_cast<std::size_t>(format)]);
}

void EditorClipboard::copy_as_link(CopyFormat format, const Uuid& selected, kit::App& app) {
  // A reference or embed is copied as its target, so pasting never chains links.
  Uuid id = selected;
  // If the cell is not found, the id stays the selected one and is still recorded.
  if (auto node = manager(app).get_cell(selected)) {
    auto cell = (*node)->lock();
    const bool link_type =
        cell->cell_type() == api::CellType::ref() || cell->cell_type() == api::CellType::embed();
    auto target = cell->target();
    // The cell's own lock is held here, so the target's lock is only tried, never waited for; two
    // threads that lock a linked pair in opposite order thus cannot block each other on this line.
    // When no reading is obtained, `id` keeps the cell's own id.
    auto target_reading = target ? target->try_lock() : std::nullopt;
    if (target_reading) {
      id = (*target_reading)->id;
      editor_log()->debug("🔗 选中的是 {} 节点，使用其目标 ID: {}", cell->is_ref() ? "Ref" : "Embed",
                          id.to_string());
    } else if (link_type || cell->is_ref() || cell->is_embed()) {
      editor_log()->warn("⚠️ 引用节点缺少目标 ID，使用节点自身 ID");
    }
  }
  CopiedCell copied{
      format == CopyFormat::Reference ? CopiedCell::Kind::Reference : CopiedCell::Kind::Embed, id};
  (void)app::state::global_state().with([&](GlobalState& s) { s.global_clipboard = copied; });
}

// Starts the walk with a copy of the path, because `append_visible_text` changes the path it is
// given while the caller's must stay as it is.
std::string EditorClipboard::collect_text_with_visible_children(const CellsEditor& editor,
                                                                const PathIdentifier& path,
                                                                std::size_t depth,
                                                                kit::App& app) const {
  std::string out;
  PathIdentifier walked = path;
  append_visible_text(editor, walked, depth, manager(app), out);
  return out;
}

// `path` grows by each child on the way down and is back as it was on return, so the walk
// builds no path of its own per cell.
void EditorClipboard::append_visible_text(const CellsEditor& editor, PathIdentifier& path,
                                          std::size_t depth, backend::CellManager& cells,
                                          std::string& out) const {
  if (path.path.empty()) return;
  // A cell already on the path (an embed of its own ancestor) ends the walk there.
  const Uuid id = path.path.back();
  // The search leaves out the last element, which is the cell itself. For the path A, B, A it
  // looks through A, B and finds A, so the walk stops; for A, B it looks through A alone and goes
  // on.
  if (std::find(path.path.begin(), path.path.end() - 1, id) != path.path.end() - 1) return;
  auto node = cells.get_cell(id);
  if (!node) return;
  std::vector<Uuid> children;
  {
    // The children are copied out and the lock is released before the recursion, so no cell stays
    // locked while its descendants are visited.
    auto cell = (*node)->lock();
    backend::append_cell_text(out, *cell, depth, true);
    // The collapsed set is keyed by the whole path, not by the cell, so one cell shown in two
    // places can be open in one and closed in the other. A collapsed cell adds its own text and
    // leaves `children` empty.
    if (!editor.selection().collapsed().count(path)) children = cell->get_children();
  }
  for (const auto& child : children) {
    // The line break is written before it is known whether the child has any text. With 10 bytes
    // in `out` the break makes 11; if the child adds nothing the size is still 11, and the text is
    // cut back to 10.
    const std::size_t before = out.size();
    out += '\n';
    path.path.push_back(child);
    append_visible_text(editor, path, depth + 1, cells, out);
    path.path.pop_back();
    if (out.size() == before + 1) out.resize(before);  // an empty block adds no line
  }
}

// Goes from the id stored as text to the blob and on to the clipboard. Each step that fails ends
// the copy, so the clipboard is written only with a picture that was found and recognised. An
// unparsable id is only logged, while the later failures also show a toast.
void EditorClipboard::copy_image_cell(const std::string& blob_text, kit::App& app) {
  auto blob_id = Uuid::parse(blob_text);
  if (!blob_id) {
    editor_log()->error("Invalid blob_id for image cell: {}", blob_text);
    return;
  }
  auto* blobs = app.try_global<backend::GlobalBlobManager>();
  // Starts out as a failure, so a missing blob manager takes the same way out as a load that went
  // wrong.
  base::Result<std::optional<std::pair<backend::Bytes, std::string>>> image =
      base::fail(base::ErrorKind::io, "no blob store");
  if (blobs && blobs->manager) image = blobs->manager->get_image(*blob_id);
  if (!image) {
    editor_log()->error("Failed to load image: {}", image.error());
    toasts::show_error_toast("Failed to load image", app);
    return;
  }
  // Two layers are told apart: the result above says whether the store could be read, the optional
  // inside it whether it holds this blob.
  if (!*image) {
    editor_log()->warn("Image not found in database: {}", blob_id->to_string());
    toasts::show_error_toast("Image not found", app);
    return;
  }
  // These names refer into `image`, which therefore has to outlive the copy below.
  const auto& [bytes, mime_type] = **image;
  if (auto copied = copy_image_to_clipboard(app, bytes, mime_type); !copied) {
    editor_log()->error("Failed to copy image to clipboard: {}", copied.error());
    toasts::show_error_toast("Failed to copy image", app);
    return;
  }
  editor_log()->info("✅ Image copied to clipboard: blob_id={}, mime_type={}", blob_id->to_string(),
                     mime_type);
  toasts::show_success_toast("Image copied to clipboard", app);
}

base::Result<void> EditorClipboard::copy_image_to_clipboard(kit::App& app,
                                                            const backend::Bytes& bytes,
                                                            const std::string& mime_type) {
  // The platform turns the encoded picture into the pasteboard's own forms; only data that
  // really is a picture may go there.
  auto format = backend::detect_image_format(bytes);
  if (!format)
    return base::fail(base::ErrorKind::invalid, "Failed to decode image: {}", format.error());
  editor_log()->debug("Copying image to clipboard: {} bytes, mime_type={}", bytes.size(),
                      mime_type);
  app.write_clipboard_image(*format, std::string(bytes.begin(), bytes.end()));
  return {};
}

void EditorClipboard::copy_cell_id(const CellsEditor& editor, Context<CellsEditor>& cx) const {
  const std::optional<PathIdentifier>& selected = editor.selection().selected();
  if (!selected) {
    editor_log()->error("❌ 没有选中的节点，无法复制 ID");
    return;
  }
  // A selection can exist with an empty path, and `back()` on an empty path would be undefined.
  if (selected->path.empty()) return;
  std::string text = "cell id: " + selected->path.back().to_string();
  cx.app().write_clipboard_text(text);
  editor_log()->info("Copied cell id to system clipboard: {}", text);
}

// --- Paste --------------------------------------------------------------------------------

void EditorClipboard::handle_paste_from_clipboard(CellsEditor& editor, bool above,
                                                  Window& window, Context<CellsEditor>& cx) {
  // Sources are tried in a fixed order: the application's own copied cell, then the system
  // clipboard's text, then its image. The first usable one ends the call.
  auto& state = app::state::global_state();
  // A copy of the record: the paste itself runs with the lock released.
  std::optional<CopiedCell> copied;
  // A failed read of the state leaves `copied` empty, and the paste goes on with the system
  // clipboard.
  if (auto read = state.with([](GlobalState& s) { return s.global_clipboard; }); read)
    copied = *read;
  if (copied) {
    const std::string id = copied->cell_id.to_string();
    base::Result<void> pasted;
    switch (copied->kind) {
      case CopiedCell::Kind::Reference:
        editor_log()->info("🌲 从全局剪贴板{}粘贴 ref cell，引用 ID: {}", direction(above), id);
        pasted = editor.structure().paste_ref_cell_internal(editor, copied->cell_id, above, cx);
        if (!pasted)
          editor_log()->error(fmt::runtime(above ? "Failed to paste ref cell above: {}"
                                                 : "Failed to paste ref cell: {}"),
                              pasted.error());
        break;
      case CopiedCell::Kind::Embed:
        editor_log()->info("🌲 从全局剪贴板{}粘贴 embed ref，引用 ID: {}", direction(above), id);
        pasted = editor.structure().paste_embed_cell_internal(editor, copied->cell_id, above, cx);
        if (!pasted)
          editor_log()->error(fmt::runtime(above ? "Failed to paste embed cell above: {}"
                                                 : "Failed to paste embed cell: {}"),
                              pasted.error());
        break;
      case CopiedCell::Kind::Detached:
        editor_log()->info("🌲 从全局剪贴板{}粘贴被 detach 的 cell: {}", direction(above), id);
        // The window is passed along because a cut cell may become a root, which is announced by
        // an action dispatched on it.
        pasted = paste_detached_cell(editor, copied->cell_id, above, &window, cx);
        break;
    }
    // Kept after a failure: a cut cell has no parent, and the record is the only way back to
    // it. Cleared only while it still is the record this paste used.
    if (pasted) {
      bool cleared = false;
      (void)state.with([&](GlobalState& s) {
        // The lock was released during the paste, so another cell may have been copied or cut
        // meanwhile. Resetting without this comparison would throw that newer record away.
        if (s.global_clipboard != copied) return;
        s.global_clipboard.reset();
        cleared = true;
      });
      if (cleared) editor_log()->info("🗑️ Cleared clipboard after paste");
    }
    // Returns after a failure as well: a copied cell that could not be pasted is not replaced by
    // whatever the system clipboard happens to hold.
    return;
  }

  auto text = cx.app().read_clipboard_text();
  auto image = cx.app().read_clipboard_image();
  if (!text && !image) {
    editor_log()->debug("📋 System clipboard is empty");
    return;
  }
  if (text) {
    std::string trimmed(base::trim_unicode_whitespace(*text));
    // Text made only of whitespace counts as none, so an image that came along with it is still
    // pasted.
    if (!trimmed.empty()) {
      editor_log()->info("📋 从系统剪贴板{}粘贴文本: {} chars", direction(above), trimmed.size());
      paste_content_internal(editor, std::move(trimmed), above, cx);
      return;
    }
  }
  if (!image) {
    editor_log()->debug("📋 System clipboard has no usable content");
    return;
  }
  PastedImage pasted = pasted_image_from(image->second);
  editor_log()->info("📋 从系统剪贴板检测到图片: {}x{}, {} bytes", pasted.width, pasted.height,
                     pasted.bytes.size());
  // The blob store and the new cell follow in a task of their own, after this action ends.
  auto shared = std::make_shared<PastedImage>(std::move(pasted));
  // The closure shares the picture by pointer, so copying the closure does not copy the bytes. The
  // task moves them out, which leaves the shared picture emptied and allows only one run. The
  // editor comes in as a weak handle, since it may be closed before the task starts.
  cx.spawn([shared, above](kit::WeakEntity<CellsEditor> weak, kit::App& app) {
      process_and_paste_image(std::move(*shared), above, weak, app);
    }).detach();
}

base::Result<void> EditorClipboard::paste_detached_cell(CellsEditor& editor, const Uuid& id,
                                                        bool above, Window* window,
                                                        Context<CellsEditor>& cx) {
  kit::App& app = cx.app();
  const kit::Entity<CellsEditorModel>& model = editor.model();
  // With a selection the cell is moved next to it or, if a root is selected, into it; otherwise it
  // is made a root of this editor. Every failure returns before the selection changes, and the
  // error tells the caller to keep the copied record.
  if (editor.selection().selected() && !editor.selection().selected()->path.empty()) {
    const PathIdentifier selected = *editor.selection().selected();
    // Pasted above a root, the cell becomes its last child; below it, its first.
    using RootChild = Structure::RootChild;
    auto place = Structure::insertion_place(editor, selected, above, app,
                                            above ? RootChild::Last : RootChild::First);
    if (!place) {
      editor_log()->error("Failed to move detached cell: {}", place.error());
      return std::move(place).take_error();
    }
    if (auto moved = manager(app).move_cell_to_position(id, *place); !moved) {
      editor_log()->error("Failed to move detached cell: {}", moved.error());
      return moved;
    }
    // If the new row cannot be found, a two-step path of the selected cell and the pasted one
    // stands in for it.
    editor.selection().select_and_reveal(
        editor,
        Structure::row_of_inserted(editor, selected, id, app)
            .value_or(PathIdentifier{{selected.path.back(), id}}),
        cx);
    cx.notify();
    editor_log()->info("✅ Successfully moved detached cell {} to new position", id.to_string());
    return {};
  }

  // Nothing selected: the cut cell becomes this editor's first root.
  if (!app.read(model).has_root(id)) {
    auto resolved = resolve_to_root(app, id);
    PathIdentifier path = resolved.empty() ? PathIdentifier::root(id) : PathIdentifier{resolved};
    // A page keeps its roots on the server too; without that the parentless cell would be
    // lost again once this editor closes.
    if (auto page = app.read(model).page_id) {
      // The page is updated before the editor's model. If that fails the function returns with the
      // local roots untouched, so both sides still agree.
      if (auto added = manager(app).add_page_root(*page, id); !added) {
        editor_log()->error("Could not add root {} to the page: {}", id.to_string(), added.error());
        return added;
      }
    }
    app.update(model, [&](CellsEditorModel& roots, Context<CellsEditorModel>& mcx) {
      // Index 0 puts the cell before the existing roots.
      roots.insert_root(0, path);
      mcx.notify();
    });
    // Dispatched after the update, so `get_roots` already includes the new root. Callers may pass
    // no window, and then nothing is dispatched.
    if (window) window->dispatch_action(RootCellsOrderChanged(editor.get_roots(app)));
  }
  editor.selection().select_and_reveal(editor, PathIdentifier::root(id), cx);
  editor.focus_self(window);
  cx.notify();
  editor_log()->info("✅ Added detached cell {} as root cell", id.to_string());
  return {};
}

void EditorClipboard::paste_content_internal(CellsEditor& editor, std::string text, bool above,
                                             Context<CellsEditor>& cx) {
  kit::App& app = cx.app();
  // Unlike a cut cell, pasted text has no fallback as a new root: without a selected cell there is
  // no position to compute, and nothing is created.
  if (!editor.selection().selected() || editor.selection().selected()->path.empty()) {
    editor_log()->warn("No cell selected, cannot paste content");
    return;
  }
  const PathIdentifier selected = *editor.selection().selected();
  // Under a selected root the text becomes its first child, whichever way it was pasted.
  auto at = Structure::calculate_insertion_position(editor, selected, above, app,
                                                    Structure::RootChild::First);
  if (!at) {
    editor_log()->error("Failed to create markdown cell: {}", at.error());
    return;
  }
  // Position and creation are separate steps: `at` names the parent and the sibling the new cell
  // follows, and `create_cell` receives both together with the moved text.
  auto created = manager(app).create_cell(backend::NewCellKind::markdown(std::move(text)),
                                          at->parent, at->previous_sibling);
  if (!created) {
    editor_log()->error("Failed to create markdown cell: {}", created.error());
    return;
  }
  // The lock belongs to a temporary and is released at the end of this statement, before the row
  // lookup.
  const Uuid new_id = (*created)->lock()->id;
  // If no row is found for the new cell, it still exists and the selection simply stays where it
  // was.
  if (auto row = Structure::row_of_inserted(editor, selected, new_id, app))
    editor.selection().select_and_reveal(editor, *row, cx);
  cx.notify();
}

base::Result<void> EditorClipboard::create_image_cell_internal(CellsEditor& editor,
                                                               const Uuid& blob_id,
                                                               std::string_view /*mime_type*/,
                                                               bool above,
                                                               Context<CellsEditor>& cx) {
  // Runs from the task that stored the picture, so the selection is read now and not when the
  // paste was asked for. If it moved in between, the image goes next to the cell selected now; if
  // it is gone, the call fails.
  kit::App& app = cx.app();
  editor_log()->info("Creating new image cell {}", above ? "above" : "below");
  if (!editor.selection().selected() || editor.selection().selected()->path.empty())
    return base::fail(base::ErrorKind::invalid, "没有选中的节点，无法粘贴图片");
  const PathIdentifier selected = *editor.selection().selected();
  auto at = Structure::calculate_insertion_position(editor, selected, above, app);
  if (!at) return std::move(at).take_error();
  auto created = manager(app).create_cell(backend::NewCellKind::image(blob_id.to_string()),
                                          at->parent, at->previous_sibling);
  // Passes the original error kind on, so a caller can still tell the failures apart; only the
  // message is extended.
  if (!created) return base::fail(created.error_kind(), "创建图片 cell 失败: {}", created.error());
  const Uuid new_id = (*created)->lock()->id;
  if (auto row = Structure::row_of_inserted(editor, selected, new_id, app)) {
    // The parent is opened before the selection moves, because a row under a collapsed parent
    // would not be shown and could not be revealed.
    if (auto shown_under = row->parent()) editor.selection().expand(*shown_under);
    editor.selection().select_and_reveal(editor, *row, cx);
  }
  cx.notify();
  return {};
}

EditorClipboard::PastedImage EditorClipboard::pasted_image_from(const std::string& bytes) {
  PastedImage image;
  image.bytes.assign(bytes.begin(), bytes.end());
  // A PNG names its size in its header; other formats are logged without one.
  static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto& b = image.bytes;
  // The 24 bytes are the 8 of the signature, 4 of chunk length, 4 of chunk type and 4 each for
  // width and height. Checking the length first keeps the reads at 16 to 23 inside the buffer.
  if (b.size() >= 24 && std::equal(std::begin(kPng), std::end(kPng), b.begin())) {
    // Reads four bytes with the most significant first, as PNG stores its numbers: 00 00 03 20
    // gives 3 × 256 + 32 = 800. Each byte is widened before the shift so that the top one does not
    // overflow a signed int.
    auto be32 = [&](std::size_t at) {
      return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
             (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
    };
    image.width = be32(16);
    image.height = be32(20);
  }
  return image;
}

namespace {

// Past the pixel cap a picture could never be shown: it is refused with a toast.
bool refuse_oversized(kit::ImageDimensions size, kit::App& app) {
  // The cap itself is still allowed. A true result means that the user has already been told and
  // the caller only has to stop.
  if (size.pixels() <= kit::max_image_pixels) return false;
  editor_log()->error("🚫 Image too large: {}x{} pixels (max {} pixels). Skipping.", size.width,
                      size.height, kit::max_image_pixels);
  toasts::show_warning_toast(
      fmt::format("Image too large ({}×{} pixels). Maximum allowed is {} megapixels.", size.width,
                  size.height, kit::max_image_pixels / 1'000'000),
      app);
  return true;
}

}  // namespace

void EditorClipboard::process_and_paste_image(PastedImage image, bool above,
                                              kit::WeakEntity<CellsEditor> editor, kit::App& app) {
  using backend::clipboard::kMaxImageBytes;
  constexpr std::size_t kMaxMegabytes = kMaxImageBytes / 1048576;
  // The incoming size is checked before any decoding or conversion, so an oversized picture costs
  // no further memory. The comparison is in bytes; the whole megabytes serve only the message.
  if (image.bytes.size() > kMaxImageBytes) {
    editor_log()->error("🚫 Image too large: {} bytes (max {} bytes). Skipping to prevent OOM.",
                        image.bytes.size(), kMaxImageBytes);
    toasts::show_warning_toast(
        fmt::format("Image too large ({:.1f} MB). Maximum allowed size is {} MB.",
                    megabytes(image.bytes.size()), kMaxMegabytes),
        app);
    return;
  }
  backend::Bytes data;
  std::string mime_type;
  // Bytes that are already an encoded picture are stored unchanged, without a second encoding.
  // Anything else is treated as raw pixels of the given width and height.
  if (auto format = backend::detect_image_format(image.bytes)) {
    editor_log()->debug("Detected encoded image format: {}", *format);
    data = std::move(image.bytes);
    mime_type = *format;
  } else {
    // Raw pixels are checked before they are encoded.
    if (refuse_oversized({image.width, image.height}, app)) return;
    editor_log()->debug("Converting raw pixels to PNG...");
    auto png = backend::clipboard::convert_raw_pixels_to_png(
        backend::RawPixels{image.width, image.height, std::move(image.bytes)});
    if (!png) {
      editor_log()->error("Failed to convert pixels to PNG: {}", png.error());
      return;
    }
    editor_log()->debug("Converted to PNG, size: {} bytes", png->size());
    data = std::move(*png);
    mime_type = "image/png";
  }
  // A picture the rows could never decode is not stored either.
  const std::string_view encoded(reinterpret_cast<const char*>(data.data()), data.size());
  // Looks at the encoded data, so it covers both branches above. If the dimensions cannot be read,
  // the picture is not refused here.
  if (auto size = kit::image_dimensions(encoded); size && refuse_oversized(*size, app)) return;
  // Encoding can yield more bytes than the raw pixels had, so the size is checked again. Data that
  // came in encoded passed the same limit at the top and has not changed since.
  if (data.size() > kMaxImageBytes) {
    editor_log()->error(
        "🚫 Converted image too large: {} bytes (max {} bytes). Skipping to prevent OOM.",
        data.size(), kMaxImageBytes);
    toasts::show_warning_toast(
        fmt::format("Converted image too large ({:.1f} MB). Maximum allowed size is {} MB.",
                    megabytes(data.size()), kMaxMegabytes),
        app);
    return;
  }
  // The blob is stored first because the cell holds nothing but its id. `data` is moved away here,
  // so the `encoded` view over it must not be used after this call.
  auto blob_id =
      backend::clipboard::store_image_with_global_manager(std::move(data), mime_type, app);
  if (!blob_id) {
    editor_log()->error("Failed to store image: {}", blob_id.error());
    return;
  }
  editor_log()->debug("Image stored, blob_id: {}", blob_id->to_string());
  // The cell is created through the weak handle, the editor being needed only for this last step.
  // A failure here is logged, and the blob stored above is not removed by this function.
  app.update_weak(editor, [&](CellsEditor& self, Context<CellsEditor>& cx) {
    if (auto created = self.clipboard().create_image_cell_internal(self, *blob_id, mime_type, above, cx);
        !created)
      editor_log()->error("Failed to create image cell: {}", created.error());
  });
}

}  // namespace ulvane::ui::cells_editor
