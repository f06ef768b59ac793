/*
 * Carries out cell-link completions for the cells editor. The confirming actions share one path:
 * the text view of the edited cell confirms the menu entry, the id is parsed from the inserted
 * link, that link is removed from the text again, and the id is paired with the selected row. What
 * follows depends on whether the row is a root: roots are swapped in the editor's model and in the
 * page, other cells are changed through the cell manager. Steps that can be refused come before
 * the ones that depend on them, and a refusal is logged and ends the action. Converting a cell
 * needs neither the menu nor edit mode.
 */
#include "src/ui/completions/completion_actions.hpp"

#include <fmt/format.h>

#include "kit/editor/editor_view.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/completions/combined_completion.hpp"
#include "src/ui/completions/log.hpp"
#include "src/ui/completions/text_chars.hpp"

namespace ulvane::ui::completions {

using cells_editor::PathIdentifier;
using kit::Context;
using kit::Window;
using kit::editor::EditorView;

namespace {

// The opening parenthesis is part of the prefix, so a bare address in running text does not match;
// the id runs from the end of the prefix to the next closing parenthesis.
constexpr std::string_view kLinkPrefix = "(ulvane://cell/";

backend::CellManager& manager(kit::App& app) {
  return backend::global_cell_manager(app);
}

// The text view of the cell being edited; none, with a warning that says what could not be
// done, when the editor is not editing or has no text view.
std::optional<kit::Entity<EditorView>> editing_text_view(const CellsEditor& editor, kit::App& app,
                                                         std::string_view what) {
  // `what` completes the sentence "Cannot ...", so callers pass a verb phrase such as "show
  // completions". Both checks must pass before the cell editor is dereferenced in the last line.
  if (!editor.editing().is_editing()) {
    actions_log()->warn("Cannot {}: not in editing mode", what);
    return std::nullopt;
  }
  if (!editor.editing().cell_editor()) {
    actions_log()->warn("Cannot {}: no active cell editor", what);
    return std::nullopt;
  }
  return app.read(*editor.editing().cell_editor()).editor();
}

// Applies the menu's selected entry and takes the link it inserted back out of the text, so
// only the user's other text stays. The chosen cell, or none when no entry was confirmed or
// its text names no cell.
std::optional<Uuid> confirm_chosen_cell(const kit::Entity<EditorView>& view, kit::App& app) {
  // Filled in by the lambda below. It stays empty both when nothing was confirmed and when the
  // text names no cell, and those two cases share the error message at the end.
  std::optional<Uuid> target;
  app.update(view, [&](EditorView& v, Context<EditorView>& ecx) {
    // Confirming has already put the link into the text, so from here on the work is to read the
    // id and undo that insertion.
    auto item = v.confirm_completion(ecx);
    if (!item) return;
    target = extract_cell_id_from_completion(item->new_text);
    // Text that names no cell is left in the editor as an ordinary completion.
    if (!target) return;
    auto& editor = v.editor();
    std::size_t start = item->replace_range.start;
    // The link is expected at the start of the replaced range. If the text there differs, the
    // first occurrence of the link anywhere in the text is taken instead.
    if (editor.text().compare(start, item->new_text.size(), item->new_text) != 0)
      start = editor.text().find(item->new_text);
    // With the link nowhere in the text there is nothing to take out, but `target` is already set,
    // so the caller still gets the chosen cell.
    if (start == std::string::npos) return;
    // The end comes from the length of the inserted text, not from the replaced range, which
    // measured the text before the insertion. With a start of 4 and a link of 60 bytes, bytes 4 to
    // 64 go.
    editor.replace_range({start, start + item->new_text.size()}, "");
    // Reached only after text was really removed; the early returns above skip it.
    v.changed(ecx);
  });
  if (!target) actions_log()->error("Could not extract cell ID from completion text");
  return target;
}

// The cell the menu's confirmed entry names, and the selected row it was chosen for.
struct Chosen {
  // Both members are copies, so they keep naming the same cells while the actions change the
  // selection and leave edit mode.
  Uuid target;
  PathIdentifier selected;
};

// None, with the reason logged where there is one, when no cell is edited, no entry names a
// cell or no row is selected.
std::optional<Chosen> choose_for_selected_row(CellsEditor& editor, kit::App& app,
                                              std::string_view what) {
  // The editing check comes first because confirming changes the text; without a text view nothing
  // has been touched yet.
  auto view = editing_text_view(editor, app, what);
  if (!view) return std::nullopt;
  auto target = confirm_chosen_cell(*view, app);
  if (!target) return std::nullopt;
  const auto selected = editor.selection().selected();
  // Callers take `path.back()` without a check of their own and rely on this refusal of empty
  // paths.
  if (!selected || selected->path.empty()) return std::nullopt;
  return Chosen{*target, *selected};
}

// A reference to `target`, or an embed of it, made at the place given.
base::Result<backend::CellHandle> create_link_cell(backend::CellManager& cells, bool embed,
                                                   const Uuid& target,
                                                   const std::optional<Uuid>& parent,
                                                   const std::optional<Uuid>& previous) {
  // Both calls give the same result type, so callers handle a refusal in one place. A new root is
  // made by passing neither a parent nor a previous sibling.
  return embed ? cells.create_embed_cell(target, parent, previous)
               : cells.create_cell(backend::NewCellKind::ref(target), parent, previous);
}

// The roots model: `replacement` takes the place of `old_root`, with `path` stored for it.
// The change is saved the way the editor's roots are kept: a page's roots on the server.
void replace_root_in_model(CellsEditor& editor, const Uuid& old_root, const Uuid& replacement,
                           const PathIdentifier& path, std::size_t index, kit::App& app) {
  // The model changes first and notifies its observers; the page on the server follows below.
  app.update(editor.model(), [&](cells_editor::CellsEditorModel& model,
                                 Context<cells_editor::CellsEditorModel>& mcx) {
    (void)model.replace_root_with_deduplication(index, path, false);
    mcx.notify();
  });
  auto page = app.read(editor.model()).page_id;
  // An editor without a page has no server-side list of roots to update, so the model change is
  // all there is.
  if (!page) return;
  // The new root is added before the old one is removed. If adding fails, the function returns
  // before the removal, and the page keeps the root it had.
  if (auto added = manager(app).add_page_root(*page, replacement); !added) {
    actions_log()->error("Could not add root {} to the page: {}", replacement.to_string(),
                         added.error());
    return;
  }
  if (auto removed = manager(app).remove_page_root(*page, old_root); !removed)
    actions_log()->error("Could not remove root {} from the page: {}", old_root.to_string(),
                         removed.error());
}

// The path from the topmost ancestor down to `id`. When nothing can be resolved, the cell is
// treated as a root itself, so the model still gets a path that names it.
PathIdentifier path_from_root(const Uuid& id, kit::App& app) {
  auto path = cells_editor::resolve_to_root(app, id);
  if (path.empty()) return PathIdentifier::root(id);
  return PathIdentifier{std::move(path)};
}

}  // namespace

// Scans link by link and keeps the latest id that parses, so a later link wins over an earlier one
// and a malformed id leaves the earlier result in place. An unclosed link ends the scan with what
// was found so far.
std::optional<Uuid> extract_cell_id_from_completion(std::string_view text) {
  std::optional<Uuid> result;
  std::size_t at = 0;
  while (true) {
    const std::size_t link = text.find(kLinkPrefix, at);
    if (link == std::string_view::npos) return result;
    // The prefix is 15 bytes long. After a label of "[x]" the link matches at 3, the id starts at
    // 18, and a closing parenthesis at 54 gives an id of 36 characters.
    const std::size_t id_start = link + kLinkPrefix.size();
    const std::size_t close = text.find(')', id_start);
    if (close == std::string_view::npos) return result;
    if (auto id = Uuid::parse(text.substr(id_start, close - id_start))) result = *id;
    // Resuming at the closing parenthesis always moves forward, which guarantees that the loop
    // ends.
    at = close;
  }
}

// The menu is opened whether or not there is a selection or a provider; those only decide if a
// selection is cached beforehand.
void show_completions_action(CellsEditor& editor, Window&, Context<CellsEditor>& cx) {
  auto view = editing_text_view(editor, cx.app(), "show completions");
  if (!view) return;
  // The selection has to be cached before `show_completions` runs at the end, so that it is in
  // place when the menu opens.
  if (const auto& provider = editor.completion_provider()) {
    actions_log()->info("show_completions_action: combined_provider exists, checking selection");
    const auto& text_model = cx.app().read(*view).editor();
    const auto selection = text_model.newest_selection();
    const std::size_t start = selection.start();
    const std::size_t end = selection.end();
    actions_log()->info("show_completions_action: selection offsets: start={}, end={}", start, end);
    if (start == end) {
      actions_log()->info("show_completions_action: no selection (start == end)");
    } else {
      // Offsets are bytes: a selection from 3 to 8 copies 5 bytes starting at 3. The log cuts the
      // text to 50 characters but reports its full length in bytes.
      std::string selected = text_model.text().substr(start, end - start);
      actions_log()->info("show_completions_action: selected_text='{}' (len={})",
                          char_prefix(selected, 50), selected.size());
      // Trimming only tests for content. The text is cached untrimmed, so its length still equals
      // `end - start`. It is moved away here, which is why the logging comes first.
      if (!trim_whitespace(selected).empty())
        provider->cell_link_provider().cache_selection(std::move(selected), start, end);
    }
  } else {
    actions_log()->info("show_completions_action: no combined_provider");
  }
  cx.app().update(*view, [](EditorView& v, Context<EditorView>& ecx) { v.show_completions(ecx); });
}

// Adds a cell beside the edited one, which stays where it is and remains in edit mode. A root is
// handed over to `create_cell_from_completion`, which replaces it instead.
void confirm_completion_as_cell(CellsEditor& editor, bool embed, Window& window,
                                Context<CellsEditor>& cx) {
  const std::string_view kind = embed ? "embed" : "reference";
  const auto chosen =
      choose_for_selected_row(editor, cx.app(), fmt::format("confirm completion as {}", kind));
  if (!chosen) return;
  const auto& [target, selected] = *chosen;
  // Safe on this path because `choose_for_selected_row` returns nothing for an empty path.
  const Uuid current = selected.path.back();
  if (editor.is_root_path(cx.app(), selected)) {
    create_cell_from_completion(editor, current, target, embed, window, cx);
    return;
  }
  // The place is settled before a cell is created, so a refused position leaves the cell tree as
  // it was.
  auto place =
      cells_editor::Structure::calculate_insertion_position(editor, selected, true, cx.app());
  if (!place) {
    actions_log()->error("Failed to create {} cell: {}", kind, place.error());
    return;
  }
  auto& cells = manager(cx.app());
  auto created = create_link_cell(cells, embed, target, place->parent, place->previous_sibling);
  if (!created) {
    actions_log()->error("Failed to create {} cell: {}", kind, created.error());
    return;
  }
  actions_log()->info("Successfully created {} cell above current cell for target: {}", kind,
                      target.to_string());
  cx.notify();
}

// The order matters: find the root's index, create the cell, swap it into the model, leave edit
// mode, then select the new root. Selecting comes last because the row must be among the roots by
// then.
void create_cell_from_completion(CellsEditor& editor, const Uuid& root, const Uuid& target,
                                 bool embed, Window& window, Context<CellsEditor>& cx) {
  const std::string_view kind = embed ? "embed" : "reference";
  // Looked up before anything is created, so an unknown root leaves no stray cell behind. The same
  // index tells the model which place to fill.
  auto index = cx.app().read(editor.model()).position_of(root);
  if (!index) {
    actions_log()->error("Cannot replace root: {} not in root_ids", root.to_string());
    return;
  }
  auto& cells = manager(cx.app());
  auto created = create_link_cell(cells, embed, target, std::nullopt, std::nullopt);
  if (!created) {
    actions_log()->error("Failed to create {} cell as root: {}", kind, created.error());
    return;
  }
  // The id is copied out and the lock is a temporary that ends with this statement, so it is not
  // held during the calls below, which go through the manager again.
  const Uuid new_id = (*created)->lock()->id;
  replace_root_in_model(editor, root, new_id, path_from_root(new_id, cx.app()), *index,
                        cx.app());
  actions_log()->info("Replaced root {} with {} cell {} pointing to {}", root.to_string(), kind,
                      new_id.to_string(), target.to_string());
  (void)editor.editing().save_and_exit_edit(editor, window, cx);
  editor.selection().select_and_reveal(editor, PathIdentifier::root(new_id), cx);
  cx.notify();
}

// A root is replaced by the chosen cell itself, without an embed. Elsewhere a new embed of the
// chosen cell takes the place of the edited cell, which is detached, not deleted.
void confirm_completion_replace_with_embed_action(CellsEditor& editor, Window& window,
                                                  Context<CellsEditor>& cx) {
  const auto chosen = choose_for_selected_row(editor, cx.app(), "confirm completion replace");
  if (!chosen) return;
  const auto& [target, selected] = *chosen;
  const Uuid current = selected.path.back();

  if (editor.is_root_path(cx.app(), selected)) {
    actions_log()->info("Replacing root path {} with cell {}", selected.to_debug_string(),
                        target.to_string());
    auto index = cx.app().read(editor.model()).position_of(current);
    if (!index) {
      actions_log()->error("Could not find root path {} to replace", selected.to_debug_string());
      return;
    }
    replace_root_in_model(editor, current, target, path_from_root(target, cx.app()), *index,
                          cx.app());
    (void)editor.editing().save_and_exit_edit(editor, window, cx);
    editor.selection().select_and_reveal(editor, PathIdentifier::root(target), cx);
    actions_log()->info("Successfully replaced root path {} with {}", selected.to_debug_string(),
                        target.to_string());
    cx.notify();
    return;
  }

  actions_log()->info("Replacing cell {} with embed cell pointing to {}", current.to_string(),
                      target.to_string());
  // Resolved while the cell is still attached, since its parent and previous sibling describe the
  // place the embed must take.
  const auto place = cells_editor::Structure::position_at(
      {backend::MovePosition::Kind::Before, current}, cx.app());
  auto& cells = manager(cx.app());
  // The embed goes in first, right before the cell: when it is refused (a cycle, say), the
  // cell has not moved.
  auto created = cells.create_embed_cell(target, place.parent, place.previous_sibling);
  if (!created) {
    actions_log()->error("Failed to create embed cell: {}", created.error());
    return;
  }
  const Uuid embed_id = (*created)->lock()->id;
  // Undoes the first step if the second fails: the embed is deleted again, so the edited cell does
  // not end up with an unwanted neighbour. Edit mode and selection stay as they were.
  if (auto detached = cells.detach_cell(current); !detached) {
    actions_log()->error("Failed to detach cell {}: {}", current.to_string(), detached.error());
    if (auto removed = cells.delete_cell(embed_id); !removed)
      actions_log()->error("Could not remove embed cell {}: {}", embed_id.to_string(),
                           removed.error());
    cx.notify();
    return;
  }
  actions_log()->info("Successfully replaced cell {} with embed cell {} pointing to {}",
                      current.to_string(), embed_id.to_string(), target.to_string());
  (void)editor.editing().save_and_exit_edit(editor, window, cx);
  // Swaps the last id of the path: root, parent, cell becomes root, parent, embed. A path with a
  // single entry has no parent to show the embed under, so the selection is left alone.
  if (selected.path.size() >= 2) {
    PathIdentifier moved = selected;
    moved.path.back() = embed_id;
    editor.selection().select_and_reveal(editor, moved, cx);
  }
  cx.notify();
}

// Works on the cell named by `id`, which need not be the selected one. The menu is closed and a
// redraw requested before converting, so the menu goes away even if the conversion is refused.
void convert_cell_action(CellsEditor& editor, const Uuid& id, bool embed,
                         Context<CellsEditor>& cx) {
  const auto& selected = editor.selection().selected();
  // Decided before the conversion, while the selection can still be compared with the old id.
  const bool was_selected = selected && !selected->path.empty() && selected->path.back() == id;
  editor.rows().close_row_context_menu();
  cx.notify();
  auto& cells = manager(cx.app());
  auto converted = embed ? cells.convert_to_embed(id) : cells.convert_to_reference(id);
  if (!converted) {
    actions_log()->error("Failed to convert to {}: {}", embed ? "embed" : "reference",
                         converted.error());
    return;
  }
  // A selection on some other cell is not disturbed.
  if (was_selected) editor.selection().replace_selected_cell(*converted);
  cx.notify();
}

void attach_completion_listeners(kit::Element& root, Context<CellsEditor>& cx) {
  using Self = CellsEditor;
  using Cx = Context<CellsEditor>;
  // The listeners capture nothing; they get the editor, window and context with each call.
  cx.on_actions<cells_editor::ShowCompletions>(
      root, [](Self& s, const auto&, Window& w, Cx& cx) { show_completions_action(s, w, cx); });
  cx.on_actions<cells_editor::ConfirmCompletionAsEmbed>(
      root,
      [](Self& s, const auto&, Window& w, Cx& cx) { confirm_completion_as_cell(s, true, w, cx); });
  cx.on_actions<cells_editor::ConfirmCompletionAsReference>(
      root,
      [](Self& s, const auto&, Window& w, Cx& cx) { confirm_completion_as_cell(s, false, w, cx); });
  cx.on_actions<cells_editor::ConfirmCompletionReplaceWithEmbed>(
      root, [](Self& s, const auto&, Window& w, Cx& cx) {
        confirm_completion_replace_with_embed_action(s, w, cx);
      });
  // The two conversion actions carry their own cell id, unlike the confirming actions, which work
  // on the selected row.
  cx.on_actions<cells_editor::ConvertToEmbedAction>(
      root,
      [](Self& s, const auto& a, Window&, Cx& cx) { convert_cell_action(s, a.cell_id, true, cx); });
  cx.on_actions<cells_editor::ConvertToReferenceAction>(
      root, [](Self& s, const auto& a, Window&, Cx& cx) {
        convert_cell_action(s, a.cell_id, false, cx);
      });
}

}  // namespace ulvane::ui::completions
