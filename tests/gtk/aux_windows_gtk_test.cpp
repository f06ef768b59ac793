// Quick capture and server switching in real GTK windows on an Xvfb of the test's own: F1
// pressed through xdotool reaches the hot key, the popup opens above the pointer with the
// selected text and makes it a cell the server returns; the settings window switches to a
// second server, whose cells the client then shows.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <cairo.h>
#include <fmt/format.h>

#include "kit/editor/editor_view.hpp"
#include "kit/gtk/tests/x_harness.hpp"
#include "src/api/client.hpp"
#include "src/app/hotkey/hotkey.hpp"
#include "src/app/window/window.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/main/desktop_steps.hpp"
#include "src/platform/selection/x11_primary_selection.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/keybindings.hpp"
#include "src/ui/fullscreen_image_window/fullscreen_image_window.hpp"
#include "src/ui/popup/create_cell_popup_manager.hpp"
#include "src/ui/settings_window/settings_window_manager.hpp"
#include "tests/app/shell/fakes.hpp"
#include "tests/gtk/client_gtk_test.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_server.hpp"

namespace ulvane::ui::gtk_test {
namespace {

using base::Uuid;
using kit::gtk_test::count_pixels;
using kit::gtk_test::Rgb;

// The server starts on the first call and is then shared by the tests of this process. Cells saved
// by one test are therefore still there for the next, so tests must tell theirs apart by id or by
// unique text.
const ulvane::testing::TestServer& first_server() {
  static const auto s = ulvane::testing::start_test_server("ulvane-gtk-aux-first");
  return s;
}
// A function of its own, so the second server starts only when a test asks for it.
const ulvane::testing::TestServer& second_server() {
  static const auto s = ulvane::testing::start_test_server("ulvane-gtk-aux-second");
  return s;
}

// A single-line text field to type into.
struct Field {
  kit::Entity<kit::editor::EditorView> input;
  kit::Element render(kit::Window&, kit::Context<Field>&) {
    return kit::div().size_full().bg(kit::white()).p(kit::px(20)).child(kit::view(input));
  }
};

class AuxWindowsGtk : public ulvane::testing::ClientGtkTest {
 protected:
  // The bindings are added only when the client came up, since the rest of the set-up relies on
  // it.
  void SetUp() override {
    if (!set_up_client(first_server().url)) return;
    app().keymap().add_bindings(kit::editor::editor_key_bindings());
  }

  // Searches depth first, a node before its children, so the first match in that order wins when
  // an id occurs twice. A null node gives null, which also covers a window without a frame.
  static const kit::Node* find(const kit::Node* node, std::string_view id) {
    if (!node || node->id == id) return node;
    for (const auto& child : node->children)
      if (const kit::Node* found = find(child.get(), id)) return found;
    return nullptr;
  }
  // Screen centre of the element with this id in the window's last frame.
  kit::Point screen_center(kit::AnyWindowHandle h, std::string_view id) {
    // The window must be open and painted: positions come from its last frame, so an element added
    // since then is not found. Callers wait for a paint first.
    kit::Window* w = app().window(h.id());
    const kit::Node* node = find(w->last_frame().root.get(), id);
    EXPECT_NE(node, nullptr) << id;
    // EXPECT_NE does not stop the helper, and ASSERT_NE cannot be used in a function that returns
    // a value. The missing element is reported above, and the default point is returned instead of
    // reading through null.
    if (!node) return {};
    const kit::Point c = node->layout.bounds.center();
    // Layout positions are relative to the window, while xdotool wants screen positions. With the
    // window at (40, 40) and an element centred at (100, 20), the result is (140, 60).
    return {w->bounds().origin.x + c.x, w->bounds().origin.y + c.y};
  }
  bool press_at(kit::Point p) {
    // Coordinates are cut to whole pixels. If the pointer could not be moved there is no click,
    // which would otherwise land wherever the pointer happens to be.
    return xdotool({"mousemove", fmt::format("{}", static_cast<int>(p.x)),
                    fmt::format("{}", static_cast<int>(p.y))}) &&
           xdotool({"click", "1"});
  }
  // Saves a cell without a parent, straight through the API. The id is made here, not by the
  // server, so it can be returned and looked up later.
  Uuid put_root(const api::ApiClient& client, const std::string& content) {
    api::CellRecord record;
    record.id = Uuid::generate_v4();
    record.type = api::CellType::markdown();
    record.content = content;
    auto saved = client.save_cell_records({record});
    EXPECT_TRUE(saved) << saved.error();
    return record.id;
  }

  // The settings window over `settings`, the process's other services as they are, painted.
  std::optional<kit::WindowHandle<settings_window::SettingsWindow>> open_settings(
      app::settings::SettingsStore& settings) {
    // Starts from the default services and replaces two of them, so the window works on the test's
    // own state and settings store. The store is passed by pointer and must outlive the window's
    // use of it.
    settings_window::SettingsServices services = settings_window::default_settings_services();
    services.state = &shell.state;
    services.settings = &settings;
    // The manager is kept in the fixture, so it is still there after this helper returns. A second
    // call would replace it.
    settings_manager.emplace(services);
    if (!settings_manager->open_or_focus_settings_window(nullptr, app()).ok()) return std::nullopt;
    auto window = *settings_manager->window_handle();
    if (!wait_painted(window)) return std::nullopt;
    return window;
  }

  // Members are destroyed in reverse order, so the settings manager, whose services point at
  // shell.state, goes before the shell.
  app::state::testing::FakeShell shell;
  std::optional<settings_window::SettingsWindowManager> settings_manager;
};

TEST_F(AuxWindowsGtk, F1OpensThePopupAtThePointerAndAddsTheSelectedTextAsACell) {
  // The user types a line in a window of their own and selects it.
  const std::string typed = "quick capture " + Uuid::generate_v4().to_string().substr(0, 8);
  kit::WindowOptions field_options;
  // The window covers x 40 to 540 and y 40 to 120, clear of the popup, which opens at y 352.
  field_options.bounds = kit::Bounds{{40, 40}, {500, 80}};
  field_options.title = "typing";
  auto field = app().open_window<Field>(field_options, [](kit::Window& w, kit::App& a) {
    auto input =
        a.new_entity<kit::editor::EditorView>([](kit::Context<kit::editor::EditorView>& cx) {
          return kit::editor::EditorView(cx, kit::editor::EditorMode::SingleLine);
        });
    // Without the focus the typed keys would reach the window but not the text field.
    a.read(input).focus_handle().focus(w);
    return a.new_entity<Field>([&](kit::Context<Field>&) { return Field{input}; });
  });
  ASSERT_TRUE(field.ok());
  ASSERT_TRUE(wait_painted(*field));
  (void)field->update(app(), [](kit::Window& w, kit::App&) { w.activate(); });
  // xdotool types into whichever window has the focus, so typing must wait until this one is
  // active.
  ASSERT_TRUE(wait_for([&] { return app().window(field->id())->is_active(); }, "field active"));
  ASSERT_TRUE(xdotool({"type", "--delay", "0", typed}));
  auto input = app().read(*field->root(app())).input;
  // The keys arrive as X events after xdotool has returned, so the text has to be waited for.
  ASSERT_TRUE(wait_for([&] { return app().read(input).editor().text() == typed; }, "typed text"));

  auto primary = platform::X11PrimarySelection::open("");
  ASSERT_TRUE(primary.ok()) << primary.error();
  // Shared, because two callbacks below keep a copy: the one given to the popup manager and the
  // one given to init_without_window.
  std::shared_ptr<platform::X11PrimarySelection> selection(std::move(*primary));
  // Taken before xclip claims the selection. The readers below ask for text selected since this
  // moment, so a later time would shut out the very selection the test makes.
  const auto selected_at = platform::X11PrimarySelection::Clock::now();
  int in_fd = -1;
  GPid owner = spawn({"xclip", "-selection", "primary", "-i"}, &in_fd);
  ASSERT_NE(owner, 0);
  ASSERT_EQ(write(in_fd, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  // xclip reads its input to the end before it offers the selection, so the pipe must be closed
  // for the text to become available.
  close(in_fd);

  auto popups = std::make_shared<create_cell_popup::CreateCellPopupManager>(
      shell.state, [selection, selected_at]() -> base::Result<std::string> {
        return selection->read_text_since(selected_at, std::chrono::milliseconds(2000),
                                          std::chrono::milliseconds(2000));
      });
  (void)shell.state.with([&](app::state::GlobalState& s) { s.create_cell_popup_manager = popups; });
  app::window::init_without_window(shell.state, app(), [selection, selected_at] {
    return selection->read_text_since(selected_at, std::chrono::milliseconds(2000),
                                      std::chrono::milliseconds(2000));
  });
  // The callback holds a reference to the fixture's state, and the hot key works for as long as
  // this object lives. It is reset at the end of the test, before the state goes away.
  auto hotkey = app::hotkey::start_hotkey(
      "", [&state = shell.state] { app::window::show_create_cell_popup(state); });
  ASSERT_NE(hotkey, nullptr);

  // The pointer is placed before the key press because its position decides where the popup opens.
  ASSERT_TRUE(xdotool({"mousemove", "640", "400"}));
  ASSERT_TRUE(xdotool({"key", "F1"}));
  ASSERT_TRUE(wait_for([&] { return popups->current_popup().has_value(); }, "the popup"));
  auto popup = *popups->current_popup();
  // The popup appears before its text is known, as the selection is read with a time limit of its
  // own. root can be empty if the window has closed, so it is checked before use.
  ASSERT_TRUE(wait_for(
      [&] {
        auto root = popup.root(app());
        return root && app().read(*root).selected_text() == typed;
      },
      "the selected text in the popup"));
  // Centred over the pointer: x runs from 530 to 750 around 640. The box is 28 high from y 352, so
  // its lower edge is at 380, 20 pixels above the pointer at 400.
  EXPECT_EQ(app().window(popup.id())->bounds(), (kit::Bounds{{640 - 110, 400 - 48}, {220, 28}}));
  ASSERT_TRUE(wait_painted(popup));
  GdkPixbuf* shot = screenshot(popup, "create-cell-popup");
  ASSERT_TRUE(shot);
  // The four buttons' labels: dark ink on the white box.
  EXPECT_GT(
      count_pixels(shot, 0, 0, 220, 28, [](Rgb p) { return p.r < 120 && p.g < 120 && p.b < 120; }),
      40);
  g_object_unref(shot);

  ASSERT_TRUE(press_at(screen_center(popup, "popup-focus-btn")));
  // A client of the test's own asks the server, so the check does not depend on what the program
  // under test holds in memory.
  api::ApiClient other = *api::ApiClient::create(first_server().url);
  std::vector<api::SearchResultItem> hits;
  ASSERT_TRUE(wait_for(
      [&] {
        // A failed search leaves hits as it was, and the wait simply tries again until it succeeds
        // or time runs out.
        auto found = other.search_with_type(typed, "exact_ci_root_priority", 10);
        if (found) hits = *found;
        return !hits.empty();
      },
      "the new cell on the server"));
  // The text ends in part of a random id, so cells from other tests do not match. A second hit
  // would mean the cell was added twice.
  EXPECT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits.front().content, typed);
  auto record = other.get_cell(hits.front().id);
  // Two layers are tested: the request succeeded, and the server has such a cell. The next line
  // reads through both.
  ASSERT_TRUE(record && *record);
  EXPECT_FALSE((*record)->parent_id.has_value());
  EXPECT_TRUE(wait_for([&] { return app().window(popup.id()) == nullptr; }, "the popup closed"));
  // Ends the hot key while the state its callback refers to still exists. The process started for
  // the selection is stopped next, so it does not keep offering the text to later tests.
  hotkey.reset();
  kill(owner, SIGTERM);
}

TEST_F(AuxWindowsGtk, SwitchingTheSettingsToASecondServerShowsItsCells) {
  api::ApiClient first = *api::ApiClient::create(first_server().url);
  api::ApiClient second = *api::ApiClient::create(second_server().url);
  const Uuid on_first = put_root(first, "only on the first server");
  const Uuid on_second = put_root(second, "第二 second server cell");

  ulvane::testing::TempDir dir;
  // The store asks this function for its path, so it reads and writes in the temporary folder and
  // not in the user's settings.
  app::settings::SettingsStore settings(
      [path = dir / "app_settings.json"]() -> base::Result<std::filesystem::path> { return path; });
  ASSERT_TRUE(settings.add_server("First", first_server().url).ok());
  ASSERT_TRUE(settings.add_server("Second", second_server().url).ok());
  // A new store already holds the "Local" entry, so the list is Local, First, Second. Removing
  // index 0 leaves First at 0 and Second at 1, which is why the button pressed below is "use-1".
  ASSERT_TRUE(settings.remove_server(0).ok());
  ASSERT_TRUE(settings.set_active_index(0).ok());

  auto opened = open_settings(settings);
  ASSERT_TRUE(opened);
  auto window = *opened;
  GdkPixbuf* before = screenshot(window, "settings-window");
  ASSERT_TRUE(before);
  g_object_unref(before);

  ASSERT_TRUE(press_at(screen_center(window, "use-1")));
  auto view = *window.root(app());
  ASSERT_TRUE(wait_for([&] { return app().read(view).active_index() == 1; }, "the switch"));
  EXPECT_EQ(app().read(view).status_message()->text, "Switched to \"Second\"");
  // The window's own index was checked above; this one shows that the choice reached the settings
  // store as well.
  EXPECT_EQ(settings.get_active_index(), 1u);
  // The status line must be painted before the screenshot, as the picture is searched for its
  // green pixels.
  ASSERT_TRUE(wait_painted(window));
  GdkPixbuf* after = screenshot(window, "settings-window-switched");
  ASSERT_TRUE(after);
  // The status line's green tick and text.
  EXPECT_GT(
      count_pixels(after, 0, 200, 480, 120, [](Rgb p) { return p.g > p.r + 40 && p.g > p.b + 20; }),
      20);
  g_object_unref(after);

  // The client now reads the second server: its cell shows, the first server's is not there.
  auto& cells = backend::global_cell_manager(app());
  // The pair of checks matters: finding the second server's cell proves the new connection, and
  // missing the first one's proves that the old cells are no longer served.
  EXPECT_TRUE(cells.find_cell(on_second).ok());
  EXPECT_FALSE(cells.find_cell(on_first).ok());
  cells_editor::register_cells_editor_actions(app().actions());
  kit::WindowOptions o;
  o.bounds = kit::Bounds{{520, 40}, {600, 300}};
  o.title = "cells";
  auto editor_window =
      app().open_window<cells_editor::CellsEditor>(o, [&](kit::Window&, kit::App& a) {
        return a.new_entity<cells_editor::CellsEditor>(
            [&](kit::Context<cells_editor::CellsEditor>& cx) {
              // The page is given by id, so the editor shows this one cell even if the server
              // holds others.
              return cells_editor::CellsEditor::new_with_page({on_second}, std::nullopt, cx);
            });
      });
  ASSERT_TRUE(editor_window.ok());
  auto editor = *editor_window->root(app());
  // Rows can arrive after the window opens, so the test waits for one before it waits for the
  // paint and takes the picture.
  ASSERT_TRUE(wait_for([&] { return !app().read(editor).rows().visible_rows().empty(); }, "the row"));
  ASSERT_TRUE(wait_painted(*editor_window));
  GdkPixbuf* rows = screenshot(*editor_window, "second-server-cells");
  ASSERT_TRUE(rows);
  EXPECT_GT(
      count_pixels(rows, 0, 0, 600, 60, [](Rgb p) { return p.r < 110 && p.g < 110 && p.b < 110; }),
      100);
  g_object_unref(rows);
}

TEST_F(AuxWindowsGtk, TheSettingsFormTakesClicksTypedTextAndTabAndAddsAServer) {
  // These bindings include the Tab key that moves from the name to the URL further down.
  ulvane::main::install_key_bindings(app());
  ulvane::testing::TempDir dir;
  const auto file = dir / "app_settings.json";
  app::settings::SettingsStore settings(
      [file]() -> base::Result<std::filesystem::path> { return file; });
  auto opened = open_settings(settings);
  ASSERT_TRUE(opened);
  auto window = *opened;
  ASSERT_TRUE(wait_for([&] { return app().window(window.id())->is_active(); }, "settings active"));
  auto view = *window.root(app());
  ASSERT_TRUE(press_at(screen_center(window, "add-server-btn")));
  ASSERT_TRUE(wait_for([&] { return app().read(view).show_add_form(); }, "the form"));
  // The form's fields have no position until a frame with them is painted, and screen_center reads
  // that frame.
  ASSERT_TRUE(wait_painted(window));

  const auto name = app().read(view).name_input();
  ASSERT_TRUE(press_at(screen_center(window, "name-input")));
  ASSERT_TRUE(wait_for(
      [&] { return app().read(name).focus_handle().is_focused(*app().window(window.id())); },
      "the name field focused"));
  ASSERT_TRUE(xdotool({"type", "--delay", "0", "Work"}));
  // All four letters must be in before the click below, or late ones would land at the new caret
  // position.
  ASSERT_TRUE(wait_for([&] { return app().read(name).editor().text() == "Work"; }, "the name"));
  // Pango places the caret: a click on the text's left edge puts it before the first letter.
  ASSERT_TRUE(wait_painted(window));
  // An empty range at offset 0 gives the place before the first letter, relative to the window.
  // The window's origin is added below, and one pixel more keeps the click inside the text.
  auto start = app().read(name).bounds_for_range({0, 0});
  ASSERT_TRUE(start);
  const kit::Point origin = app().window(window.id())->bounds().origin;
  ASSERT_TRUE(press_at({origin.x + start->origin.x + 1, origin.y + start->center().y}));
  ASSERT_TRUE(wait_for([&] { return app().read(name).editor().newest_selection().head == 0; },
                       "the caret at the start"));
  // Typed at the start, "My " goes in front of "Work" and gives "My Work". Had the click not moved
  // the caret, the name would read "WorkMy ".
  ASSERT_TRUE(xdotool({"type", "--delay", "0", "My "}));
  ASSERT_TRUE(xdotool({"key", "Tab"}));
  ASSERT_TRUE(xdotool({"type", "--delay", "0", "http://work:3000"}));
  const auto url = app().read(view).url_input();
  ASSERT_TRUE(
      wait_for([&] { return app().read(url).editor().text() == "http://work:3000"; }, "the URL"));
  // Checked after the URL has arrived, so it also shows that Tab took the focus away and no part
  // of the URL went into the name.
  EXPECT_EQ(app().read(name).editor().text(), "My Work");
  ASSERT_TRUE(wait_painted(window));
  ASSERT_TRUE(press_at(screen_center(window, "confirm-add-btn")));
  ASSERT_TRUE(wait_for([&] { return !app().read(view).show_add_form(); }, "the server added"));

  // Loaded afresh from the file, so this proves the new server was saved and not merely shown.
  auto saved = app::settings::load_settings(file);
  ASSERT_TRUE(saved.ok());
  // No file existed before, so the default "Local" entry comes first and the added server follows
  // it.
  const std::vector<app::settings::ServerEntry> expected{{"Local", "http://localhost:3000"},
                                                         {"My Work", "http://work:3000"}};
  EXPECT_EQ(saved->servers, expected);
  ASSERT_TRUE(wait_painted(window));
  GdkPixbuf* shot = screenshot(window, "settings-window-added");
  ASSERT_TRUE(shot);
  g_object_unref(shot);
}

// A wide red picture, as PNG bytes.
fullscreen_image_window::Bytes red_png(int width, int height) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  fullscreen_image_window::Bytes out;
  // cairo hands over the PNG in pieces, and the callback appends each one to out, which it
  // receives as closure. The surface must live until this call returns.
  cairo_surface_write_to_png_stream(
      s,
      [](void* closure, const unsigned char* data, unsigned int length) {
        auto* bytes = static_cast<fullscreen_image_window::Bytes*>(closure);
        bytes->insert(bytes->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(s);
  return out;
}

TEST_F(AuxWindowsGtk, TheFullScreenPictureFitsTheDisplayAndEscapeClosesIt) {
  // Escape is bound in the picture window's key context, so it acts there and not in other
  // windows.
  app().bind_keys(
      {{"escape", cells_editor::ToggleFullscreenImage{}, fullscreen_image_window::kKeyContext}});
  const auto png = red_png(400, 100);
  // The loader ignores the id and returns the picture made above, so no cell has to exist and any
  // id will do. It refers to png, which is declared before the manager and so outlives it.
  auto manager = std::make_shared<fullscreen_image_window::FullscreenImageWindowManager>(
      shell.state, [&](const Uuid&, kit::App&) {
        return base::Result<std::optional<std::pair<fullscreen_image_window::Bytes, std::string>>>(
            std::pair(png, std::string("image/png")));
      });
  ASSERT_TRUE(manager->show_fullscreen_image(Uuid::generate_v4(), nullptr, app()).ok());
  auto window = *manager->window();
  ASSERT_TRUE(wait_painted(window));
  // The Xvfb screen is 1280 x 800: the picture is 1280 x 320, centred, on a dimmed backdrop.
  // It is decoded on the pool, so its pixels reach the screen some frames after the window.
  // The scaled picture's outermost columns blend into the backdrop.
  EXPECT_EQ(app().window(window.id())->bounds(), (kit::Bounds{{0, 0}, {1280, 800}}));
  auto red = [](Rgb p) { return p.r > 200 && p.g < 40 && p.b < 40; };
  GdkPixbuf* shot = nullptr;
  ASSERT_TRUE(wait_for(
      [&] {
        // The wait calls this again and again, so the previous picture is released before the next
        // one is taken. The last one is kept for the checks below.
        if (shot) g_object_unref(shot);
        shot = screenshot(window, "fullscreen-image");
        // The scale is 1280 / 400 = 3.2, so the picture is 320 high and runs from y 240 to 560.
        // The area tested, x 2 to 1278 and y 250 to 550, lies inside it, and each of its pixels
        // must be red.
        return shot && count_pixels(shot, 2, 250, 1276, 300, red) == 1276 * 300;
      },
      "picture drawn"));
  // The bands above y 230 and below y 570 stop 10 pixels short of the picture, so blended edge
  // rows do not count. Any red there would mean a wrong size or position.
  EXPECT_EQ(count_pixels(shot, 0, 0, 1280, 230, red), 0);
  EXPECT_EQ(count_pixels(shot, 0, 570, 1280, 230, red), 0);
  g_object_unref(shot);

  (void)window.update(app(), [](kit::Window& w, kit::App&) { w.activate(); });
  ASSERT_TRUE(wait_for([&] { return app().window(window.id())->is_active(); }, "active"));
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  EXPECT_TRUE(wait_for([&] { return app().window(window.id()) == nullptr; }, "closed by escape"));
  EXPECT_FALSE(manager->is_open());
}

// A WebP picture, encoded by the same gdk-pixbuf loader that decodes it.
fullscreen_image_window::Bytes red_webp(int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  // A new pixbuf holds undefined pixels, so it must be filled. The value is read as red, green,
  // blue, alpha, which gives opaque red.
  gdk_pixbuf_fill(pixbuf, 0xff0000ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "webp", &error, nullptr);
  EXPECT_TRUE(saved) << (error ? error->message : "") << " (no gdk-pixbuf WebP loader?)";
  g_clear_error(&error);
  g_object_unref(pixbuf);
  // When saving failed, buffer is null and size is 0, so this gives an empty vector, which the
  // calling test checks before going on.
  fullscreen_image_window::Bytes out(buffer, buffer + size);
  g_free(buffer);
  return out;
}

TEST_F(AuxWindowsGtk, AWebPPictureIsShownFullScreen) {
  const auto webp = red_webp(400, 100);
  ASSERT_FALSE(webp.empty());
  auto manager = std::make_shared<fullscreen_image_window::FullscreenImageWindowManager>(
      shell.state, [&](const Uuid&, kit::App&) {
        return base::Result<std::optional<std::pair<fullscreen_image_window::Bytes, std::string>>>(
            std::pair(webp, std::string("image/webp")));
      });
  ASSERT_TRUE(manager->show_fullscreen_image(Uuid::generate_v4(), nullptr, app()).ok());
  auto window = *manager->window();
  ASSERT_TRUE(wait_painted(window));
  // Lossy WebP keeps red near red: the middle of the fitted picture is red.
  auto red = [](Rgb p) { return p.r > 200 && p.g < 60 && p.b < 60; };
  GdkPixbuf* shot = nullptr;
  EXPECT_TRUE(wait_for(
      [&] {
        if (shot) g_object_unref(shot);
        shot = screenshot(window, "fullscreen-image-webp");
        // The area, x 100 to 1180 and y 300 to 500, lies well within the picture's 240 to 560, so
        // edges softened by compression or scaling stay out of the count.
        return shot && count_pixels(shot, 100, 300, 1080, 200, red) == 1080 * 200;
      },
      "the WebP picture drawn"));
  // The wait above is an EXPECT, so the test gets here even when no picture was taken and shot is
  // still null. Going on lets the next check tell a failed load from a slow one.
  if (shot) g_object_unref(shot);
  EXPECT_FALSE(app().read(*window.root(app())).failed()) << "\"Failed to load image\" shown";
}

}  // namespace
}  // namespace ulvane::ui::gtk_test
