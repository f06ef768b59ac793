/*
 * Sends each request to one of two providers, depending on whether find_slash_query finds a slash
 * command before the caret. The three methods that route share this test, so trigger and list
 * agree for the same text and caret. A selection cached in the cell-link provider stays there
 * while requests go to the commands.
 */
#include "src/ui/completions/combined_completion.hpp"

#include "src/ui/completions/log.hpp"

namespace ulvane::ui::completions {

std::shared_ptr<CombinedCompletionProvider> CombinedCompletionProvider::make(
    kit::App& app, std::optional<kit::WeakEntity<cells_editor::CellsEditor>> editor) {
  // Without a cells editor the commands are still offered, but confirming "/query" only inserts
  // the text, as no conversion is attached.
  CommandCompletionProvider commands =
      editor ? CommandCompletionProvider(app, *editor) : CommandCompletionProvider();
  return std::make_shared<CombinedCompletionProvider>(UlvaneCellGlobalProvider(app),
                                                      std::move(commands));
}

kit::editor::CompletionResponse CombinedCompletionProvider::completions(
    const kit::editor::TextEditor& editor, std::size_t position) {
  if (find_slash_query(editor.text(), position)) {
    combined_log()->debug("Using command completion provider");
    return commands_.completions(editor, position);
  }
  combined_log()->debug("Using cell completion provider");
  return cell_links_.completions(editor, position);
}

void CombinedCompletionProvider::request_completions(const kit::editor::TextEditor& editor,
                                                     std::size_t position,
                                                     kit::editor::CompletionReply reply) {
  if (find_slash_query(editor.text(), position)) {
    combined_log()->debug("Using command completion provider");
    // The command list needs no server, so the reply is called before this method returns.
    return reply(commands_.completions(editor, position));
  }
  combined_log()->debug("Using cell completion provider");
  cell_links_.request_completions(editor, position, std::move(reply));
}

bool CombinedCompletionProvider::is_completion_trigger(const kit::editor::TextEditor& editor,
                                                       std::size_t position,
                                                       std::string_view typed) {
  if (find_slash_query(editor.text(), position))
    return commands_.is_completion_trigger(editor, position, typed);
  return true;
}

}  // namespace ulvane::ui::completions
