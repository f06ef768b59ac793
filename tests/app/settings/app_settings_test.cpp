/*
 * Covers the settings file's text format, the store that keeps the server list in memory and on
 * disk, and the default path. Store tests work in a temporary folder and write the file before
 * making the store that should load it. The store gets its path from a function, which lets a test
 * redirect, fail or interrupt a later save. Most store tests then compare three views: the return
 * value, the store's getters and the file itself.
 */
#include "src/app/settings/app_settings.hpp"

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "src/api/log.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace ulvane::app::settings {
namespace {

namespace fs = std::filesystem;
using ulvane::testing::read_file;
using ulvane::testing::TempDir;
using ulvane::testing::write_file;

// Compared byte for byte with a saved file, so the two-space indent and the lack of a final
// newline both matter.
const std::string kDefaultFile =
    "{\n"
    "  \"servers\": [\n"
    "    {\n"
    "      \"name\": \"Local\",\n"
    "      \"url\": \"http://localhost:3000\"\n"
    "    }\n"
    "  ],\n"
    "  \"active_server_index\": 0\n"
    "}";

// Takes raw JSON pieces so that faulty values such as -1 or a quoted index can be written. The
// result is on one line, unlike what the store saves, so finding this exact text later proves that
// no save rewrote the file.
std::string servers_file(const std::string& servers, const std::string& index) {
  return "{\"servers\": " + servers + ", \"active_server_index\": " + index + "}";
}

const std::string kABC = R"([{"name":"A","url":"http://a"},{"name":"B","url":"http://b"},)"
                         R"({"name":"C","url":"http://c"}])";

std::vector<std::string> names(const std::vector<ServerEntry>& servers) {
  std::vector<std::string> out;
  for (const auto& s : servers) out.push_back(s.name);
  return out;
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path file = dir / "ulvane" / "app_settings.json";
  // Tests point it elsewhere to make saves fail.
  fs::path target = file;

  // Reads `target` at each call, not when the store is made, so a test can load from one path and
  // then make the next save go to another.
  SettingsStore::PathSource source() {
    return [this]() -> base::Result<fs::path> { return target; };
  }
  void write_settings(const std::string& text) {
    fs::create_directories(file.parent_path());
    write_file(file, text);
  }
  // A path whose folder cannot be created: its would-be parent is a plain file.
  fs::path unwritable() {
    // A plain file in the parent's place makes folder creation fail whatever the user's rights
    // are, which removing write permission would not do for root.
    write_file(dir / "plain", "x");
    return dir / "plain" / "app_settings.json";
  }
};

TEST_F(SettingsStoreTest, NoFileGivesTheLocalServerAndWritesNothingUntilAChange) {
  SettingsStore store(source());
  EXPECT_EQ(store.get_servers(), default_servers());
  EXPECT_EQ(store.get_active_index(), 0u);
  EXPECT_EQ(store.get_active_server_url(), "http://localhost:3000");
  EXPECT_FALSE(fs::exists(file));

  // Index 0 is already active, yet a successful call still saves; this is what first creates the
  // folder and the file.
  ASSERT_TRUE(store.set_active_index(0));
  EXPECT_EQ(read_file(file), kDefaultFile);
}

TEST(SettingsFile, DecodesAndNormalises) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
    std::size_t index;
  };
  // Missing or empty servers become the default one, and an index past the end becomes 0: with
  // three servers 5 gives 0, while 2, the last valid index, stays. Unknown keys are skipped and
  // the order of keys is free.
  std::vector<Case> cases = {
      {servers_file("[]", "3"), {"Local"}, 0},
      {servers_file(kABC, "5"), {"A", "B", "C"}, 0},
      {servers_file(kABC, "2"), {"A", "B", "C"}, 2},
      {R"({"active_server_index": 0})", {"Local"}, 0},
      {R"({"extra": {"x": [1]}, "servers": [{"url":"u","name":"N","more":1}]})", {"N"}, 0},
  };
  for (const auto& c : cases) {
    auto decoded = decode_settings(c.text);
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
    EXPECT_EQ(names(decoded->servers), c.names) << c.text;
    EXPECT_EQ(decoded->active_server_index, c.index) << c.text;
  }
}

TEST(SettingsFile, RefusesTheWholeFileOnAnyFault) {
  // An index that is too large is put right, but one that is negative, fractional or quoted fails
  // the file. So do a missing or repeated key, a wrong type and text after the closing brace.
  for (const std::string& text : std::vector<std::string>{
           servers_file(kABC, "-1"),
           servers_file(kABC, "1.5"),
           servers_file(kABC, "\"1\""),
           servers_file(R"([{"name":"A"}])", "0"),
           servers_file(R"([{"name":"A","url":"u","url":"v"}])", "0"),
           servers_file(R"([{"name":"A","url":3}])", "0"),
           R"({"servers": [], "servers": []})",
           servers_file(kABC, "0") + " x",
           std::string("not json"),
           std::string("[]"),
       }) {
    EXPECT_FALSE(decode_settings(text)) << text;
  }
}

TEST(SettingsFile, WritesUnicodeAndAnEmptyListAsTyped) {
  AppSettings settings{{ServerEntry{"家 \"quoted\"", "http://h:1"}}, 0};
  auto text = encode_settings(settings);
  EXPECT_EQ(decode_settings(text)->servers, settings.servers);
  EXPECT_NE(text.find("家"), std::string::npos);
  // Encoding does not fill in the default server; an empty list is replaced only on decoding.
  EXPECT_NE(encode_settings(AppSettings{}).find("\"servers\": [],"), std::string::npos);
}

TEST_F(SettingsStoreTest, AnUnreadableFileIsReportedAndKeptAsBackupBeforeTheFirstSave) {
  // The server entry is valid and only the index is bad. It is still not rescued: the store starts
  // from the defaults, and the user's entry survives only in the backup.
  const std::string broken = servers_file(R"([{"name":"Mine","url":"http://mine"}])", "-1");
  write_settings(broken);
  api::testing::LogCapture log(api::named_logger("ulvane::app::settings"));

  SettingsStore store(source());
  EXPECT_EQ(store.get_servers(), default_servers());
  EXPECT_EQ(log.lines_starting("warning Failed to load app settings").size(), 1u);
  EXPECT_EQ(read_file(file), broken);  // untouched until a change

  ASSERT_TRUE(store.add_server("Two", "http://two"));
  EXPECT_EQ(read_file(dir / "ulvane" / "app_settings.json.bak"), broken);
  auto reread = load_settings(file);
  ASSERT_TRUE(reread);
  EXPECT_EQ(names(reread->servers), (std::vector<std::string>{"Local", "Two"}));
}

TEST_F(SettingsStoreTest, SavesByReplacingTheFileNotWritingIntoIt) {
  write_settings(servers_file(kABC, "0"));
  SettingsStore store(source());
  // A second name for the old file: writing in place would change what it shows too.
  fs::create_hard_link(file, dir / "old");
  ASSERT_TRUE(store.set_active_index(2));
  EXPECT_EQ(read_file(dir / "old"), servers_file(kABC, "0"));
  EXPECT_EQ(load_settings(file)->active_server_index, 2u);
  // The hard link lies one folder up, so it is not met here. The loop also shows that a file which
  // loaded well gets no .bak on saving.
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "app_settings.json");  // no temporary left behind
  }
}

TEST_F(SettingsStoreTest, RemovingKeepsTheSameServerActive) {
  struct Case {
    std::size_t active, remove;
    std::vector<std::string> names;
    std::string active_url;
  };
  // Removing before the active entry shifts the index down: active 2, remove 0 gives 1, still C.
  // Removing the active entry keeps the index if it is still valid (1 stays 1, now C), else it
  // steps back to the new last one (2 becomes 1, now B).
  std::vector<Case> cases = {
      {2, 0, {"B", "C"}, "http://c"},  // an entry before the active one
      {1, 0, {"B", "C"}, "http://b"}, {0, 2, {"A", "B"}, "http://a"},  // an entry after it
      {2, 2, {"A", "B"}, "http://b"},  // the active last entry: its new last neighbour
      {1, 1, {"A", "C"}, "http://c"},  // the active middle entry: the one that moved up
  };
  for (const auto& c : cases) {
    write_settings(servers_file(kABC, std::to_string(c.active)));
    SettingsStore store(source());
    ASSERT_TRUE(store.remove_server(c.remove));
    EXPECT_EQ(names(store.get_servers()), c.names) << c.active << " " << c.remove;
    EXPECT_EQ(store.get_active_server_url(), c.active_url) << c.active << " " << c.remove;
    EXPECT_EQ(load_settings(file)->active_server_index, store.get_active_index());
  }
}

TEST_F(SettingsStoreTest, RefusedChangesLeaveEverythingAsItWas) {
  SettingsStore one(source());
  // Index 7 is out of range too, but the rule that one server must remain is checked first and
  // gives the message.
  auto refused = one.remove_server(7);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cannot remove the last server");

  write_settings(servers_file(kABC, "1"));
  SettingsStore three(source());
  auto out_of_range = three.remove_server(3);
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error(), "Server index out of range");
  auto bad_index = three.set_active_index(3);
  ASSERT_FALSE(bad_index);
  EXPECT_EQ(bad_index.error(), "Server index 3 out of range (have 3 servers)");
  EXPECT_EQ(three.get_servers().size(), 3u);
  EXPECT_EQ(three.get_active_index(), 1u);
  EXPECT_EQ(read_file(file), servers_file(kABC, "1"));
}

TEST_F(SettingsStoreTest, AFailedSaveUndoesTheChange) {
  write_settings(servers_file(kABC, "1"));
  SettingsStore store(source());
  const auto servers = store.get_servers();
  // Changed after the load, so the store holds three good servers and only its saves fail.
  target = unwritable();

  EXPECT_FALSE(store.add_server("D", "http://d"));
  EXPECT_FALSE(store.remove_server(0));
  EXPECT_FALSE(store.set_active_index(2));
  EXPECT_EQ(store.get_servers(), servers);
  EXPECT_EQ(store.get_active_index(), 1u);
  EXPECT_EQ(store.get_active_server_url(), "http://b");

  // Retrying once the file can be written adds the entry once.
  target = file;
  auto added = store.add_server("D", "http://d");
  ASSERT_TRUE(added);
  // The result is the new entry's index. It is 3 and not 4 because the failed add above left
  // nothing in the list.
  EXPECT_EQ(*added, 3u);
  EXPECT_EQ(names(load_settings(file)->servers), (std::vector<std::string>{"A", "B", "C", "D"}));
}

TEST_F(SettingsStoreTest, WithoutAHomeFolderChangesFailAndAreUndone) {
  SettingsStore store(
      []() -> base::Result<fs::path> { return base::fail("Could not find home directory"); });
  // Having no path does not stop the store from being made; it starts with the defaults, and the
  // path error comes back from the first change.
  EXPECT_EQ(store.get_servers(), default_servers());
  auto added = store.add_server("X", "http://x");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "Could not find home directory");
  EXPECT_EQ(store.get_servers().size(), 1u);
}

TEST_F(SettingsStoreTest, AWriterThatEndsAbnormallyLeavesTheSettingsUnusable) {
  write_settings(servers_file(kABC, "2"));
  bool explode = false;
  SettingsStore store([&]() -> base::Result<fs::path> {
    // Thrown while the change is being saved, so it leaves through add_server instead of coming
    // back as an error result.
    if (explode) throw std::runtime_error("interrupted");
    return file;
  });
  explode = true;
  EXPECT_THROW((void)store.add_server("D", "http://d"), std::runtime_error);
  explode = false;

  // The store does not go back to the loaded servers, as it does after a failed save. Reads give
  // the defaults and changes are refused, even though the path source works again by now; the file
  // keeps its old content.
  EXPECT_EQ(store.get_servers(), default_servers());
  EXPECT_EQ(store.get_active_index(), 0u);
  EXPECT_EQ(store.get_active_server_url(), "http://localhost:3000");
  auto refused = store.set_active_index(0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to acquire settings write lock");
  EXPECT_FALSE(store.remove_server(0));
  EXPECT_EQ(read_file(file), servers_file(kABC, "2"));
}

TEST(SettingsPath, FollowsTheHomeFolder) {
  const char* old = std::getenv("HOME");
  // Copied before setenv, which may make the pointer from getenv invalid; after that `old` is only
  // tested for null.
  std::string saved = old ? old : "";
  ::setenv("HOME", "/somewhere/home", 1);
  auto path = settings_file_path();
  // HOME belongs to the whole process, so it is put back before the assertions: a failing ASSERT
  // returns at once and would leave the false folder to later tests.
  if (old)
    ::setenv("HOME", saved.c_str(), 1);
  else
    ::unsetenv("HOME");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, fs::path("/somewhere/home/.kestrove/ulvane/app_settings.json"));
}

}  // namespace
}  // namespace ulvane::app::settings
