#pragma once
// Slash commands: while the caret's line, up to the caret, begins with "/", the completion
// menu offers commands instead of cell links.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/app.hpp"
#include "kit/editor/completion.hpp"
#include "kit/entity.hpp"
#include "kit/window.hpp"

namespace ulvane::ui::cells_editor {
class CellsEditor;
}

namespace ulvane::ui::completions {

struct CompletionCommand {
  std::string name;         // typed after the slash
  std::string label;        // shown in the menu
  std::string description;  // matched by the filter, never shown
};

std::vector<CompletionCommand> get_available_commands();

// The text between the slash and the caret, and the range from the slash to the caret.
struct SlashQuery {
  std::string query;
  kit::editor::Range range;
};

// The slash at the start of the caret's line (after white space), if there is one.
std::optional<SlashQuery> find_slash_query(std::string_view text, std::size_t cursor);

class CommandCompletionProvider : public kit::editor::CompletionProvider {
 public:
  CommandCompletionProvider() = default;
  // With a cells editor, confirming "query" turns its selected cell into a query cell.
  CommandCompletionProvider(kit::App& app, kit::WeakEntity<cells_editor::CellsEditor> editor)
      : app_(&app), cells_editor_(std::move(editor)) {}

  kit::editor::CompletionResponse completions(const kit::editor::TextEditor& editor,
                                              std::size_t position) override;
  bool is_completion_trigger(const kit::editor::TextEditor& editor, std::size_t position,
                             std::string_view typed) override;

 private:
  kit::App* app_ = nullptr;
  std::optional<kit::WeakEntity<cells_editor::CellsEditor>> cells_editor_;
};

}  // namespace ulvane::ui::completions
