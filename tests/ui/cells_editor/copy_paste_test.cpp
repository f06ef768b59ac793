// Copying cells as text and into the application's copied-cell clipboard, and pasting copied
// links, cut cells, text and images, against the real server.

#include <gtest/gtest.h>

#include "server/src/db/connection.hpp"
#include "server/src/queries/pages.hpp"
#include "src/app/state/global_state.hpp"
#include "src/backend/blob_manager.hpp"
#include "src/ui/cells_editor/log.hpp"
#include "src/ui/toasts/toasts.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::cells_editor::testing {
namespace {

using app::state::CopiedCell;
using app::state::GlobalState;
using toasts::ToastKind;

constexpr std::string_view kDeadServer = "http://127.0.0.1:1";

// A 1x1 PNG.
constexpr unsigned char kPngBytes[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
    0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
const std::string kPng(std::begin(kPngBytes), std::end(kPngBytes));

class CopyPasteTest : public EditorTest {
 protected:
  CopyPasteTest() {
    set_copied(std::nullopt);
    auto blobs = backend::BlobManager::open(dir / "blobs.sqlite");
    EXPECT_TRUE(blobs) << blobs.error();
    t.app().set_global(
        backend::GlobalBlobManager{std::make_shared<backend::BlobManager>(std::move(*blobs))});
    toasts::init_global_toast_container(t.app());
  }
  ~CopyPasteTest() override { set_copied(std::nullopt); }

  static void set_copied(std::optional<CopiedCell> copied) {
    EXPECT_TRUE(
        app::state::global_state().with([&](GlobalState& s) { s.global_clipboard = copied; }));
  }
  static std::optional<CopiedCell> copied() {
    return *app::state::global_state().with([](GlobalState& s) { return s.global_clipboard; });
  }
  void select(const PathIdentifier& path) {
    update([&](CellsEditor& e, kit::Context<CellsEditor>&) { e.selection().select(path); });
  }
  void select_nothing() {
    update([&](CellsEditor& e, kit::Context<CellsEditor>&) { e.selection().clear(); });
  }
  std::string copy(CopyFormat format) {
    t.platform().write_clipboard_text("<untouched>");
    update([&](CellsEditor& e, kit::Context<CellsEditor>& cx) { e.clipboard().copy_cell(e, format, cx); });
    return t.app().read_clipboard_text().value_or("<none>");
  }
  std::vector<Uuid> children(const Uuid& id) {
    auto found = other.find_children(id);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::vector<Uuid>{};
  }
  api::CellRecord record(const Uuid& id) {
    auto found = other.get_cell(id);
    EXPECT_TRUE(found && *found);
    return found && *found ? **found : api::CellRecord{};
  }
  void go_offline() { manager().set_api_client(*api::ApiClient::create(kDeadServer)); }
  void go_online() { manager().set_api_client(*api::ApiClient::create(editor_server().url)); }
  Uuid selected_id() { return state().selection().selected()->path.back(); }

  ulvane::testing::TempDir dir;
  // The toasts shown so far, oldest first.
  std::vector<std::pair<ToastKind, std::string>> shown_toasts() {
    std::vector<std::pair<ToastKind, std::string>> out;
    for (const auto& toast : t.app().read(*toasts::global_toast_container(t.app())).toasts())
      out.emplace_back(t.app().read(toast).kind(), t.app().read(toast).message());
    return out;
  }
};

// A     B (C), "x / empty / y", an empty leaf, an empty cell over G, D
struct CopyTree {
  Uuid a, b, c, x, empty_leaf, empty_parent, g, d;
};

TEST_F(CopyPasteTest, TextFormatsOfASubtree) {
  CopyTree tree;
  tree.a = put("# 标题 A");
  tree.b = put("**粗体** B", tree.a);
  tree.c = put("C 中文", tree.b);
  tree.x = put("x\n\ny", tree.a);
  tree.empty_leaf = put("", tree.a);
  tree.empty_parent = put("", tree.a);
  tree.g = put("G", tree.empty_parent);
  tree.d = put("D", tree.a);
  open({tree.a});

  EXPECT_EQ(copy(CopyFormat::Text), "标题 A");
  EXPECT_EQ(copy(CopyFormat::Raw), "# 标题 A");
  EXPECT_EQ(copy(CopyFormat::RawWithChildren),
            "# 标题 A\n    **粗体** B\n        C 中文\n    x\n\n    y\n\n        G\n    D");
  EXPECT_EQ(copy(CopyFormat::TextWithChildren),
            "标题 A\n    粗体 B\n        C 中文\n    x\n    y\n\n        G\n    D");
  EXPECT_EQ(copy(CopyFormat::TextWithVisibleChildren),
            "标题 A\n    粗体 B\n        C 中文\n    x\n    y\n\n        G\n    D");

  // A collapsed grandchild hides only its own descendants; a collapsed cell copies alone.
  const PathIdentifier a = PathIdentifier::root(tree.a);
  update([&](CellsEditor& e, kit::Context<CellsEditor>&) {
    e.selection().collapse(a.child_of(tree.b));
    e.selection().collapse(a.child_of(tree.empty_parent));
  });
  EXPECT_EQ(copy(CopyFormat::TextWithVisibleChildren), "标题 A\n    粗体 B\n    x\n    y\n    D");
  update([&](CellsEditor& e, kit::Context<CellsEditor>&) { e.selection().collapse(a); });
  EXPECT_EQ(copy(CopyFormat::TextWithVisibleChildren), "标题 A");

  // An empty cell still leads with its own (empty) line.
  select(a.child_of(tree.empty_parent));
  EXPECT_EQ(copy(CopyFormat::RawWithChildren), "\n    G");

  select(a.child_of(tree.b));
  EXPECT_EQ(copy(CopyFormat::Text), "粗体 B");
  keys("y i");
  EXPECT_EQ(t.app().read_clipboard_text(), "cell id: " + tree.b.to_string());
  keys("y a r");
  EXPECT_EQ(t.app().read_clipboard_text(), "**粗体** B\n    C 中文");

  // Without a selection nothing is written.
  select_nothing();
  EXPECT_EQ(copy(CopyFormat::Raw), "<untouched>");
}

TEST_F(CopyPasteTest, AnEmbedOfItsOwnAncestorEndsTheWalk) {
  Uuid a = put("A");
  Uuid loop = put("", a, api::CellType::embed(), a);
  open({a});
  (void)loop;
  // The embed's own line, then the walk stops where it would start over.
  EXPECT_EQ(copy(CopyFormat::RawWithChildren), "A\n    A");
  EXPECT_EQ(copy(CopyFormat::TextWithVisibleChildren), "A\n    A");
}

TEST_F(CopyPasteTest, LinkCopiesStoreTheTargetAndPasteOnce) {
  Uuid target = put("target");
  Uuid ref = put("", std::nullopt, api::CellType::ref(), target);
  Uuid root = put("root");
  Uuid first = put("first", root);
  open({ref, root});

  // A reference is copied as its target, its id line names the reference itself.
  select(PathIdentifier::root(ref));
  keys("y r e");
  EXPECT_EQ(copied(), (CopiedCell{CopiedCell::Kind::Reference, target}));
  keys("y i");
  EXPECT_EQ(t.app().read_clipboard_text(), "cell id: " + ref.to_string());
  select(PathIdentifier::root(root));
  keys("y r e");
  EXPECT_EQ(copied(), (CopiedCell{CopiedCell::Kind::Reference, root}));
  keys("y e");
  EXPECT_EQ(copied(), (CopiedCell{CopiedCell::Kind::Embed, root}));

  // Copy first as a reference and paste it below itself, twice.
  set_copied(CopiedCell{CopiedCell::Kind::Reference, first});
  t.platform().write_clipboard_text("  hello \n");
  select(PathIdentifier{{root, first}});
  api::testing::LogCapture log(editor_log());
  keys("p");
  auto kids = children(root);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(record(kids[1]).type, api::CellType::ref());
  EXPECT_EQ(record(kids[1]).ref_id, first);
  EXPECT_EQ(state().selection().selected(), (PathIdentifier{{root, kids[1]}}));
  EXPECT_EQ(log.lines_starting("info 🗑️ Cleared clipboard after paste").size(), 1u);
  EXPECT_FALSE(copied());
  keys("p");
  kids = children(root);
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(record(kids[2]).content, "hello");
  EXPECT_EQ(record(kids[2]).type, api::CellType::markdown());

  // An embed pasted above the root becomes its first child.
  set_copied(CopiedCell{CopiedCell::Kind::Embed, target});
  select(PathIdentifier::root(root));
  keys("shift-p");
  kids = children(root);
  ASSERT_EQ(kids.size(), 4u);
  EXPECT_EQ(record(kids[0]).type, api::CellType::embed());
  EXPECT_EQ(record(kids[0]).ref_id, target);
}

TEST_F(CopyPasteTest, AFailedPasteKeepsTheCopiedCell) {
  Uuid root = put("root");
  Uuid cut = put("cut away");
  open({root});
  set_copied(CopiedCell{CopiedCell::Kind::Detached, cut});
  go_offline();
  keys("p");
  EXPECT_EQ(copied(), (CopiedCell{CopiedCell::Kind::Detached, cut}));
  go_online();
  keys("p");
  EXPECT_FALSE(copied());
  EXPECT_EQ(children(root), std::vector<Uuid>{cut});

  // A reference under a cell whose parent is unknown fails the same way.
  set_copied(CopiedCell{CopiedCell::Kind::Reference, root});
  select(PathIdentifier::root(Uuid::generate_v4()));
  keys("p");
  EXPECT_EQ(copied(), (CopiedCell{CopiedCell::Kind::Reference, root}));
}

TEST_F(CopyPasteTest, ACutCellLandsWhereItIsPasted) {
  struct Case {
    std::string name;
    bool select_root;
    bool above;
    std::vector<std::string> expected;  // children of the root afterwards
  };
  const std::vector<Case> cases = {
      {"below a root: first child", true, false, {"cut", "one", "two"}},
      {"above a root: last child", true, true, {"one", "two", "cut"}},
      {"below a child: after it", false, false, {"one", "cut", "two"}},
      {"above a child: before it", false, true, {"cut", "one", "two"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Uuid source = put("source");
    Uuid cut = put("cut", source);
    Uuid root = put("root");
    Uuid one = put("one", root);
    put("two", root);
    open({root});
    ASSERT_TRUE(manager().detach_cell(cut));
    set_copied(CopiedCell{CopiedCell::Kind::Detached, cut});
    select(c.select_root ? PathIdentifier::root(root) : PathIdentifier{{root, one}});
    keys(c.above ? "shift-p" : "p");
    std::vector<std::string> names;
    for (const auto& id : children(root)) names.push_back(record(id).content);
    EXPECT_EQ(names, c.expected);
    EXPECT_EQ(selected_id(), cut);
    EXPECT_TRUE(children(source).empty());
  }
}

// A paste at an embed root goes into the tree the embed shows, as an insertion there does; a
// query root shows results, not children, and takes nothing: the cut cell stays on the
// clipboard and no text cell is made.
TEST_F(CopyPasteTest, PastesAtEmbedAndQueryRootsFollowTheInsertionRule) {
  struct Case {
    std::string name;
    bool cut;  // a cut cell, else the system clipboard's text
    bool above;
  };
  const std::vector<Case> cases = {
      {"cut cell below", true, false},
      {"cut cell above", true, true},
      {"text below", false, false},
      {"text above", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Uuid target = put("target");
    Uuid shown = put("shown", target);
    Uuid embed = put("embed", std::nullopt, api::CellType::embed(), target);
    Uuid query = put("{\"title\":\"q\",\"sql\":\"\"}", std::nullopt, api::CellType::query());
    Uuid source = put("source");
    Uuid cut = put("pasted", source);
    open({embed, query});
    ASSERT_TRUE(manager().detach_cell(cut));
    auto arm = [&] {
      if (c.cut)
        set_copied(CopiedCell{CopiedCell::Kind::Detached, cut});
      else
        t.platform().write_clipboard_text("pasted");
    };

    arm();
    select(PathIdentifier::root(embed));
    keys(c.above ? "shift-p" : "p");
    const auto kids = children(target);
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_TRUE(children(embed).empty());
    // A cut cell pasted below a root becomes its first child, above it its last; text is the
    // first child either way.
    const bool first = !c.cut || !c.above;
    const Uuid pasted = kids[first ? 0 : 1];
    EXPECT_EQ(kids[first ? 1 : 0], shown);
    EXPECT_EQ(record(pasted).content, "pasted");
    EXPECT_EQ(state().selection().selected(), (PathIdentifier{{embed, pasted}}));

    if (c.cut) {
      ASSERT_TRUE(manager().detach_cell(cut));
    }
    arm();
    select(PathIdentifier::root(query));
    keys(c.above ? "shift-p" : "p");
    EXPECT_TRUE(children(query).empty());
    EXPECT_EQ(children(target).size(), c.cut ? 1u : 2u);
    if (c.cut) {
      EXPECT_EQ(copied(), (CopiedCell{CopiedCell::Kind::Detached, cut}));
    }
    EXPECT_EQ(state().selection().selected(), PathIdentifier::root(query));
  }
}

TEST_F(CopyPasteTest, ACutCellPastedWithoutSelectionBecomesARootOfThePage) {
  auto db = ulv_server::db::Connection::open(editor_server().db_path);
  ASSERT_TRUE(db);
  auto page = ulv_server::queries::create_page(*db, "Other page", std::nullopt);
  ASSERT_TRUE(page) << page.error();
  Uuid existing = put("existing");
  ASSERT_TRUE(other.add_page_root(*page, existing));
  Uuid parent = put("parent");
  Uuid cut = put("cut", parent);
  ASSERT_TRUE(manager().detach_cell(cut));

  open({existing}, *page);
  select_nothing();
  set_copied(CopiedCell{CopiedCell::Kind::Detached, cut});
  keys("p");
  EXPECT_EQ(roots(), (std::vector<std::string>{"cut", "existing"}));
  EXPECT_EQ(state().selection().selected(), PathIdentifier::root(cut));
  EXPECT_FALSE(copied());
  // The page holds it on the server too.
  auto removed = other.remove_page_root(*page, cut);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);

  // A cut cell that is a root already is only selected.
  select_nothing();
  set_copied(CopiedCell{CopiedCell::Kind::Detached, existing});
  keys("p");
  EXPECT_EQ(roots(), (std::vector<std::string>{"cut", "existing"}));
  EXPECT_EQ(state().selection().selected(), PathIdentifier::root(existing));
}

TEST_F(CopyPasteTest, SystemClipboardText) {
  Uuid root = put("root");
  Uuid first = put("first", root);
  open({root});
  api::testing::LogCapture log(editor_log());

  t.platform().write_clipboard_text("line one\nline two");
  select(PathIdentifier{{root, first}});
  keys("shift-p");
  auto kids = children(root);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(record(kids[0]).content, "line one\nline two");
  EXPECT_EQ(state().selection().selected(), (PathIdentifier{{root, kids[0]}}));
  // The system clipboard is left as it was: the same text pastes again. Under a root it is
  // the first child either way.
  select(PathIdentifier::root(root));
  keys("p");
  EXPECT_EQ(children(root).size(), 3u);
  EXPECT_EQ(record(children(root)[0]).content, "line one\nline two");

  // Blank text counts as none and the clipboard has no image either.
  t.platform().write_clipboard_text(" \n  \n");
  keys("p");
  EXPECT_EQ(children(root).size(), 3u);
  EXPECT_EQ(log.lines_starting("debug 📋 System clipboard has no usable content").size(), 1u);
}

TEST_F(CopyPasteTest, PastedImagesBecomeImageCells) {
  Uuid root = put("root");
  Uuid first = put("first", root);
  open({root});
  update([&](CellsEditor& e, kit::Context<CellsEditor>&) {
    e.selection().collapse(PathIdentifier::root(root));
  });
  t.platform().write_clipboard_image("image/png", kPng);
  keys("p");
  t.run_until_parked();
  auto kids = children(root);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[0], first);
  auto cell = record(kids[1]);
  EXPECT_EQ(cell.type, api::CellType::image());
  auto blob_id = Uuid::parse(cell.content);
  ASSERT_TRUE(blob_id);
  auto blob = t.app().global<backend::GlobalBlobManager>().manager->get_image(*blob_id);
  ASSERT_TRUE(blob && *blob);
  EXPECT_EQ((*blob)->second, "image/png");
  EXPECT_EQ(std::string((*blob)->first.begin(), (*blob)->first.end()), kPng);
  // The root opens to show it.
  EXPECT_FALSE(state().selection().collapsed().count(PathIdentifier::root(root)));
  EXPECT_EQ(selected_id(), kids[1]);

  // Copying the image cell as text puts the picture back on the clipboard.
  t.platform().write_clipboard_text("other");
  keys("y c");
  EXPECT_EQ(t.app().read_clipboard_image(),
            (std::pair<std::string, std::string>{"image/png", kPng}));
  EXPECT_EQ(shown_toasts().back(),
            (std::pair{ToastKind::Success, std::string("Image copied to clipboard")}));

  // Above a root: its first child.
  select(PathIdentifier::root(root));
  keys("shift-p");
  t.run_until_parked();
  EXPECT_EQ(record(children(root)[0]).type, api::CellType::image());
}

TEST_F(CopyPasteTest, CopyingAnImageWhoseBlobIsGone) {
  Uuid image = put(Uuid::generate_v4().to_string(), std::nullopt, api::CellType::image());
  Uuid bad = put("not a blob id", std::nullopt, api::CellType::image());
  open({image, bad});
  EXPECT_EQ(copy(CopyFormat::Text), "<untouched>");
  EXPECT_EQ(shown_toasts(), (decltype(shown_toasts()){{ToastKind::Error, "Image not found"}}));
  select(PathIdentifier::root(bad));
  api::testing::LogCapture log(editor_log());
  EXPECT_EQ(copy(CopyFormat::Text), "<untouched>");
  EXPECT_EQ(shown_toasts().size(), 1u);
  EXPECT_EQ(log.lines_starting("error Invalid blob_id for image cell: not a blob id").size(), 1u);
}

TEST_F(CopyPasteTest, ImageSizeLimitAndRawPixels) {
  Uuid root = put("root");
  open({root});
  auto weak = editor.downgrade();
  auto paste = [&](EditorClipboard::PastedImage image) {
    EditorClipboard::process_and_paste_image(std::move(image), false, weak, t.app());
  };
  constexpr std::size_t kLimit = 104857600;

  // One byte over the limit is refused before anything is stored.
  paste({0, 0, backend::Bytes(kLimit + 1, 0)});
  EXPECT_EQ(
      shown_toasts(),
      (decltype(shown_toasts()){
          {ToastKind::Warning, "Image too large (100.0 MB). Maximum allowed size is 100 MB."}}));
  EXPECT_TRUE(children(root).empty());

  // Exactly the limit passes.
  {
    backend::Bytes at_limit(kLimit, 0);
    std::copy(kPng.begin(), kPng.end(), at_limit.begin());
    paste({1, 1, std::move(at_limit)});
  }
  ASSERT_EQ(children(root).size(), 1u);
  EXPECT_EQ(shown_toasts().size(), 1u);

  // Pixels without a format are stored as PNG.
  paste({2, 1, backend::Bytes{255, 0, 0, 255, 0, 255, 0, 255}});
  auto kids = children(root);
  ASSERT_EQ(kids.size(), 2u);
  auto blob = t.app().global<backend::GlobalBlobManager>().manager->get_image(
      *Uuid::parse(record(kids[1]).content));
  ASSERT_TRUE(blob && *blob);
  EXPECT_EQ((*blob)->second, "image/png");
  EXPECT_EQ(backend::detect_image_format((*blob)->first).value(), "image/png");

  // Without a selection the blob is stored but no cell made.
  select_nothing();
  api::testing::LogCapture log(editor_log());
  paste({1, 1, backend::Bytes(kPng.begin(), kPng.end())});
  EXPECT_EQ(
      log.lines_starting("error Failed to create image cell: 没有选中的节点，无法粘贴图片").size(),
      1u);
}

}  // namespace
}  // namespace ulvane::ui::cells_editor::testing
