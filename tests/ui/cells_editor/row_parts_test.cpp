// The parts of a cell row against the real server: the task bar with its checkbox and menus,
// breadcrumbs above roots shown below the top of their tree, image cells with their pixel cap,
// and the cell information panel opened by hovering with Option.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>

#include <sqlite3.h>

#include "kit/image.hpp"
#include "kit/menu.hpp"
#include "src/app/actions/actions.hpp"
#include "src/backend/blob_manager.hpp"
#include "src/ui/cell_info/cell_info_popover.hpp"
#include "src/ui/cells_editor/row_parts.hpp"
#include "src/ui/toasts/toasts.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::cells_editor::testing {
namespace {

using api::TaskPriority;
using api::TaskStatus;

// A PNG header naming its size; the fake decoder below reads no further.
std::string png_header(std::uint32_t w, std::uint32_t h) {
  // Most significant byte first, as PNG stores its numbers: 800 is 0x320 and becomes the bytes 00
  // 00 03 20. The braces build the string from single characters, so zero bytes are kept.
  auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
  };
  // 13 is the length of the IHDR data: 4 bytes of width, 4 of height and the 5 at the end. Those 5
  // are given with an explicit length because a plain C string would stop at the first zero byte.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) +
         std::string("\x08\x06\0\0\0", 5);
}

// Stands in for the image decoder and counts how often it is reached and with how many pixels. The
// counters are static and so outlive a test; they are atomic because decoding is handed to a pool.
struct FakeDecoder {
  static inline std::atomic<int> calls{0};
  static inline std::atomic<std::uint64_t> last_pixels{0};
  static kit::Result<kit::DecodedImage> grey(std::string_view, kit::ImageDimensions size) {
    ++calls;
    last_pixels = size.pixels();
    kit::DecodedImage image{size.width, size.height, {}, {}};
    // Four bytes a pixel, all of the same value. The picture's size comes from the argument alone,
    // so the bytes after the header never matter.
    image.pixels.assign(size.pixels() * 4, 0x80);
    return image;
  }
  // Notes the size it was handed and allocates nothing.
  static kit::Result<kit::DecodedImage> refuse(std::string_view, kit::ImageDimensions size) {
    ++calls;
    last_pixels = size.pixels();
    return kit::fail(kit::ErrorKind::invalid, "not decoded here");
  }
};

// Adds to the editor fixture what rows with tasks and pictures use: the application's actions, a
// blob store in a temporary directory, a toast container and the fake decoder. Task data is read
// back through `other`, while picture bytes live in the blob store and not in the cell.
class RowPartsTest : public EditorTest {
 protected:
  RowPartsTest() {
    ulvane::actions::register_application_actions(t.app().actions());
    auto blobs = backend::BlobManager::open(dir / "blobs.sqlite");
    // Googletest's ASSERT macros cannot be used in a constructor, hence the EXPECT.
    EXPECT_TRUE(blobs) << blobs.error();
    t.app().set_global(
        backend::GlobalBlobManager{std::make_shared<backend::BlobManager>(std::move(*blobs))});
    toasts::init_global_toast_container(t.app());
    // The count carries over from the test before, so it is reset before the decoder is installed.
    FakeDecoder::calls = 0;
    kit::set_image_decoder(&FakeDecoder::grey);
  }
  // The decoder setting is not part of the fixture and would outlast it, so it is put back to
  // none.
  ~RowPartsTest() override { kit::set_image_decoder(nullptr); }

  // Without a status no task data is written, and a priority passed along with it is ignored.
  // Dependencies are a property beside the task and are written whether or not there is a status.
  Uuid put_task(const std::string& name, std::optional<TaskStatus> status,
                std::optional<TaskPriority> priority = std::nullopt,
                std::vector<Uuid> depends_on = {}) {
    Uuid id = put(name);
    api::CellRecord record = *other.get_cell(id).value();
    if (status) record.properties.task = api::TaskData{*status, priority, std::nullopt};
    if (!depends_on.empty()) record.properties.depends_on = depends_on;
    save(record);
    return id;
  }
  api::Properties stored(const Uuid& id) {
    auto record = other.get_cell(id);
    EXPECT_TRUE(record && *record);
    return record && *record ? (*record)->properties : api::Properties{};
  }
  // The cell's content is nothing but the id of the blob, written as text; the bytes go to the
  // blob store under the given type.
  Uuid image_cell(const std::string& bytes, const std::string& mime) {
    auto blob = t.app().global<backend::GlobalBlobManager>().manager->store_image(
        backend::Bytes(bytes.begin(), bytes.end()), mime);
    EXPECT_TRUE(blob) << blob.error();
    return put(blob->to_string(), std::nullopt, api::CellType::image());
  }

  // Gives the blob of an image cell another MIME type, one the store itself may refuse, as a
  // foreign writer of the file may have left it.
  void set_blob_mime(const Uuid& cell, const std::string& mime) {
    const std::string blob_id = other.get_cell(cell).value()->content;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "blobs.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "UPDATE blobs SET mime_type = ?1 WHERE id = ?2", -1, &s, nullptr),
        SQLITE_OK);
    sqlite3_bind_text(s, 1, mime.c_str(), static_cast<int>(mime.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, blob_id.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    // Exactly one changed row proves that the id matched. An UPDATE that matches nothing also ends
    // in SQLITE_DONE, and the test would then run with the old type.
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_finalize(s);
    sqlite3_close(db);
  }

  // Element ids of row controls end in a number derived from the row's path and cell. The path
  // built here is that of a root, so this finds controls of root rows only.
  static std::string control(std::string_view name, const Uuid& id) {
    return fmt::format("{}-{}", name, row_element_number(PathIdentifier::root(id), id));
  }
  // Null means that the element is not in the window. The tests fetch the node again after each
  // action instead of keeping the pointer across a redraw.
  const kit::Node* node(std::string_view id) {
    state();
    return t.query(win).by_id(id);
  }
  // The texts inside an element, in order.
  static std::vector<std::string> texts_in(const kit::Node* n) {
    std::vector<std::string> out;
    // A missing element gives an empty list, the same as an element without text. Tests that care
    // about the difference also check for the node itself.
    if (!n) return out;
    if (n->kind == kit::Node::Kind::Text) out.push_back(n->text());
    for (const auto& child : n->children)
      for (auto& text : texts_in(child.get())) out.push_back(std::move(text));
    return out;
  }
  // Clicks the centre of the element and lets the queued work finish, so the caller can read the
  // changed record straight away.
  void click(std::string_view id, kit::Modifiers modifiers = {}) {
    state();
    t.simulate_click(win, t.center_of(win, id), kit::MouseButton::Left, modifiers);
    t.run_until_parked();
  }
  void click_text(std::string_view text) {
    state();
    const kit::Node* n = t.query(win).by_text(text);
    ASSERT_NE(n, nullptr) << text;
    const kit::Bounds b = n->layout.bounds;
    t.simulate_click(win, {b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2});
    t.run_until_parked();
  }
  std::vector<std::pair<toasts::ToastKind, std::string>> shown_toasts() {
    std::vector<std::pair<toasts::ToastKind, std::string>> out;
    for (const auto& toast : t.app().read(*toasts::global_toast_container(t.app())).toasts())
      out.emplace_back(t.app().read(toast).kind(), t.app().read(toast).message());
    return out;
  }

  ulvane::testing::TempDir dir;
};

TEST_F(RowPartsTest, TheTaskBarShowsStatusPriorityAndClosingWord) {
  struct Case {
    std::optional<TaskStatus> status;
    std::optional<TaskPriority> priority;
    std::vector<std::string> bar;  // empty: no bar at all
  };
  // A missing priority is drawn as a single space, so its button stays in the bar. Done and
  // Cancelled add a closing word. Hidden gives no bar even though the task has a priority.
  const std::vector<Case> cases{
      {TaskStatus::Todo, std::nullopt, {"TODO", " "}},
      {TaskStatus::InProgress, TaskPriority::Urgent, {"WIP", "P0"}},
      {TaskStatus::Done, TaskPriority::High, {"DONE", "P1", "Completed"}},
      {TaskStatus::Delay, TaskPriority::Medium, {"DELAY", "P2"}},
      {TaskStatus::Cancelled, TaskPriority::Low, {"CANCELLED", "P3", "Cancelled"}},
      {TaskStatus::Hidden, TaskPriority::Urgent, {}},
      {std::nullopt, std::nullopt, {}},
  };
  std::vector<Uuid> ids;
  for (std::size_t i = 0; i < cases.size(); ++i)
    ids.push_back(put_task(fmt::format("task {}", i), cases[i].status, cases[i].priority));
  open(ids);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const kit::Node* bar = node(control("task_bar", ids[i]));
    EXPECT_EQ(texts_in(bar), cases[i].bar) << i;
    // An absent bar and an empty one give the same list of texts, so the checkbox is checked as
    // well: it is there exactly when a bar is expected.
    EXPECT_EQ(node(control("task_checkbox", ids[i])) != nullptr, !cases[i].bar.empty()) << i;
  }
}

TEST_F(RowPartsTest, TheCheckboxFinishesATaskAndReopensADoneOne) {
  const std::vector<std::pair<TaskStatus, TaskStatus>> cases{
      {TaskStatus::Todo, TaskStatus::Done},     {TaskStatus::InProgress, TaskStatus::Done},
      {TaskStatus::Delay, TaskStatus::Done},    {TaskStatus::Cancelled, TaskStatus::Done},
      {TaskStatus::Done, TaskStatus::Todo},
  };
  std::vector<Uuid> ids;
  for (const auto& [from, to] : cases) ids.push_back(put_task("task", from));
  open(ids);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    click(control("task_checkbox", ids[i]));
    auto task = stored(ids[i]).task;
    ASSERT_TRUE(task) << i;
    EXPECT_EQ(task->status, cases[i].second) << i;
  }
  // The bar follows the change: the reopened task lost its closing word.
  EXPECT_EQ(texts_in(node(control("task_bar", ids.back()))),
            (std::vector<std::string>{"TODO", " "}));
}

TEST_F(RowPartsTest, TheTaskMenusSetAndClearStatusAndPriority) {
  // An untouched root above the task, there to show at the end that the menus changed nothing but
  // their own cell.
  Uuid other_cell = put("other");
  Uuid task = put_task("task", TaskStatus::Todo);
  open({other_cell, task});

  click(control("task_status_button", task));
  {
    // The open menu's element has the control's id with "-menu" added, and it is gone again once
    // an entry has been chosen.
    const kit::Node* menu = node(control("task_status_menu", task) + "-menu");
    EXPECT_EQ(texts_in(menu), (std::vector<std::string>{"TODO", "WIP", "DONE", "DELAY",
                                                        "CANCELLED", "Clear Status"}));
  }
  // The menu is wider than its button: a press on it is inside.
  click_text("CANCELLED");
  EXPECT_EQ(stored(task).task->status, TaskStatus::Cancelled);
  EXPECT_EQ(node(control("task_status_menu", task) + "-menu"), nullptr);
  EXPECT_EQ(texts_in(node(control("task_bar", task))),
            (std::vector<std::string>{"CANCELLED", " ", "Cancelled"}));

  click(control("task_priority_button", task));
  EXPECT_EQ(texts_in(node(control("task_priority_menu", task) + "-menu")),
            (std::vector<std::string>{"P0 (Urgent)", "P1 (High)", "P2 (Medium)", "P3 (Low)",
                                      "Clear Priority"}));
  click_text("P0 (Urgent)");
  EXPECT_EQ(stored(task).task->priority, std::optional(TaskPriority::Urgent));

  // Clearing the priority keeps the bar with a blank priority button.
  click(control("task_priority_button", task));
  click_text("Clear Priority");
  // The task itself must survive the loss of its priority; the ASSERT also guards the dereference
  // on the next line.
  ASSERT_TRUE(stored(task).task);
  EXPECT_EQ(stored(task).task->priority, std::nullopt);
  EXPECT_EQ(texts_in(node(control("task_bar", task))),
            (std::vector<std::string>{"CANCELLED", " ", "Cancelled"}));

  // Clearing the status removes the task and its bar.
  click(control("task_status_button", task));
  click_text("Clear Status");
  EXPECT_EQ(stored(task).task, std::nullopt);
  EXPECT_EQ(node(control("task_bar", task)), nullptr);
  // The menus acted on their own cell, never on the selection's neighbour.
  EXPECT_EQ(stored(other_cell).task, std::nullopt);
}

TEST_F(RowPartsTest, OnlyUnfinishedDependenciesMarkATaskBlocked) {
  Uuid open_dep = put_task("open", TaskStatus::InProgress);
  Uuid done_dep = put_task("done", TaskStatus::Done);
  Uuid cancelled_dep = put_task("cancelled", TaskStatus::Cancelled);
  // The finished dependency comes first and the unfinished one second, so looking only at the
  // first would miss the block. For `free`, a cancelled dependency counts as finished just like a
  // done one.
  Uuid blocked = put_task("blocked", TaskStatus::Todo, std::nullopt, {done_dep, open_dep});
  Uuid free = put_task("free", TaskStatus::Todo, std::nullopt, {done_dep, cancelled_dep});
  open({open_dep, done_dep, cancelled_dep, blocked, free});
  EXPECT_NE(node(control("task_blocked", blocked)), nullptr);
  EXPECT_EQ(node(control("task_blocked", free)), nullptr);

  // Finishing the dependency lifts the mark at the next render.
  click(control("task_checkbox", open_dep));
  EXPECT_EQ(node(control("task_blocked", blocked)), nullptr);
}

TEST_F(RowPartsTest, ARootShownBelowTheTopOfItsTreeCarriesItsAncestorsAsCrumbs) {
  Uuid top = put("Top **cell**");
  Uuid middle = put("Middle", top);
  Uuid leaf = put("Leaf", middle);
  Uuid lone = put("Lone");
  open({leaf, lone});
  ASSERT_EQ(roots(), (std::vector<std::string>{"Leaf", "Lone"}));
  const std::string crumbs = "root-breadcrumb-" + leaf.to_string();
  // The crumbs run from the top down and leave out the root itself. The first shows its Markdown
  // rendered, without the asterisks. "Lone" has no parent, so it gets no crumb element at all.
  EXPECT_EQ(texts_in(node(crumbs)), (std::vector<std::string>{"Top cell", "Middle"}));
  EXPECT_EQ(node("root-breadcrumb-" + lone.to_string()), nullptr);

  // A plain click on the first crumb moves the root up to the top of its tree.
  state();
  const kit::Node* first = t.query(win).by_text("Top cell");
  ASSERT_NE(first, nullptr);
  const kit::Bounds b = first->layout.bounds;
  t.simulate_mouse_down(win, {b.origin.x + 2, b.origin.y + b.size.height / 2});
  t.simulate_mouse_up(win, {b.origin.x + 2, b.origin.y + b.size.height / 2});
  t.run_until_parked();
  // The top cell takes the place of "Leaf" in the list of roots instead of being added beside it.
  EXPECT_EQ(roots(), (std::vector<std::string>{"Top **cell**", "Lone"}));
  EXPECT_EQ(node("root-breadcrumb-" + top.to_string()), nullptr);
  EXPECT_EQ(rows(), (std::vector<std::string>{"Top **cell**", "Top **cell**/Middle",
                                              "Top **cell**/Middle/Leaf", "---", "Lone"}));
}

TEST_F(RowPartsTest, AnImageCellShowsAPlaceholderUntilItsPixelsArriveFromThePool) {
  Uuid image = image_cell(png_header(800, 200), "image/png");
  // The reference has no text of its own; its row draws the picture of the cell it points to.
  Uuid reference = put("", std::nullopt, api::CellType::ref(), image);
  open({reference});
  t.run_until_parked();
  ASSERT_NE(node(row_element("image-", 0)), nullptr);
  // A second row of the same blob is drawn from the pixels decoded once.
  update([&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
    ASSERT_TRUE(e.structure().add_root(e, image, std::nullopt, nullptr, cx));
  });
  EXPECT_NE(node(row_element("image-", 0)), nullptr);
  // Roots are divided by a separator that takes a row number too, so the second root is row 2, not
  // 1.
  EXPECT_NE(node(row_element("image-", 2)), nullptr);
  EXPECT_EQ(FakeDecoder::calls, 1);

  // A new picture: the frame waits for the pool with a placeholder.
  Uuid second = image_cell(png_header(300, 600), "image/png");
  update([&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
    ASSERT_TRUE(e.structure().add_root(e, second, std::nullopt, nullptr, cx));
  });
  // One frame without running the queued work: the decoded pixels have not come back yet.
  t.window(win).draw();
  // A new root goes in front: the second picture is now row 0 and the first one has moved to row
  // 2.
  const std::string second_frame = row_element("image-frame-", 0);
  const std::string second_picture = row_element("image-", 0);
  const kit::Node* frame = t.query(win).by_id(second_frame);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(texts_in(frame), std::vector<std::string>{"…"});
  EXPECT_EQ(t.query(win).by_id(second_picture), nullptr);
  t.run_until_parked();
  const kit::Node* picture = node(second_picture);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->kind, kit::Node::Kind::Image);
  // Scaled down to fit the frame inside its padding and border: 300 × 600 at 282 / 600.
  EXPECT_FLOAT_EQ(picture->layout.bounds.size.width, 141.f);
  EXPECT_FLOAT_EQ(picture->layout.bounds.size.height, 282.f);
  // The drawn element's source must lead to decoded pixels, not just to a box of the right size.
  EXPECT_NE(kit::find_decoded_image(picture->source()), nullptr);
  EXPECT_EQ(FakeDecoder::calls, 2);
  // The first picture is wider than the frame: 800 × 200 at 382 / 800.
  ASSERT_NE(node(row_element("image-", 2)), nullptr);
  EXPECT_FLOAT_EQ(node(row_element("image-", 2))->layout.bounds.size.width, 382.f);
  // The smaller ratio decides the scale. Here 382 / 800 = 0.4775 is below 282 / 200, so the width
  // fills the frame and the height is 200 × 0.4775 = 95.5. For the second picture 282 / 600 = 0.47
  // is below 382 / 300, so the height decides.
  EXPECT_FLOAT_EQ(node(row_element("image-", 2))->layout.bounds.size.height, 95.5f);

  // Later renders use the cache.
  keys("j");
  keys("k");
  t.run_until_parked();
  EXPECT_NE(node(row_element("image-", 0)), nullptr);
  EXPECT_EQ(FakeDecoder::calls, 2);
}

TEST_F(RowPartsTest, PicturesPastThePixelCapAreRefusedBeforeDecodingWithAToast) {
  // 8000 × 5000 is 40,000,000 pixels, exactly the cap. One column more gives 40,005,000.
  Uuid at_cap = image_cell(png_header(8000, 5000), "image/png");
  Uuid over_cap = image_cell(png_header(8001, 5000), "image/png");
  // The grey decoder would fill 40,000,000 × 4 bytes, 160 MB, for the picture at the cap. It is
  // replaced before `open`, because drawing the rows starts the decoding.
  kit::set_image_decoder(&FakeDecoder::refuse);
  open({at_cap, over_cap});
  t.run_until_parked();
  state();
  // Exactly the cap goes to the decoder; one pixel row more never does.
  EXPECT_EQ(FakeDecoder::calls, 1);
  EXPECT_EQ(FakeDecoder::last_pixels, kit::max_image_pixels);
  EXPECT_EQ(shown_toasts(),
            (decltype(shown_toasts()){
                {toasts::ToastKind::Warning, "Image too large to show (8001×5000 pixels)."}}));
  // Both rows show the error box; the refusal is remembered, so no second toast.
  for (const std::string& row : {row_element("flat-cell-", 0), row_element("flat-cell-", 2)}) {
    auto texts = texts_in(node(row));
    ASSERT_EQ(texts.size(), 3u) << row;
    EXPECT_TRUE(texts[0].starts_with("🖼️ ID: ")) << row;
    // The text says that loading the picture failed. It is the same for a picture over the cap and
    // for one the decoder turned down; only the former raises a toast.
    EXPECT_EQ(texts[2], "图片加载失败") << row;
  }
  // Moving the selection makes the editor render again, which must neither retry the decoding nor
  // repeat the toast.
  keys("j");
  t.run_until_parked();
  state();
  EXPECT_EQ(shown_toasts().size(), 1u);
  EXPECT_EQ(FakeDecoder::calls, 1);
}

TEST_F(RowPartsTest, ImageCellsThatCannotShowDrawTheErrorBox) {
  // Three ways to fail: content that is no id at all, a valid id without a blob, and a blob that
  // ends after the GIF signature, before the place where the width and height would be.
  Uuid not_uuid = put("not-a-uuid", std::nullopt, api::CellType::image());
  Uuid missing = put(Uuid::generate_v4().to_string(), std::nullopt, api::CellType::image());
  Uuid undecodable = image_cell("GIF89a", "image/gif");
  open({not_uuid, missing, undecodable});
  t.run_until_parked();
  // Content that cannot be read as an id has a message of its own, saying that the picture's ID is
  // invalid. The other two get the general loading failure.
  EXPECT_EQ(texts_in(node(row_element("flat-cell-", 0))),
            (std::vector<std::string>{"🖼️ ID: not-a-uuid", "❌", "无效的图片ID"}));
  for (const std::string& row : {row_element("flat-cell-", 2), row_element("flat-cell-", 4)}) {
    auto texts = texts_in(node(row));
    ASSERT_EQ(texts.size(), 3u) << row;
    EXPECT_EQ(texts[2], "图片加载失败") << row;
  }
  // None of the three gets as far as the decoder, not even the blob that exists.
  EXPECT_EQ(FakeDecoder::calls, 0);
}

TEST_F(RowPartsTest, OnlyPicturesOfAKnownMimeTypeReachTheDecoder) {
  // The type stored with the blob decides, matched to the letter.
  const std::vector<std::pair<std::string, bool>> cases{
      {"image/png", true},
      {"image/jpeg", true},
      {"image/jpg", true},
      {"image/webp", true},
      {"image/gif", true},
      {"image/svg+xml", true},
      {"image/bmp", true},
      {"image/tiff", true},
      {"image/tif", true},
      {"image/ico", true},
      {"image/x-portable-anymap", true},
      {"IMAGE/PNG", false},
      {"image/x-icon", false},
      {"image/png ", false},
      {"", false},
  };
  int shown = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [mime, known] = cases[i];
    // The width changes with the case, from 10 to 24, so no two blobs hold the same bytes. All are
    // PNG headers stored as "image/png"; the type rewritten below is then the only thing that can
    // decide the outcome.
    const Uuid cell = image_cell(png_header(10 + i, 10), "image/png");
    set_blob_mime(cell, mime);
    // One window a picture: a window draws only the rows in its view.
    open({cell});
    t.run_until_parked();
    EXPECT_EQ(node(row_element("image-", 0)) != nullptr, known) << '"' << mime << '"';
    if (known) {
      ++shown;
    } else {
      auto texts = texts_in(node(row_element("flat-cell-", 0)));
      ASSERT_EQ(texts.size(), 3u) << '"' << mime << '"';
      EXPECT_EQ(texts[2], "图片加载失败") << '"' << mime << '"';
    }
  }
  // Each accepted type was decoded once, and the refused ones never reached the decoder.
  EXPECT_EQ(FakeDecoder::calls, shown);
}

TEST_F(RowPartsTest, APastedPicturePastTheCapIsRefusedWithAToastAndNotStored) {
  Uuid root = put("root");
  open({root});
  // With a width and height of 0 the size has to come from the PNG header: 10000 × 10000 is 100
  // megapixels, and the toast below names that size.
  EditorClipboard::process_and_paste_image({0, 0,
                                        [] {
                                          std::string h = png_header(10000, 10000);
                                          return backend::Bytes(h.begin(), h.end());
                                        }()},
                                       false, editor.downgrade(), t.app());
  t.run_until_parked();
  // Raw pixels are refused by their stated size before they are encoded.
  EditorClipboard::process_and_paste_image({8001, 5000, backend::Bytes(64, 0)}, false,
                                       editor.downgrade(), t.app());
  t.run_until_parked();
  EXPECT_EQ(shown_toasts(),
            (decltype(shown_toasts()){
                {toasts::ToastKind::Warning,
                 "Image too large (10000×10000 pixels). Maximum allowed is 40 megapixels."},
                {toasts::ToastKind::Warning,
                 "Image too large (8001×5000 pixels). Maximum allowed is 40 megapixels."}}));
  // Neither paste added a row.
  EXPECT_EQ(rows(), std::vector<std::string>{"root"});
}

TEST_F(RowPartsTest, HoveringWithOptionOpensTheCellInformationPanelForThatRow) {
  Uuid a = put("a");
  Uuid b = put("b");
  open({a, b});
  // Names the cell whose panel is open, or "closed" when there is none, so each step below is a
  // single comparison.
  auto shown = [&]() -> std::string {
    return update([&](CellsEditor& e, kit::Context<CellsEditor>&) {
      const auto& info = e.overlays();
      return info.cell_info() ? path(info.cell_info_path()) : std::string("closed");
    });
  };
  // Row 1 is the separator, so b is row 2. The point is kept and used again for the later moves
  // over the same row.
  const kit::Point over_b = t.center_of(win, row_element("flat-cell-", 2));
  const kit::Modifiers option{.alt = true};
  t.simulate_mouse_move(win, over_b, std::nullopt, option);
  EXPECT_EQ(shown(), "b");
  // The panel opens at the mouse position, not at a corner of the row.
  const kit::Point origin = update([&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
    return cx.app().read(*e.overlays().cell_info()).origin();
  });
  EXPECT_EQ(origin.x, over_b.x);
  EXPECT_EQ(origin.y, over_b.y);

  // Moving without Option closes it; pressing Option over the row opens it again.
  t.simulate_mouse_move(win, over_b);
  EXPECT_EQ(shown(), "closed");
  // Only the modifier changes here; the mouse does not move. The panel must therefore open for the
  // row that was last under it.
  t.simulate_modifiers(win, option);
  EXPECT_EQ(shown(), "b");
  t.simulate_modifiers(win, {});
  EXPECT_EQ(shown(), "closed");

  // Another row under the mouse with Option held shows that row's cell.
  t.simulate_mouse_move(win, t.center_of(win, row_element("flat-cell-", 0)), std::nullopt, option);
  EXPECT_EQ(shown(), "a");
}

}  // namespace
}  // namespace ulvane::ui::cells_editor::testing
