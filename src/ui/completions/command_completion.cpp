/*
 * Offers the slash commands that match the text between a slash and the caret. find_slash_query
 * locates the slash, and completions filters the commands by what follows it and builds items that
 * replace everything from the slash on. With a cells editor at hand, the "query" item also carries
 * a callback for the conversion.
 */
#include "src/ui/completions/command_completion.hpp"

#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/completions/log.hpp"
#include "src/ui/completions/text_chars.hpp"

namespace ulvane::ui::completions {

std::vector<CompletionCommand> get_available_commands() {
  return {{"query", "Query Cell",
           "Convert to Query Cell - Use SQL to query and display cells dynamically"}};
}

// In "a\n  /qu" with the caret at 7 the line starts at 2 and the slash is at 4, giving the query
// "qu" and the range 4-7.
std::optional<SlashQuery> find_slash_query(std::string_view text, std::size_t cursor) {
  cursor = std::min(cursor, text.size());
  const std::size_t newline = text.substr(0, cursor).rfind('\n');
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  const std::string_view line = text.substr(line_start, cursor - line_start);
  const std::string_view trimmed = trim_whitespace(line);
  if (trimmed.empty() || trimmed.front() != '/') return std::nullopt;
  // trimmed is a view into line, so the pointer difference is the width of the leading white
  // space.
  const std::size_t slash = line_start + static_cast<std::size_t>(trimmed.data() - line.data());
  return SlashQuery{std::string(text.substr(slash + 1, cursor - slash - 1)), {slash, cursor}};
}

kit::editor::CompletionResponse CommandCompletionProvider::completions(
    const kit::editor::TextEditor& editor, std::size_t position) {
  kit::editor::CompletionResponse response;
  response.dynamic_width = true;
  auto slash = find_slash_query(editor.text(), position);
  if (!slash) return response;
  command_log()->info("Command completion triggered with query: '{}'", slash->query);
  const std::string query = to_lower(slash->query);
  for (const auto& command : get_available_commands()) {
    // An empty query keeps every command; "sql" finds the query command through its description
    // alone.
    if (!query.empty() && to_lower(command.name).find(query) == std::string::npos &&
        to_lower(command.label).find(query) == std::string::npos &&
        to_lower(command.description).find(query) == std::string::npos)
      continue;
    kit::editor::CompletionItem item;
    item.replace_range = slash->range;
    item.new_text = "/" + command.name;
    item.label = command.label;
    // The callback captures the app pointer and the weak handle, not the provider, so an item does
    // not depend on the provider's lifetime.
    if (command.name == "query" && cells_editor_ && app_) {
      // The conversion runs after the menu's own update, once "/query" is in the text.
      item.on_confirm = [app = app_, weak = *cells_editor_](kit::editor::TextEditor&) {
        app->defer([weak](kit::App& app) {
          // Looked up only when the deferred call runs; with no active window by then, nothing is
          // converted.
          auto window = app.active_window();
          if (!window) return;
          (void)window->update(app, [&](kit::Window& w, kit::App& a) {
            a.update_weak(weak, [&](cells_editor::CellsEditor& e,
                                    kit::Context<cells_editor::CellsEditor>& cx) {
              (void)e.editing().handle_query_command(e, w, cx);
            });
          });
        });
      };
    }
    response.items.push_back(std::move(item));
  }
  return response;
}

bool CommandCompletionProvider::is_completion_trigger(const kit::editor::TextEditor& editor,
                                                      std::size_t position, std::string_view) {
  return find_slash_query(editor.text(), position).has_value();
}

}  // namespace ulvane::ui::completions
