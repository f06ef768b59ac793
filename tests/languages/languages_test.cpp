/*
 * Checks the embedded asset store, the theme loader and the process-wide language registry against
 * the data built into the program. The theme tests read their files through the same
 * EmbeddedAssets class that the asset tests exercise, so a fault in the store shows up in both
 * groups. One asset test adds a temporary folder to see how embedded and on-disk entries mix. The
 * registry test depends on its own order of calls, because the slot it fills stays filled until
 * the process ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "src/languages/assets.hpp"
#include "src/languages/language_registry.hpp"
#include "src/languages/themes.hpp"
#include "src/logging/logging.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace ulvane::languages {
namespace {

using Names = std::vector<std::string>;

TEST(EmbeddedAssets, LoadBorrowsEmbeddedBytesAndAcceptsBackslashes) {
  EmbeddedAssets assets("");
  auto empty = assets.load("");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->has_value());

  auto dark = assets.load("themes/dark/dark.json");
  ASSERT_TRUE(dark.ok()) << dark.error();
  // The result has two layers: ok() tells whether the lookup failed, and the optional inside it
  // whether there are bytes. Both must hold before the double dereference below.
  ASSERT_TRUE(dark->has_value());
  EXPECT_TRUE((*dark)->borrowed());
  EXPECT_EQ(nlohmann::json::parse((*dark)->text())["appearance"], "dark");

  auto again = assets.load("themes\\dark\\dark.json");
  ASSERT_TRUE(again.ok());
  // Comparing addresses instead of contents shows that both spellings reach one entry and that
  // neither load copied it.
  EXPECT_EQ((*again)->bytes().data(), (*dark)->bytes().data());

  // Lookup respects letter case, and a folder such as icons is not an asset. The error repeats the
  // name as it was passed, so the first case must report themes\nope.json with its backslash.
  for (std::string missing : {"themes\\nope.json", "Themes/dark/dark.json", "icons"}) {
    auto r = assets.load(missing);
    ASSERT_FALSE(r.ok()) << missing;
    EXPECT_EQ(r.error(), "Asset not found: " + missing);
  }
}

TEST(EmbeddedAssets, TableIsSortedAndHoldsBothThemesIconsAndLicences) {
  auto table = embedded_asset_table();
  ASSERT_FALSE(table.empty());
  // The comparison is strict, so this proves the order but would also accept two equal
  // neighbouring paths.
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));
  EmbeddedAssets assets("");
  EXPECT_EQ(assets.list(""), (Names{"icons", "themes"}));
  for (std::string dir : {"themes", "/themes/", "themes/", "//themes"})
    EXPECT_EQ(assets.list(dir), (Names{"LICENSES", "dark", "light"})) << dir;
  // A listing gives the names directly inside a folder, without the path in front, so a caller has
  // to join them again as the icon loop below does.
  EXPECT_EQ(assets.list("themes/dark"), (Names{"dark.json"}));
  EXPECT_TRUE(assets.list("no/such/folder").empty());
  auto icons = assets.list("icons");
  // The loop below skips this entry because it is not a picture; every other name in the folder
  // must load as SVG text.
  EXPECT_NE(std::find(icons.begin(), icons.end(), "LICENSES"), icons.end());
  for (const auto& name : icons) {
    if (name == "LICENSES") continue;
    auto svg = assets.load("icons/" + name);
    ASSERT_TRUE(svg.ok()) << name;
    EXPECT_NE((*svg)->text().find("<svg"), std::string_view::npos) << name;
  }
  // Each theme carries colours for the captures the highlighter produces.
  for (std::string theme : {"themes/dark/dark.json", "themes/light/light.json"}) {
    auto bytes = assets.load(theme);
    ASSERT_TRUE(bytes.ok());
    auto doc = nlohmann::json::parse((*bytes)->text());
    // Collects what from_json could not use. It must stay empty, or part of a shipped theme would
    // be lost without an error.
    std::vector<std::string> skipped;
    auto syntax = kit::syntax::SyntaxTheme::from_json(doc["syntax"].dump(), &skipped);
    EXPECT_TRUE(skipped.empty()) << theme;
    for (std::string capture : {"keyword", "markup.heading.marker", "markup.raw.block", "string"})
      EXPECT_TRUE(syntax.color_for(capture)) << theme << " " << capture;
  }
}

TEST(EmbeddedAssets, MissingFilesComeFromTheDevelopmentFolderWithoutHiddenEntries) {
  ulvane::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "themes" / "extra");
  // An ofstream does not create folders, hence the call above. The temporary stream closes at the
  // end of the statement, so the file is complete before it is listed or loaded.
  std::ofstream(dir.path() / "themes" / "extra" / "x.json") << "{}";
  std::ofstream(dir.path() / "themes" / ".DS_Store") << "";
  EmbeddedAssets assets(dir.path().string());
  // One sorted list merges both sources: extra exists only on disk, the other three are embedded,
  // and .DS_Store is left out. Capitals sort before small letters, which puts LICENSES first.
  EXPECT_EQ(assets.list("themes"), (Names{"LICENSES", "dark", "extra", "light"}));
  auto x = assets.load("themes/extra/x.json");
  ASSERT_TRUE(x.ok());
  // Bytes read from disk have no embedded storage to point into, so they are not borrowed.
  EXPECT_FALSE((*x)->borrowed());
  EXPECT_EQ((*x)->text(), "{}");
  // Embedded entries win over the folder.
  std::filesystem::create_directories(dir.path() / "themes" / "dark");
  // The same path now exists in both places with different contents; borrowed() below tells which
  // one answered.
  std::ofstream(dir.path() / "themes" / "dark" / "dark.json") << "changed";
  EXPECT_TRUE((*assets.load("themes/dark/dark.json"))->borrowed());
}

TEST(Themes, BothEmbeddedThemesLoadWithTheirRolesAndCaptureColours) {
  auto themes = load_themes(EmbeddedAssets(""));
  // This stops the test on a wrong count, since the lines below index both entries and expect the
  // dark theme first.
  ASSERT_EQ(themes.size(), 2u);
  EXPECT_EQ(themes[0].ui.name, "Ulvane Dark");
  EXPECT_TRUE(themes[0].dark);
  EXPECT_EQ(themes[1].ui.name, "Ulvane Light");
  EXPECT_FALSE(themes[1].dark);
  EXPECT_EQ(themes[0].ui.colors.text, kit::rgb(0xabb2bf));
  EXPECT_EQ(themes[1].ui.colors.background, kit::rgb(0xfafafa));
  EXPECT_EQ(themes[0].syntax->color_for("keyword"), kit::rgb(0xc678dd));
  // Fails if both themes were given the same syntax table, and also if neither had a colour for
  // this capture.
  EXPECT_NE(themes[0].syntax->color_for("markup.heading"),
            themes[1].syntax->color_for("markup.heading"));
}

TEST(Themes, AThemeFileThatIsWrongSaysWhat) {
  struct Case {
    std::string json, error;
  };
  // Each text has a single mistake, so the message can only come from that check. An appearance
  // that is not a string, such as 3, is reported as an empty one, and a misspelt role is an error
  // instead of being ignored.
  const Case cases[] = {
      {"not json", "not a JSON object"},
      {R"({"appearance": "dark"})", "no name"},
      {R"({"name": "x", "appearance": 3})", "appearance \"\" is neither light nor dark"},
      {R"({"name": "x", "appearance": "dim"})", "appearance \"dim\" is neither light nor dark"},
      {R"({"name": "x", "appearance": "dark", "ui": {"txet": "#000000"}})",
       "unknown colour role txet"},
      {R"({"name": "x", "appearance": "dark", "ui": {"text": "black"}})",
       "ui.text is not a #rrggbb colour"},
      {R"({"name": "x", "appearance": "light", "syntax": {"keyword": "#12345"}})",
       "syntax.keyword is not a #rrggbb colour"},
  };
  for (const auto& c : cases) {
    auto r = theme_from_json(c.json);
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error(), c.error);
  }
  // Roles left out keep the kit's defaults for the appearance.
  auto partial =
      theme_from_json(R"({"name": "x", "appearance": "dark", "ui": {"text": "#010203"}})");
  ASSERT_TRUE(partial.ok());
  EXPECT_EQ(partial->ui.colors.text, kit::rgb(0x010203));
  EXPECT_EQ(partial->ui.colors.background, kit::Theme::dark().colors.background);
  // The syntax pointer is set even though the text has no syntax section; the table behind it is
  // just empty.
  EXPECT_TRUE(partial->syntax->entries().empty());
}

// One test: the slot is process-wide and fills once.
TEST(LanguageRegistry, FillsOnceAndFindsTheBuiltInLanguages) {
  // The capture has to exist before the first lookup, or the error line that lookup writes would
  // be missed.
  api::testing::LogCapture log(logging::logger("ulvane::language_registry"));
  EXPECT_EQ(get_global_language_registry(), nullptr);
  EXPECT_EQ(
      log.lines_starting("error get_global_language_registry: Registry not initialized!").size(),
      1u);

  auto theme = std::make_shared<kit::syntax::SyntaxTheme>(
      std::vector<std::pair<std::string, kit::Hsla>>{{"keyword", kit::rgb(0xc678dd)}});
  init_global_language_registry(theme);
  auto first = get_global_language_registry();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(get_global_language_registry(), first);
  EXPECT_EQ(first->theme(), theme);
  EXPECT_EQ(log.lines_starting("info init_global_language_registry: Python language is "
                               "available: Python")
                .size(),
            1u);
  // Matching only the start of the line keeps the test independent of how many languages were
  // loaded.
  EXPECT_EQ(log.lines_starting("info init_global_language_registry: Loaded ").size(), 1u);

  for (std::string name : {"Python", "python", "py", "JavaScript", "ts", "Rust", "C++", "json",
                           "YAML", "toml", "CSS", "HTML", "sh", "c", "Markdown", "sql"})
    EXPECT_NE(first->find(name), nullptr) << name;
  EXPECT_EQ(first->find("klingon"), nullptr);
  // Takes a whole path or a bare extension, in either letter case, and answers with a language
  // whose own name is in small letters.
  EXPECT_EQ(first->for_extension("notes/a.PY")->info().name, "python");
  EXPECT_EQ(first->for_extension("hpp")->info().name, "cpp");
  EXPECT_EQ(first->for_extension("archive.unknown"), nullptr);

  // A second call leaves the first registry and its theme in place, even when it brings a null
  // theme, and writes one warning.
  init_global_language_registry(nullptr);
  EXPECT_EQ(get_global_language_registry(), first);
  EXPECT_EQ(log.lines_starting("warning Language registry already initialized").size(), 1u);
}

}  // namespace
}  // namespace ulvane::languages
