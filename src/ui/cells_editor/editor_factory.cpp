/*
 * Builds an editor entity in two steps: model, selection and database path are settled while the
 * entity is being created, and the completions are attached afterwards.
 */
#include "src/ui/cells_editor/editor_factory.hpp"

#include "src/ui/completions/combined_completion.hpp"

namespace ulvane::ui::cells_editor {

kit::Entity<CellsEditor> make_cells_editor(const EditorSource& source, kit::App& app) {
  auto editor = app.new_entity<CellsEditor>([&](kit::Context<CellsEditor>& cx) {
    CellsEditor made =
        source.shared_model
            ? CellsEditor::create(*source.shared_model, kit::FocusHandle::create(), cx)
            : CellsEditor::new_with_page(source.page_roots, source.page_id, cx);
    if (!source.select_first_root) made.selection().clear();
    if (source.database) made.set_database_path(*source.database);
    return made;
  });
  // The provider needs a handle to the editor, so it is made once the entity exists; the handle is
  // weak because the editor itself receives the provider.
  auto provider = completions::CombinedCompletionProvider::make(app, editor.downgrade());
  app.update(editor, [&](CellsEditor& e, kit::Context<CellsEditor>&) {
    e.set_completion_provider(std::move(provider));
  });
  return editor;
}

}  // namespace ulvane::ui::cells_editor
