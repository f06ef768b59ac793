#pragma once
// The one completion provider a cells editor hands to its cell editors: slash commands on a
// line that begins with "/", cell links everywhere else. The two lists are never merged.

#include <memory>
#include <optional>

#include "kit/app.hpp"
#include "kit/editor/completion.hpp"
#include "src/ui/completions/cell_link_completion.hpp"
#include "src/ui/completions/command_completion.hpp"

namespace ulvane::ui::completions {

class CombinedCompletionProvider : public kit::editor::CompletionProvider {
 public:
  CombinedCompletionProvider(UlvaneCellGlobalProvider cell_links,
                             CommandCompletionProvider commands)
      : cell_links_(std::move(cell_links)), commands_(std::move(commands)) {}

  // A fresh cell-link provider; with `editor`, "/query" converts that editor's selected cell.
  static std::shared_ptr<CombinedCompletionProvider> make(
      kit::App& app,
      std::optional<kit::WeakEntity<cells_editor::CellsEditor>> editor = std::nullopt);

  UlvaneCellGlobalProvider& cell_link_provider() { return cell_links_; }

  kit::editor::CompletionResponse completions(const kit::editor::TextEditor& editor,
                                              std::size_t position) override;
  // The same routing; the cell links answer when their search comes back.
  void request_completions(const kit::editor::TextEditor& editor, std::size_t position,
                           kit::editor::CompletionReply reply) override;
  bool is_completion_trigger(const kit::editor::TextEditor& editor, std::size_t position,
                             std::string_view typed) override;
  // The menu shows the items in the providers' order.
  bool sort_completions() const override { return false; }
  bool filter_completions() const override { return false; }
  bool supports_snippets() const override { return false; }

 private:
  UlvaneCellGlobalProvider cell_links_;
  CommandCompletionProvider commands_;
};

}  // namespace ulvane::ui::completions
