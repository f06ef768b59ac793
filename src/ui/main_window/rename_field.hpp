#pragma once
// The one-line field a rename types into, in the title bar and in the sidebar.

#include <string_view>

#include "kit/app.hpp"
#include "kit/editor/editor_view.hpp"

namespace ulvane::ui::main_window {

// A one-line field holding `text`, all of it selected, so that typing replaces it.
inline kit::Entity<kit::editor::EditorView> new_rename_field(kit::App& app, std::string_view text) {
  using kit::editor::EditorView;
  auto field = app.new_entity<EditorView>([&](kit::Context<EditorView>& ecx) {
    return EditorView(ecx, kit::editor::EditorMode::SingleLine, text);
  });
  app.update(field, [](EditorView& view, kit::Context<EditorView>& ecx) {
    view.editor().select_all();
    view.changed(ecx);
  });
  return field;
}

}  // namespace ulvane::ui::main_window
