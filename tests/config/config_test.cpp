/*
 * Checks which paths Config::create_in derives from a home folder and the debug flag, and how the
 * process-wide configuration slot behaves. The folder tests work in a temporary home and store
 * nothing in the slot. The slot takes one configuration per process, so the storing test fills it
 * in a child process; the parent's slot stays empty, as the test of reading too early needs.
 */
#include <gtest/gtest.h>

#include "src/config/config.hpp"
#include "tests/support/temp_dir.hpp"

namespace ulvane::config {
namespace {

using ulvane::testing::read_file;
using ulvane::testing::TempDir;
using ulvane::testing::write_file;

TEST(Config, FileNamesFollowTheDebugFlag) {
  TempDir home;
  for (bool debug : {false, true}) {
    auto config = Config::create_in(home.path(), debug);
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->data_dir, home.path() / ".kestrove" / "ulvane");
    EXPECT_EQ(config->database_path,
              config->data_dir / (debug ? "cells-debug.sqlite" : "cells.sqlite"));
    EXPECT_EQ(config->app_name, "ulvane");
    EXPECT_EQ(config->debug, debug);
  }
  EXPECT_EQ(legacy_file_name(false), "cells.db");
  EXPECT_EQ(legacy_file_name(true), "cells-debug.db");
}

TEST(Config, ExistingDataFolderIsUsedAsItIs) {
  TempDir home;
  auto data = home.path() / ".kestrove" / "ulvane";
  std::filesystem::create_directories(data);
  // This gives mode 0750. The group bits differ from the 0700 of a folder the program creates, so
  // a reset of the permissions would show below.
  std::filesystem::permissions(data, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
  write_file(data / "app_settings.json", "{}");

  ASSERT_TRUE(Config::create_in(home.path(), false).ok());
  EXPECT_EQ(read_file(data / "app_settings.json"), "{}");
  // Only folders the program creates are made private.
  EXPECT_TRUE((std::filesystem::status(data).permissions() & std::filesystem::perms::group_read) !=
              std::filesystem::perms::none);
}

TEST(Config, ReadingBeforeStoringEndsTheProgram) {
  ASSERT_EQ(try_get_config(), nullptr) << "no test stores a configuration in this process";
  // The expected text is a regular expression, hence the escaped dots and brackets. The death
  // happens in a child process, so the tests after it still run.
  EXPECT_DEATH(get_config(), "Configuration not initialized\\. Call init_config\\(\\) first\\.");
}

// Runs in a child process so that the slot stays empty here.
TEST(Config, StoredOnceAndKept) {
  EXPECT_EXIT(
      {
        Config first;
        first.data_dir = "/first";
        Config second;
        second.data_dir = "/second";
        bool ok = init_config(first).ok();
        auto again = init_config(second);
        ok = ok && !again.ok() && again.error() == "Configuration already initialized";
        ok = ok && get_config().data_dir == "/first" && try_get_config() == &get_config();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ulvane::config
