/*
 * Draws a cell's Markdown and decides what a click on a link in it may do. Rendering updates the
 * cell's cached view, builds an element from it and adds a click listener only if the text has
 * links. A click is turned into a character offset, the offset into the link of the run covering
 * it, and that link is classified by its scheme before anything opens.
 */
#include "src/ui/cells_editor/markdown_cell.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>

#include "kit/window.hpp"
#include "src/app/url_handler/cell_url.hpp"
#include "src/languages/language_registry.hpp"
#include "src/ui/cells_editor/log.hpp"

namespace ulvane::ui::cells_editor {

namespace {

// The row text's fixed look.
const kit::markdown::ElementStyle kRowText{
    .text_size = 14.f,
    .line_height = 1.6f,
    .text_color = kit::hsla_deg(0, 0, 0, 1),
    .link_color = kit::hsla_deg(210, 100, 40, 1),
    .inline_code_background = kit::hsla_deg(0, 0, 50, 0.1f),
    .code_family = "Monaco,Monospace",  // Monaco where it is installed
    .code_size = 13.f,
    .selection_background = kit::hsla_deg(210, 50, 85, 1),
    .search_background = kit::hsla_deg(50, 100, 70, 1),
    .active_search_background = kit::hsla_deg(30, 100, 60, 1),
};

// Decodes whole code points, so Unicode spaces such as U+3000 count as blank too. Empty text is
// blank; an ill-formed byte sequence makes `c` negative and counts as content.
bool is_blank(std::string_view text) {
  for (std::int32_t i = 0, n = static_cast<std::int32_t>(text.size()); i < n;) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

std::string lower_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

}  // namespace

LinkTarget classify_link(std::string_view url) {
  const std::string scheme = lower_scheme(url);
  if (scheme == "http" || scheme == "https" || scheme == "mailto") return LinkTarget::External;
  // The scheme alone is not enough: the link must also parse as a cell link, which open_link
  // relies on when it dereferences a second parse.
  if (scheme == "ulvane" && app::url_handler::parse_cell_url(url)) return LinkTarget::Cell;
  return LinkTarget::Refused;
}

bool open_link(std::string_view url, const OpenCellLink& open_cell, kit::Window& window,
               kit::App& app) {
  switch (classify_link(url)) {
    case LinkTarget::External:
      app.open_url(std::string(url));
      return true;
    case LinkTarget::Cell:
      // An empty `open_cell` is allowed: nothing happens, yet the link still counts as not
      // refused.
      if (open_cell) open_cell(*app::url_handler::parse_cell_url(url), window, app);
      return true;
    case LinkTarget::Refused:
      break;
  }
  editor_log()->warn("Not opening link {}: only http, https, mailto and cell links open", url);
  return false;
}

std::optional<std::string> link_at(const kit::Node& text_node,
                                   const kit::markdown::Rendered& rendered, kit::Point at,
                                   kit::App& app) {
  const auto offset = kit::markdown::character_at(text_node, at, app);
  if (!offset) return std::nullopt;
  for (const auto& run : rendered.runs) {
    // The end of a run is exclusive: a link run from 5 to 9 covers offsets 5 to 8, so offset 9
    // belongs to whatever follows.
    if (!run.style.link.empty() && run.start <= *offset && *offset < run.end) return run.style.link;
  }
  return std::nullopt;
}

kit::Element render_markdown_cell(MarkdownViews& views, const std::string& text, const Uuid& id,
                                  OpenCellLink open_cell, std::string element_id,
                                  kit::markdown::SelectionChanged selection_changed, kit::App&) {
  // A first look-up inserts a null pointer under the id, which is filled in just below; later
  // calls find the same view.
  auto& view = views[id];
  if (!view) {
    auto registry = languages::get_global_language_registry();
    view = std::make_shared<kit::markdown::MarkdownView>(std::move(registry));
  }
  // Must come before the element is built and `rendered()` is read, so that both reflect the
  // current text.
  view->set_source(text);
  editor_log()->debug("render_markdown_cell: Using syntax theme from current app theme");
  kit::Element element =
      kit::markdown::element(view, kRowText, std::move(element_id), std::move(selection_changed));
  const kit::markdown::Rendered& rendered = view->rendered();
  const bool has_link = std::any_of(rendered.runs.begin(), rendered.runs.end(),
                                    [](const auto& run) { return !run.style.link.empty(); });
  if (has_link) {
    // Links open on a click only, not on the release of a selection; the node is held
    // weakly, as it holds this listener.
    std::weak_ptr<kit::Node> node = element.ptr();
    std::weak_ptr<kit::markdown::MarkdownView> weak_view = view;
    // The link is looked up at click time in the view's current runs, not captured here. If the
    // node or the view is gone by then, the click does nothing.
    element.on_click([node, weak_view, open_cell = std::move(open_cell)](
                         const kit::ClickEvent& click, kit::Window& window, kit::App& app) {
      auto text_node = node.lock();
      auto md = weak_view.lock();
      if (!text_node || !md || click.down.button != kit::MouseButton::Left) return;
      if (!md->selection().empty()) return;
      if (auto url = link_at(*text_node, md->rendered(), click.up.position, app)) {
        // Reached only when a link was hit, so clicks on plain text are not stopped here. A link
        // that open_link then refuses has still used up the click.
        window.stop_propagation();
        open_link(*url, open_cell, window, app);
      }
    });
  }
  // Text of nothing but spaces gets the minimum height as well, not just empty text.
  if (is_blank(text)) return kit::div().min_h(kit::px(kEmptyCellMinHeight)).child(element);
  return element;
}

}  // namespace ulvane::ui::cells_editor
