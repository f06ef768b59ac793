#pragma once
// The editor of a query cell in edit mode: a one-line Markdown field for the title and a
// multi-line field for the SQL, highlighted. It carries the cell's tags through the edit so the
// save at the end can write them back.

#include <memory>
#include <string>
#include <vector>

#include "kit/app.hpp"
#include "kit/element.hpp"
#include "kit/focus.hpp"
#include "kit/syntax/syntax.hpp"
#include "kit/window.hpp"
#include "src/backend/query_content.hpp"
#include "src/ui/cells_editor/cell_editor.hpp"

namespace ulvane::ui::cells_editor {

// The result limit every saved query gets.
inline constexpr std::uint64_t kQueryMaxResults = 100;

// The content a query cell opens with when its own does not parse.
backend::QueryCellContent default_query_content();

// The SQL highlight query, holding only the nodes and fields the SQL grammar in use has.
std::string query_sql_highlights();
// A registry with the SQL grammar and that query, coloured by the editing theme.
std::shared_ptr<const kit::syntax::GrammarRegistry> query_sql_registry();

class QueryCellEditor {
 public:
  static QueryCellEditor create(backend::QueryCellContent content, std::vector<std::string> tags,
                                kit::Context<QueryCellEditor>& cx);

  // The title and SQL as typed, nothing trimmed, with the fixed result limit.
  backend::QueryCellContent get_content(kit::App& app) const;
  const std::vector<std::string>& tags() const { return tags_; }
  void focus_title(kit::Window& window, kit::App& app) const;
  void focus_sql(kit::Window& window, kit::App& app) const;
  // Whether the window's focus is in either field.
  bool contains_focus(const kit::Window& window, kit::App& app) const;
  const kit::Entity<CellEditor>& title_editor() const { return title_editor_; }
  const kit::Entity<CellEditor>& sql_editor() const { return sql_editor_; }

  kit::Element render(kit::Window& window, kit::Context<QueryCellEditor>& cx);

 private:
  QueryCellEditor() = default;
  std::vector<std::string> tags_;
  kit::FocusHandle focus_handle_;
  kit::Entity<CellEditor> title_editor_;
  kit::Entity<CellEditor> sql_editor_;
};

}  // namespace ulvane::ui::cells_editor
