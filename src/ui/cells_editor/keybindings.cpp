/*
 * Turns two constant tables into key bindings and adds them to a key map. The first table holds
 * keys without a context and is expanded once for each of the two browsing contexts; the second
 * names a context in every row and is already split into batches. Both tables store functions that
 * make actions, so each expansion gets action objects of its own. The result is eight batches, two
 * from the first table and six from the second, handed to the key map in that order.
 */
#include "src/ui/cells_editor/keybindings.hpp"

#include <memory>

#include "kit/app.hpp"
#include "kit/editor/editor_view.hpp"
#include "src/app/actions/actions.hpp"
#include "src/ui/cells_editor/actions.hpp"

namespace ulvane::ui::cells_editor {

namespace {

using kit::KeyBinding;

// A row holds a function and not an action because the table is walked twice and a `unique_ptr`
// could be given away only once. A key of several strokes is written with spaces, as in "y a v c".
// No row binds the beginning of another row's sequence, such as a bare "y" or "g"; keep it so when
// adding keys, or one press would fit both a finished binding and an unfinished one.
struct Key {
  std::string_view keys;
  std::unique_ptr<kit::Action> (*make)();
};

// Gives every action type the same function signature, so that its address fits the `make` field
// of a row. The action is default-constructed, so an action that needs arguments can't be listed
// this way.
template <typename A>
std::unique_ptr<kit::Action> make() {
  return std::make_unique<A>();
}

// Bound once per browsing mode.
const Key kBrowsingKeys[] = {
    {"tab", make<CellIndent>},
    {"shift-tab", make<CellOutdent>},
    {"escape", make<ulvane::actions::SaveAndExitEdit>},
    {"enter", make<ActivateCell>},
    {"cmd-enter", make<CycleTaskStatus>},
    {"m", make<ToggleMark>},
    {"t d", make<ManageDependencies>},
    {"t t", make<ulvane::actions::ShowTaskOverview>},
    {"t r t", make<ulvane::actions::ShowRootTaskOverview>},
    {"t p t", make<ulvane::actions::ShowPageTaskOverview>},
    {"o", make<InsertCellBelow>},
    {"shift-o", make<InsertCellAbove>},
    {"j", make<MoveSelectionDown>},
    {"k", make<MoveSelectionUp>},
    {"shift-k", make<ShowCellInfo>},
    {"ctrl-j", make<MoveNodeDown>},
    {"ctrl-k", make<MoveNodeUp>},
    {"i", make<StartEditingMode>},
    {"a", make<StartEditingMode>},
    {"g g", make<JumpToFirst>},
    {"g f", make<FocusOnCell>},
    {"g d", make<JumpToTarget>},
    {"g p", make<GoToParent>},
    {"g r", make<GoToRoot>},
    {"]", make<GoToNextSibling>},
    {"[", make<GoToPreviousSibling>},
    // Full-width brackets, as a Chinese input method types them.
    {"】", make<GoToNextSibling>},
    {"【", make<GoToPreviousSibling>},
    {"d d", make<DetachNode>},
    {"backspace", make<DeleteCell>},
    {"cmd-backspace", make<DeleteAll>},
    {"y c", make<CopyText>},
    {"y r r", make<CopyRaw>},
    {"y a c", make<CopyTextWithChildren>},
    {"y a r", make<CopyRawWithChildren>},
    {"y a v c", make<CopyTextWithVisibleChildren>},
    {"y r e", make<CopyReference>},
    {"y e", make<CopyEmbed>},
    {"y i", make<CopyId>},
    {"space", make<ToggleExpand>},
    {"z a", make<ToggleExpand>},
    {"z r", make<ToggleExpandRecursive>},
    {"z shift-m", make<CollapseAll>},
    {"z z", make<ReplaceRootWithFocusedCell>},
    {"shift-g", make<JumpToLast>},
    {"ctrl-o", make<JumpBackward>},
    {"ctrl-i", make<JumpForward>},
    {"cmd-n", make<CreateNewRootCell>},
    {"down", make<MoveSelectionDown>},
    {"up", make<MoveSelectionUp>},
    {">", make<IndentNode>},
    {"》", make<IndentNode>},
    {"<", make<OutdentNode>},
    {"《", make<OutdentNode>},
    {"shift-w", make<AddToFloatingWindow>},
    {"/", make<ulvane::actions::OpenSearchWindow>},
    {"cmd-f", make<ToggleSearch>},
    {"shift-p", make<PasteAbove>},
};

// For keys whose meaning depends on the mode. "p" is missing from the browsing table for this
// reason: it pastes below in visual mode but selects the previous match in search-browse mode.
struct ContextKey {
  std::string_view keys;
  std::unique_ptr<kit::Action> (*make)();
  std::string_view context;
};

// Each inner list becomes one batch. The vector is constructed during static initialization, so
// the batches must not be requested from another file's static initializer, which may run before
// it exists.
const std::vector<std::vector<ContextKey>> kSingleContextBatches = {
    {{"p", make<PasteBelow>, kVisualContext}},
    {{"p", make<SelectPreviousMatch>, kSearchBrowseContext},
     {"n", make<SelectNextMatch>, kSearchBrowseContext}},
    {{"cmd-f", make<ToggleSearch>, kSearchFocusedContext}},
    {{"escape", make<ulvane::actions::SaveAndExitEdit>, kEditingContext},
     {"shift-enter", make<SplitCellAtCursor>, kEditingContext},
     {"ctrl-space", make<ShowCompletions>, kEditingContext}},
    {{"escape", make<DismissSearch>, "CellsSearchBar > Editor"},
     {"enter", make<SelectNextMatch>, "CellsSearchBar > Editor"},
     {"shift-enter", make<SelectPreviousMatch>, "CellsSearchBar > Editor"}},
    {{"up", make<kit::editor::SelectPreviousCompletion>, "showing_completions"},
     {"down", make<kit::editor::SelectNextCompletion>, "showing_completions"},
     {"tab", make<kit::editor::ConfirmCompletion>, "showing_completions"},
     {"cmd-e", make<ConfirmCompletionAsEmbed>, "showing_completions"},
     {"cmd-r", make<ConfirmCompletionAsReference>, "showing_completions"},
     {"cmd-enter", make<ConfirmCompletionReplaceWithEmbed>, "showing_completions"},
     {"escape", make<kit::editor::Cancel>, "showing_completions"}},
};

}  // namespace

std::vector<std::vector<KeyBinding>> cells_editor_key_binding_batches() {
  std::vector<std::vector<KeyBinding>> batches;
  for (std::string_view context : {kVisualContext, kSearchBrowseContext}) {
    std::vector<KeyBinding> batch;
    // `key.make()` runs here once per context, so "tab" ends up with two separate CellIndent
    // objects, one in batch 0 and one in batch 1.
    for (const auto& key : kBrowsingKeys) batch.emplace_back(key.keys, key.make(), context);
    batches.push_back(std::move(batch));
  }
  for (const auto& keys : kSingleContextBatches) {
    std::vector<KeyBinding> batch;
    for (const auto& key : keys) batch.emplace_back(key.keys, key.make(), key.context);
    batches.push_back(std::move(batch));
  }
  return batches;
}

// The batches are a temporary built for this call, so each can be moved into the key map. Nothing
// remembers an earlier call: calling again builds and adds them all once more.
void add_cells_editor_key_bindings(kit::Keymap& keymap) {
  for (auto& batch : cells_editor_key_binding_batches()) keymap.add_bindings(std::move(batch));
}

void init_cells_editor_key_bindings(kit::App& app) {
  add_cells_editor_key_bindings(app.keymap());
}

}  // namespace ulvane::ui::cells_editor
