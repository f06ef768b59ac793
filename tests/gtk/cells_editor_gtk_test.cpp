// The cells editor in a real GTK window on an Xvfb of the test's own, over the real client cell
// manager talking to a server in-process: a long page is painted with its Markdown, CJK and
// emoji, and keys typed from outside edit a cell that the server then holds.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <variant>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kit/editor/editor_view.hpp"
#include "kit/gtk/tests/x_harness.hpp"
#include "src/api/client.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/keybindings.hpp"
#include "src/ui/completions/combined_completion.hpp"
#include "tests/gtk/client_gtk_test.hpp"
#include "tests/support/test_server.hpp"

namespace ulvane::ui::cells_editor::gtk_test {
namespace {

using kit::gtk_test::count_pixels;
using kit::gtk_test::near;
using kit::gtk_test::pixel;
using kit::gtk_test::Rgb;

const ulvane::testing::TestServer& server() {
  static const auto s = ulvane::testing::start_test_server("ulvane-gtk-cells-editor");
  return s;
}

// A horizontal band of the window with ink in it: one painted line of text.
struct Band {
  int top, bottom;
};

class CellsEditorGtk : public ulvane::testing::ClientGtkTest {
 protected:
  void SetUp() override {
    if (!set_up_client(server().url)) return;
    register_cells_editor_actions(app().actions());
    init_cells_editor_key_bindings(app());
    app().keymap().add_bindings(kit::editor::editor_key_bindings());
  }

  // Root cells with these texts, in order.
  std::vector<Uuid> put_roots(const std::vector<std::string>& texts) {
    std::vector<api::CellRecord> records;
    std::vector<Uuid> ids;
    for (const auto& content : texts) {
      api::CellRecord record;
      record.id = Uuid::generate_v4();
      record.type = api::CellType::markdown();
      record.content = content;
      records.push_back(record);
      ids.push_back(record.id);
    }
    auto saved = other.save_cell_records(records);
    EXPECT_TRUE(saved) << saved.error();
    return ids;
  }

  kit::WindowHandle<CellsEditor> open(const std::vector<Uuid>& roots) {
    kit::WindowOptions o;
    o.bounds = kit::Bounds{{20, 20}, {900, 700}};
    o.title = "cells editor";
    auto h = app().open_window<CellsEditor>(o, [&](kit::Window&, kit::App& a) {
      return a.new_entity<CellsEditor>([&](kit::Context<CellsEditor>& cx) {
        return CellsEditor::new_with_page(roots, std::nullopt, cx);
      });
    });
    EXPECT_TRUE(h.ok());
    return *h;
  }

  std::string stored(const Uuid& id) {
    auto record = other.get_cell(id);
    return record && *record ? (*record)->content : "<missing>";
  }

  // The lines of ink down the shot: runs of pixel rows where something in the first `width`
  // columns differs from the background.
  static std::vector<Band> bands(GdkPixbuf* shot, Rgb background, int width) {
    std::vector<Band> out;
    int h = gdk_pixbuf_get_height(shot);
    bool in = false;
    for (int y = 0; y < h; ++y) {
      bool ink =
          count_pixels(shot, 0, y, width, 1, [&](Rgb p) { return !near(p, background, 24); });
      if (ink && !in) out.push_back({y, y});
      if (ink) out.back().bottom = y;
      in = ink;
    }
    return out;
  }

  api::ApiClient other = *api::ApiClient::create(server().url);
};

TEST_F(CellsEditorGtk, PaintsAPageOfMarkdownCjkAndEmojiAndSavesACellEditedByTypedKeys) {
  std::vector<std::string> texts{"# Heading with **bold**", "漢字と中文の段落", "😀😀😀😀",
                                 "plain **bold** text"};
  for (int i = static_cast<int>(texts.size()); i < 200; ++i)
    texts.push_back(fmt::format("cell {} with **bold** words", i));
  auto ids = put_roots(texts);
  ASSERT_EQ(ids.size(), 200u);

  auto h = open(ids);
  auto editor = *h.root(app());
  ASSERT_TRUE(
      wait_for([&] { return app().read(editor).rows().visible_rows().size() >= 200; }, "the page's rows"));
  ASSERT_TRUE(wait_painted(h));
  GdkPixbuf* shot = screenshot(h, "cells-editor-page");
  ASSERT_TRUE(shot);
  int width = gdk_pixbuf_get_width(shot), height = gdk_pixbuf_get_height(shot);
  Rgb background = pixel(shot, width - 3, height / 2);
  // One line of ink per row, down to the window's bottom: the page is painted, not just its top.
  // Roots stand apart by a separator and a gap, so a 700 px window shows a dozen or more.
  auto lines = bands(shot, background, width - 10);
  ASSERT_GE(lines.size(), 12u);
  EXPECT_GT(lines.back().bottom, height * 3 / 4);
  auto ink_in = [&](const Band& b, const std::function<bool(Rgb)>& match) {
    return count_pixels(shot, 0, b.top, width, b.bottom - b.top + 1, match);
  };
  auto dark = [](Rgb p) { return p.r < 110 && p.g < 110 && p.b < 110; };
  // Eight dense ideographs give far more ink than the outlines of empty boxes would.
  EXPECT_GT(ink_in(lines[1], dark), 250);
  // Colour emoji: saturated yellow faces, which the dark text never paints.
  EXPECT_GT(ink_in(lines[2], [](Rgb p) { return p.r > 200 && p.g > 150 && p.b < 100; }), 150);
  // Where a line's dark ink ends.
  auto right_edge = [&](GdkPixbuf* on, const Band& b) {
    int edge = 0;
    for (int x = 0; x < width; ++x)
      if (count_pixels(on, x, b.top, 1, b.bottom - b.top + 1, dark) > 0) edge = x;
    return edge;
  };
  int edited_edge = right_edge(shot, lines[5]);

  // Select a row, edit it with keys typed from outside, and leave edit mode: the server has it.
  const Uuid& target = ids[5];
  (void)h.update(app(), [&](kit::Window& w, kit::App& a) {
    a.update(editor, [&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
      e.selection().select(PathIdentifier::root(target));
      cx.notify();
    });
    a.read(editor).focus_handle().focus(w);
    w.activate();
  });
  ASSERT_TRUE(wait_for([&] { return app().window(h.id())->is_active(); }, "window active"));
  ASSERT_TRUE(xdotool({"key", "i"}));
  ASSERT_TRUE(wait_for([&] { return app().read(editor).editing().is_editing(); }, "edit mode"));
  ASSERT_TRUE(xdotool({"type", "--delay", "0", " typed"}));
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  EXPECT_TRUE(wait_for([&] { return stored(target) == texts[5] + " typed"; },
                       "the edited text on the server"));
  EXPECT_FALSE(app().read(editor).editing().is_editing());
  ASSERT_TRUE(wait_painted(h));
  GdkPixbuf* after = screenshot(h, "cells-editor");
  ASSERT_TRUE(after);
  // The row shows the typed word past where its text ended.
  EXPECT_GT(right_edge(after, lines[5]), edited_edge + 20);
  g_object_unref(after);
  g_object_unref(shot);
}

TEST_F(CellsEditorGtk, TheLinkMenuIsPaintedUnderTheTypedWordAndGoneAfterEscape) {
  put_roots({"kestrel migration plan"});
  auto ids = put_roots({"notes", "second row"});
  auto h = open(ids);
  auto editor = *h.root(app());
  (void)h.update(app(), [&](kit::Window& w, kit::App& a) {
    a.update(editor, [&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
      e.set_completion_provider(
          completions::CombinedCompletionProvider::make(a, cx.weak_entity()));
      e.selection().select(PathIdentifier::root(ids[0]));
      cx.notify();
    });
    a.read(editor).focus_handle().focus(w);
    w.activate();
  });
  ASSERT_TRUE(wait_for([&] { return app().window(h.id())->is_active(); }, "window active"));
  ASSERT_TRUE(wait_for([&] { return app().read(editor).rows().visible_rows().size() >= 2; }, "rows"));
  ASSERT_TRUE(xdotool({"key", "i"}));
  ASSERT_TRUE(wait_for([&] { return app().read(editor).editing().is_editing(); }, "edit mode"));
  ASSERT_TRUE(wait_painted(h));
  GdkPixbuf* before = screenshot(h, "completion-menu-before");
  ASSERT_TRUE(before);

  ASSERT_TRUE(xdotool({"type", "--delay", "20", " kestrel"}));
  auto menu_open = [&] {
    const auto& view = app().read(editor).editing().cell_editor();
    return view && app().read(app().read(*view).editor()).completion_menu().has_value();
  };
  ASSERT_TRUE(wait_for(menu_open, "the completion menu"));
  ASSERT_TRUE(wait_painted(h));
  GdkPixbuf* open_shot = screenshot(h, "completion-menu-open");
  ASSERT_TRUE(open_shot);
  // Where the menu is drawn: under the edited row, starting at the typed word.
  const auto& view = app().read(editor).editing().cell_editor();
  ASSERT_TRUE(view);
  auto word = app().read(app().read(*view).editor()).bounds_for_range({6, 6});
  ASSERT_TRUE(word);
  const int x0 = static_cast<int>(word->left()), y0 = static_cast<int>(word->bottom()) + 4;
  const int w = 200, rows = 40;
  auto changed = [&](GdkPixbuf* a, GdkPixbuf* b) {
    int n = 0;
    for (int y = y0; y < y0 + rows; ++y)
      for (int x = x0; x < x0 + w; ++x)
        if (!near(pixel(a, x, y), pixel(b, x, y), 2)) ++n;
    return n;
  };
  // The menu covers what was below the row with its own box and text.
  EXPECT_GT(changed(before, open_shot), w * rows / 3);

  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(wait_for([&] { return !menu_open(); }, "the menu closed"));
  EXPECT_TRUE(app().read(editor).editing().is_editing());
  ASSERT_TRUE(wait_painted(h));
  GdkPixbuf* closed = screenshot(h, "completion-menu-closed");
  ASSERT_TRUE(closed);
  // Gone: the area under the row shows the page again.
  EXPECT_LT(changed(before, closed), w * rows / 100);
  g_object_unref(closed);
  g_object_unref(open_shot);
  g_object_unref(before);
}

TEST_F(CellsEditorGtk, AHeadingRowIsTallerThanABodyRowAndADoubleClickSelectsTheWordUnderIt) {
  auto ids = put_roots({"# Heading row", "body row"});
  auto h = open(ids);
  auto editor = *h.root(app());
  ASSERT_TRUE(wait_for([&] { return app().read(editor).rows().visible_rows().size() >= 3; }, "rows"));
  (void)h.update(app(), [&](kit::Window& w, kit::App&) { w.activate(); });
  ASSERT_TRUE(wait_for([&] { return app().window(h.id())->is_active(); }, "window active"));
  ASSERT_TRUE(wait_painted(h));
  kit::Window* window = app().window(h.id());
  // The painted line of each row and the row it sits in.
  // Copies: the frame's scene goes with the next frame.
  auto line_of = [&](std::string_view text) -> std::optional<kit::TextPrimitive> {
    for (const auto& p : window->last_frame().scene.primitives)
      if (auto* t = std::get_if<kit::TextPrimitive>(&p); t && t->text == text) return *t;
    ADD_FAILURE() << "no painted line " << text;
    return std::nullopt;
  };
  // The row a painted line sits in (rows are named by their cell, not by their place).
  std::function<const kit::Node*(const kit::Node*, kit::Point)> row_at =
      [&](const kit::Node* node, kit::Point at) -> const kit::Node* {
    if (!node) return nullptr;
    for (const auto& child : node->children)
      if (const kit::Node* found = row_at(child.get(), at)) return found;
    const auto& b = node->layout.bounds;
    const bool inside = at.x >= b.origin.x && at.x < b.origin.x + b.size.width &&
                        at.y >= b.origin.y && at.y < b.origin.y + b.size.height;
    return inside && node->id.starts_with("flat-cell-") ? node : nullptr;
  };
  auto row_height = [&](const kit::TextPrimitive& line) {
    const kit::Node* row = row_at(window->last_frame().root.get(),
                                  {line.origin.x + 1, line.origin.y + line.box_height() / 2});
    EXPECT_NE(row, nullptr) << line.text;
    return row ? row->layout.bounds.size.height : 0.f;
  };
  const auto heading = line_of("Heading row");
  const auto body = line_of("body row");
  ASSERT_TRUE(heading && body);
  EXPECT_GT(row_height(*heading), row_height(*body) * 1.5f);

  GdkPixbuf* shot = screenshot(h, "heading-row");
  ASSERT_TRUE(shot);
  const Rgb background = pixel(shot, gdk_pixbuf_get_width(shot) - 3, 5);
  // The pixel rows with ink across a painted line's box: its glyphs' height.
  auto ink_height = [&](GdkPixbuf* on, const kit::TextPrimitive& line) {
    const int x = static_cast<int>(line.origin.x), w = static_cast<int>(line.line->width);
    int top = -1, bottom = -1;
    for (int y = static_cast<int>(line.origin.y);
         y < static_cast<int>(line.origin.y + line.box_height()); ++y)
      if (count_pixels(on, x, y, w, 1, [&](Rgb p) { return !near(p, background, 40); }) > 0) {
        if (top < 0) top = y;
        bottom = y;
      }
    return top < 0 ? 0 : bottom - top + 1;
  };
  const int body_ink = ink_height(shot, *body);
  ASSERT_GT(body_ink, 6);
  EXPECT_GT(ink_height(shot, *heading), body_ink * 1.6);

  // A double click on "row" in the heading selects that word, drawn on the selection colour
  // under it and nowhere under "Heading".
  const auto& xs = heading->line->xs;
  ASSERT_EQ(xs.size(), std::string("Heading row").size() + 1);
  const float word_left = heading->origin.x + xs[8], word_right = heading->origin.x + xs[11];
  const float word_y = heading->origin.y + heading->box_height() / 2;
  const kit::Point origin = window->bounds().origin;
  const std::string x = std::to_string(static_cast<int>(origin.x + (word_left + word_right) / 2));
  const std::string y = std::to_string(static_cast<int>(origin.y + word_y));
  ASSERT_TRUE(xdotool({"mousemove", x, y}));
  ASSERT_TRUE(xdotool({"click", "--repeat", "2", "--delay", "50", "1"}));
  const auto& views = app().read(editor).rows().markdown_entities();
  ASSERT_TRUE(views.contains(ids[0]));
  const auto view = views.at(ids[0]);
  ASSERT_TRUE(wait_for([&] { return view->selected_text() == "row"; }, "the word selected"));
  ASSERT_TRUE(wait_painted(h));
  GdkPixbuf* selected = screenshot(h, "heading-row-word-selected");
  ASSERT_TRUE(selected);
  // hsla(210°, 50 %, 85 %); a selected row's tint is bluer.
  const Rgb selection{198, 217, 236};
  auto selection_ink = [&](float left, float right) {
    return count_pixels(selected, static_cast<int>(left) + 1, static_cast<int>(word_y) - 4,
                        static_cast<int>(right - left) - 2, 8,
                        [&](Rgb p) { return near(p, selection, 6); });
  };
  // (Glyph edges over the row's tint may come close to it here and there.)
  const int under_word = selection_ink(word_left, word_right);
  EXPECT_GT(under_word, 100);
  EXPECT_LT(selection_ink(heading->origin.x, heading->origin.x + xs[7]) * 10, under_word);
  g_object_unref(selected);
  g_object_unref(shot);
}

}  // namespace
}  // namespace ulvane::ui::cells_editor::gtk_test
