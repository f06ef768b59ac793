/*
 * Turns a cell path into a row of short texts, and a press on one of them back into a change of
 * the editor's roots. breadcrumb_data_for gathers ids and texts, and the render functions hand the
 * texts to crumbs, which builds the elements and attaches the press handler. The handlers keep a
 * copy of the full path, because the data lacks its last cell, and turn crumb i into depth i + 1.
 * That holds only if the data was made from the same path. Search hits bring their own texts and
 * get no press handler.
 */
#include "src/ui/breadcrumb/cell_breadcrumb.hpp"

#include <fmt/format.h>

#include "kit/theme.hpp"
#include "src/api/log.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/backend/query_content.hpp"
#include "src/ui/completions/text_chars.hpp"

namespace ulvane::ui::breadcrumb {

using kit::Context;
using kit::Element;
using kit::Window;

namespace {

std::shared_ptr<spdlog::logger> breadcrumb_log() {
  return api::named_logger("ulvane::ui::breadcrumb::cell_breadcrumb");
}

const kit::Hsla kCrumbGrey{0, 0, 0.533f, 1};
const kit::Hsla kCrumbHoverGrey{0, 0, 0.333f, 1};

using ClickHandler = std::function<void(std::size_t index, bool cmd, CellsEditor&, Window&,
                                        Context<CellsEditor>&)>;

// Separators and crumbs, in order; `interactive` crumbs get an id, the pointing hand, a
// hover colour and, with `on_click`, a press handler.
std::vector<Element> crumbs(const std::vector<std::string>& texts, std::size_t max_chars,
                            bool interactive, kit::WeakEntity<CellsEditor> editor,
                            ClickHandler on_click) {
  std::vector<Element> out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // A separator goes before every crumb but the first, so three texts give five elements.
    if (i > 0)
      out.push_back(kit::div()
                        .id(fmt::format("breadcrumb-separator-{}", i))
                        .flex_row()
                        .items_center()
                        .child(kit::svg("icons/chevron_right.svg").size(kit::rems(0.75f))));
    Element crumb =
        kit::div().child(kit::text(CellBreadcrumbData::truncate_text(texts[i], max_chars))
                             .text_size(11)
                             .text_color(kCrumbGrey));
    if (interactive) {
      kit::StyleRefinement hover;
      hover.text_color = kCrumbHoverGrey;
      crumb.id(fmt::format("breadcrumb-item-{}", i))
          .cursor(kit::CursorStyle::PointingHand)
          .hover(hover);
      if (on_click) {
        // The press comes after this function has returned, so the handler captures copies, and a
        // weak handle instead of the editor itself.
        crumb.on_mouse_down(
            kit::MouseButton::Left,
            [editor, on_click, i](const kit::MouseDownEvent& event, Window& window,
                                  kit::App& app) {
              // The crumb's press is its own: the row under it does not select itself too.
              window.stop_propagation();
              app.update_weak(editor, [&](CellsEditor& e, Context<CellsEditor>& cx) {
                on_click(i, event.modifiers.command, e, window, cx);
              });
            });
      }
    }
    out.push_back(std::move(crumb));
  }
  return out;
}

std::vector<std::string> texts_of(const CellBreadcrumbData& data) {
  std::vector<std::string> texts;
  for (const auto& id : data.ids) texts.push_back(data.text_of(id));
  return texts;
}

}  // namespace

std::string CellBreadcrumbData::truncate_text(std::string_view text, std::size_t max_chars) {
  if (completions::char_count(text) <= max_chars) return std::string(text);
  // The dots count towards the limit: with max_chars 8, a text of ten characters keeps five and
  // gains three dots.
  return std::string(completions::char_prefix(text, max_chars - 3)) + "...";
}

std::string CellBreadcrumbData::text_of(const Uuid& id) const {
  // Stops at the shorter of the two vectors, so an id without a text falls through to "[Unknown]".
  for (std::size_t i = 0; i < ids.size() && i < texts.size(); ++i)
    if (ids[i] == id) return texts[i];
  return "[Unknown]";
}

std::string get_cell_breadcrumb_content(const Uuid& id, kit::App& app) {
  if (!app.has_global<backend::GlobalCellManager>()) return "[CellManager not available]";
  auto node = backend::global_cell_manager(app).get_cell(id);
  if (!node) return "[Unknown Cell]";
  auto cell = (*node)->lock();
  // The target is tried before the cell's own data, so a cell that points at another shows the
  // other's content, with no Markdown conversion.
  if (auto target = cell->target()) return target->lock()->content();
  if (const auto* query = std::get_if<backend::Cell::QueryData>(&cell->data)) {
    auto parsed = backend::QueryCellContent::from_json(query->content);
    if (!parsed) return "[Invalid Query]";
    return backend::markdown_to_plain_text(parsed->title);
  }
  // With targets and queries handled above, the data must be ContentData here; std::get throws on
  // anything else.
  const auto& content = std::get<backend::Cell::ContentData>(cell->data);
  if (content.content_type == api::ContentType::Markdown)
    return backend::markdown_to_plain_text(content.content);
  return content.content;
}

CellBreadcrumbData breadcrumb_data_for(const PathIdentifier& path, kit::App& app) {
  CellBreadcrumbData data;
  // Written as i + 1 < size because size() - 1 would wrap around on an empty path. A path of three
  // cells gives two crumbs, a path of one gives none.
  for (std::size_t i = 0; i + 1 < path.path.size(); ++i) {
    data.ids.push_back(path.path[i]);
    data.texts.push_back(get_cell_breadcrumb_content(path.path[i], app));
  }
  return data;
}

std::vector<Element> render_clickable_breadcrumb(const CellBreadcrumbData& data,
                                                 std::size_t max_chars,
                                                 kit::WeakEntity<CellsEditor> editor,
                                                 const PathIdentifier& full_path) {
  return crumbs(
      texts_of(data), max_chars, true, editor,
      [path = full_path.path](std::size_t i, bool cmd, CellsEditor& e, Window&,
                              Context<CellsEditor>& cx) {
        // Crumb i is path[i], and depth counts cells to keep: a press on the first crumb passes 1,
        // which leaves that cell alone in the path.
        open_breadcrumb_cell_as_root(e, path, i + 1, cmd, cx);
      });
}

std::vector<Element> render_query_child_breadcrumb(const CellBreadcrumbData& data,
                                                   std::size_t max_chars,
                                                   kit::WeakEntity<CellsEditor> editor,
                                                   const PathIdentifier& full_path) {
  return crumbs(texts_of(data), max_chars, true, editor,
                [path = full_path.path](std::size_t i, bool cmd, CellsEditor& e, Window& window,
                                        Context<CellsEditor>& cx) {
                  // Same depth rule as above, but the editor itself decides what to open and also
                  // needs the window.
                  e.open_query_child_as_root(path, i + 1, cmd, window, cx);
                });
}

std::vector<Element> render_search_result_breadcrumb(
    const std::vector<Uuid>& ids, const std::unordered_map<Uuid, std::string>& texts,
    std::size_t max_chars, bool interactive) {
  std::vector<std::string> shown;
  for (const auto& id : ids) {
    // An id without a text still gets a crumb, so the chain shows no gap.
    auto it = texts.find(id);
    shown.push_back(it == texts.end() ? "[Unknown]" : it->second);
  }
  // The empty editor handle is never used: without on_click, crumbs attaches no press handler.
  return crumbs(shown, max_chars, interactive, {}, nullptr);
}

void open_breadcrumb_cell_as_root(CellsEditor& editor, const std::vector<Uuid>& path,
                                  std::size_t depth, bool cmd, Context<CellsEditor>& cx) {
  // Also rules out an empty path, since no depth of 1 or more fits in it; path.back() and
  // path[depth - 1] below rely on this.
  if (depth == 0 || depth > path.size()) return;
  if (cmd) {
    const Uuid id = path[depth - 1];
    if (editor.structure().add_root(editor, id, std::nullopt, nullptr, cx))
      breadcrumb_log()->info("Cmd+Click breadcrumb: opened cell {} as new root", id.to_string());
    return;
  }
  // The root is looked up by the last cell of the path, the one it shows, not by the clicked
  // ancestor. If no position is found, nothing changes.
  auto index = cx.app().read(editor.model()).position_of(path.back());
  if (!index) return;
  // Keeps the front of the path: A, B, C at depth 2 becomes A, B, so the root then shows B.
  PathIdentifier cut{
      std::vector<Uuid>(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(depth))};
  editor.structure().replace_root_with_deduplication(editor, *index, cut, false, cx);
  breadcrumb_log()->info("Truncated root path to depth {}", depth);
  cx.notify();
}

}  // namespace ulvane::ui::breadcrumb
