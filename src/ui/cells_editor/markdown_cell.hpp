#pragma once
// The read-only text of a Markdown cell in a row, and the links in it. Each cell keeps one
// Markdown view for the life of the editor, so a cell shown in two rows shares it and a changed
// text renders again without a new view.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/uuid.hpp"
#include "kit/app.hpp"
#include "kit/element.hpp"
#include "kit/markdown/markdown_element.hpp"

namespace ulvane::ui::cells_editor {

using base::Uuid;

using MarkdownViews = std::unordered_map<Uuid, std::shared_ptr<kit::markdown::MarkdownView>>;

// What a click on a link does: web and mail links go to the desktop's opener, cell links stay
// in the application, anything else (file:, javascript:, custom schemes) is refused.
enum class LinkTarget { External, Cell, Refused };
LinkTarget classify_link(std::string_view url);

// Called with a cell link's cell when one is clicked.
using OpenCellLink = std::function<void(const Uuid&, kit::Window&, kit::App&)>;

// Rows are at least this high, so an empty cell stays visible and clickable.
inline constexpr float kEmptyCellMinHeight = 23.f;

// The rendered text of `text` for cell `id`; the view is taken from `views` or made there.
// `element_id` names the text element (links need it to be clicked), unique in the view;
// `selection_changed` runs when the mouse changed the selected text, to draw it again.
kit::Element render_markdown_cell(MarkdownViews& views, const std::string& text, const Uuid& id,
                                  OpenCellLink open_cell, std::string element_id,
                                  kit::markdown::SelectionChanged selection_changed, kit::App& app);

// The link under window point `at` of a text element the Markdown renderer built, if any.
std::optional<std::string> link_at(const kit::Node& text_node,
                                   const kit::markdown::Rendered& rendered, kit::Point at,
                                   kit::App& app);

// Opens an external link by the rules of classify_link; false when it was refused.
bool open_link(std::string_view url, const OpenCellLink& open_cell, kit::Window& window,
               kit::App& app);

}  // namespace ulvane::ui::cells_editor
