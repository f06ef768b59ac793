// Runs the real program with HOME in a temporary folder.

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/migration/duckdb.hpp"
#include "src/migration/target_schema.hpp"
#include "tests/support/log_line.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace ulvane {
namespace {

using testing::ProgramRun;
using testing::read_file;
using testing::run_program;
using testing::TempDir;
using testing::write_file;
using Env = std::map<std::string, std::optional<std::string>>;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Builds a database fixture by running every statement in sql through one sqlite3_exec. A failed
// open ends this helper alone, since ASSERT_EQ returns from the function it stands in, and the
// calling test goes on. A failed statement is recorded with EXPECT_EQ so that the close below
// still runs.
void make_sqlite(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// The first column of the first row, as text ("" when there is none).
std::string sqlite_text(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string text;
  // Opened read-only, so asking about a missing file does not create it. Otherwise the check
  // itself could leave a database behind and spoil a later test for its existence.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    // The conditions stop at the first that fails: bad SQL, no row, or an SQL NULL in the column,
    // for which sqlite3_column_text gives a null pointer. In each case text stays empty.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0)) {
      text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    // Finalizing comes before the close, because SQLite refuses to close a connection that still
    // has a statement. When the prepare failed, statement is null and this does nothing.
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return text;
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty home
// and work folder. Within one test the folders stay, which is how a second start meets the files
// of the first; tests that loop over cases remove .kestrove themselves.
class ProgramTest : public ::testing::Test {
 protected:
  ProgramRun run(const std::vector<std::string>& args, Env env = {}) {
    // emplace leaves an entry that is already there, so what the caller passes wins over these
    // defaults. For example, run({}, {{"HOME", ""}}) starts the program with an empty HOME, while
    // run({}) uses home_. An entry of nullopt stands for a variable that is unset, which differs
    // from one set to "".
    env.emplace("HOME", home_.path().string());
    env.emplace("USERPROFILE", std::nullopt);
    env.emplace("ULVANE_LOG", std::nullopt);
    env.emplace("NO_COLOR", std::nullopt);
    // Without a display the client stops right after its set-up (data folder, migration,
    // logging), which is what these tests look at; the windows have tests of their own.
    env.emplace("DISPLAY", std::nullopt);
    env.emplace("XDG_RUNTIME_DIR", work_.path().string());
    return run_program(ULVANE_PROGRAM, args, env, work_.path());
  }
  // This builds the path and creates nothing. Tests that plant files before a start must call
  // create_directories first.
  std::filesystem::path data_dir() const { return home_.path() / ".kestrove" / "ulvane"; }
  // Joins the files in directory order, which is unspecified, so the text is a reliable sequence
  // only while there is one file. The iterator throws when the logs folder does not exist, so call
  // this after a start that created it.
  std::string log_text() const {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir() / "logs")) {
      all += read_file(entry.path());
    }
    return all;
  }

  TempDir home_;
  TempDir work_;
};

// The set-up went through and the start ended at the missing display.
::testing::AssertionResult set_up_then_stopped(const ProgramRun& run) {
  // The exit code is not enough, since configuration failures also end with 1. The message about
  // the display shows that the start got past them.
  if (run.exit_code == 1 && contains(run.err, "Cannot open the display"))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "exit " << run.exit_code << ": " << run.err;
}

// Each answer must go to one stream alone: exit code 0 leaves standard error empty, and exit code
// 2 leaves standard output empty.
TEST_F(ProgramTest, CommandLineAnswersWithoutTouchingTheDisk) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> out;  // parts of standard output
    std::vector<std::string> err;  // parts of standard error
  };
  const Case cases[] = {
      {{"--help"},
       0,
       {"Ulvane Application", "Usage: ulvane", "--debug",
        "Run in debug mode: use the separate database cells-debug.sqlite", "-h,--help",
        "-V,--version", "F1", "EXIT STATUS", "ULVANE_PORT"},
       {}},
      {{"-h"}, 0, {"Ulvane Application"}, {}},
      {{"--version"}, 0, {"ulvane 0.1.0\n"}, {}},
      {{"-V"}, 0, {"ulvane 0.1.0\n"}, {}},
      {{"--verbose"}, 2, {}, {"error: ", "--verbose", "Usage: ulvane [OPTIONS]"}},
      {{"notes.txt"}, 2, {}, {"error: ", "notes.txt", "Usage: ulvane [OPTIONS]"}},
      {{"-d"}, 2, {}, {"error: "}},
      {{"--debug=true"}, 2, {}, {"error: "}},
      {{"--debug", "extra"}, 2, {}, {"error: ", "extra"}},
  };
  for (const auto& c : cases) {
    // The first argument names the case in failure messages, so each case needs at least one
    // argument.
    SCOPED_TRACE(c.args[0]);
    auto result = run(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    for (const auto& part : c.out) EXPECT_TRUE(contains(result.out, part)) << result.out;
    for (const auto& part : c.err) EXPECT_TRUE(contains(result.err, part)) << result.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.out, "");
    }
    // Checked after each case without any cleaning in between, so the first case that creates the
    // folder is the first to fail here.
    EXPECT_FALSE(std::filesystem::exists(home_.path() / ".kestrove"));
  }
}

TEST_F(ProgramTest, StartsWithDataFolderAndLogFile) {
  auto result = run({});
  ASSERT_TRUE(set_up_then_stopped(result));

  struct stat info;
  // All three levels are checked, because a private inner folder says nothing about the mode of
  // its parents. The mask 0777 drops the file type bits from st_mode before the comparison.
  for (const auto& dir : {home_.path() / ".kestrove", data_dir(), data_dir() / "logs"}) {
    // A failed stat would leave info unset, so the test must stop here before reading the mode.
    ASSERT_EQ(::stat(dir.c_str(), &info), 0) << dir;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
  }
  EXPECT_TRUE(
      contains(result.err, "[db_migration] legacy file does not exist, skipping migration"));

  // The text ends at the colon after the file name, so what the log prints after it is not pinned
  // here.
  const std::string line = "ulvane::logging: src/logging/logging.cpp:";
  const std::string message =
      "Logging initialized. Log files are stored in: \"" + (data_dir() / "logs").string() + "\"";
  EXPECT_TRUE(contains(result.out, line)) << result.out;
  EXPECT_TRUE(contains(result.out, message)) << result.out;
  // The bytes ESC and "[" open a terminal colour sequence. They are expected although the output
  // is captured here and not shown on a terminal.
  EXPECT_TRUE(contains(result.out, "\x1b[")) << "standard output is coloured";

  // One file, named by the UTC date, with the same line and no colour codes.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir() / "logs")) {
    names.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(names.size(), 1u);
  // The digits are compared by shape, so the check holds on whatever day it runs.
  EXPECT_EQ(testing::digit_shape(names[0]), "ulvane.log.DDDD-DD-DD");
  std::string file = log_text();
  ASSERT_FALSE(file.empty());
  // The last character, the line's newline, is cut off before the match. The rest of the file is
  // passed as a single line, so a second log line would not go unnoticed as a separate entry.
  EXPECT_TRUE(testing::is_log_line(file.substr(0, file.size() - 1), " INFO", "ulvane::logging",
                                   "src/logging/logging.cpp", message))
      << file;
  EXPECT_FALSE(contains(file, "\x1b[")) << file;

  // A second start finds everything in place and leaves it alone.
  write_file(data_dir() / "notes.txt", "keep me");
  ASSERT_TRUE(set_up_then_stopped(run({})));
  EXPECT_EQ(read_file(data_dir() / "notes.txt"), "keep me");
}

TEST_F(ProgramTest, HomeFolderChoice) {
  TempDir profile;
  const auto profile_data = profile.path() / ".kestrove" / "ulvane";
  struct Case {
    const char* name;
    Env env;
    bool in_home;
    bool in_profile;
  };
  // The first case gives no HOME, so run fills in home_ and both folders are on offer. The others
  // make HOME unusable in three ways: unset, empty, and ending in the byte 0xff, which cannot
  // occur in UTF-8. Each of them must fall back to USERPROFILE.
  const std::vector<Case> cases = {
      {"HOME wins", {{"USERPROFILE", profile.path().string()}}, true, false},
      {"HOME unset",
       {{"HOME", std::nullopt}, {"USERPROFILE", profile.path().string()}},
       false,
       true},
      {"HOME empty", {{"HOME", ""}, {"USERPROFILE", profile.path().string()}}, false, true},
      {"HOME not UTF-8",
       {{"HOME", home_.path().string() + "\xff"}, {"USERPROFILE", profile.path().string()}},
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both trees are removed before each start, or a folder left by the previous case would count
    // as this one's choice.
    std::filesystem::remove_all(home_.path() / ".kestrove");
    std::filesystem::remove_all(profile.path() / ".kestrove");
    auto result = run({}, c.env);
    EXPECT_TRUE(set_up_then_stopped(result));
    EXPECT_EQ(std::filesystem::exists(data_dir()), c.in_home);
    EXPECT_EQ(std::filesystem::exists(profile_data), c.in_profile);
  }
}

TEST_F(ProgramTest, ConfigurationFailuresExitWithOne) {
  // An empty USERPROFILE counts as no folder, just as an empty HOME does, so nothing is left to
  // fall back on.
  auto no_home = run({}, {{"HOME", std::nullopt}, {"USERPROFILE", ""}});
  EXPECT_EQ(no_home.exit_code, 1);
  // Compared whole, not by parts: this failure prints one line and nothing else, and standard
  // output stays empty because the start ends before logging begins.
  EXPECT_EQ(no_home.err, "Failed to initialize configuration: Could not find home directory\n");
  EXPECT_EQ(no_home.out, "");

  // A file where the logs folder should be: reported, then the log file cannot be opened.
  std::filesystem::create_directories(data_dir());
  write_file(data_dir() / "logs", "not a folder");
  auto no_logs = run({});
  EXPECT_EQ(no_logs.exit_code, 1);
  EXPECT_TRUE(contains(no_logs.err, "Failed to create logs directory: ")) << no_logs.err;
  EXPECT_TRUE(contains(no_logs.err, "initializing rolling file appender failed")) << no_logs.err;
  // The next step needs the name .kestrove for a plain file, so the folder tree from the step
  // above has to go first.
  std::filesystem::remove_all(home_.path() / ".kestrove");

  // A file where the data folder's parent should be.
  write_file(home_.path() / ".kestrove", "not a folder");
  auto blocked = run({});
  EXPECT_EQ(blocked.exit_code, 1);
  // rfind with position 0 can match at the start alone, so this tests for a prefix. The rest of
  // the message is left open.
  EXPECT_EQ(blocked.err.rfind("Failed to initialize configuration: ", 0), 0u) << blocked.err;
  EXPECT_EQ(blocked.out, "");
}

TEST_F(ProgramTest, DebugFlagUsesItsOwnFiles) {
  std::filesystem::create_directories(data_dir());
  make_sqlite(data_dir() / "cells-debug.db",
              "CREATE TABLE cells (id TEXT);"
              "INSERT INTO cells VALUES ('debug cell');");
  // The file for a start without the flag is there too, with content that is no database. It must
  // come through unchanged, and no cells.sqlite may appear beside it.
  write_file(data_dir() / "cells.db", "something else entirely");

  auto result = run({"--debug"});
  ASSERT_TRUE(set_up_then_stopped(result));
  EXPECT_EQ(sqlite_text(data_dir() / "cells-debug.sqlite", "SELECT id FROM cells"), "debug cell");
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "cells.sqlite"));
  EXPECT_EQ(read_file(data_dir() / "cells.db"), "something else entirely");
}

TEST_F(ProgramTest, LogFilterFromEnvironment) {
  struct Case {
    std::optional<std::string> filter;
    bool shown;
  };
  const Case cases[] = {
      {std::nullopt, true},         // the default shows the desktop's info lines
      {"ulv_server=trace", false},  // a valid list replaces the default
      {"warn", false},
      {"ulvane::logging=info", true},
      {"ulvane=debug,bogus=loud", true},  // does not parse: the default
      {"", true},
      {" ", true},  // no directive at all: the default, not silence
      {",", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter.value_or("<unset>"));
    // Old log files would be read by log_text below and could make a silent case look as if it had
    // logged, so each case starts without them.
    std::filesystem::remove_all(home_.path() / ".kestrove");
    // Both entries replace run's defaults. In the first case the filter is nullopt, so the
    // variable stays unset.
    auto result = run({}, {{"ULVANE_LOG", c.filter}, {"NO_COLOR", "1"}});
    ASSERT_TRUE(set_up_then_stopped(result));
    EXPECT_EQ(contains(result.out, "Logging initialized"), c.shown) << result.out;
    // The file must follow the same filter as standard output. The logs folder is expected even
    // when the line is filtered out, since log_text throws without it.
    EXPECT_EQ(contains(log_text(), "Logging initialized"), c.shown);
    // Colours can be looked for only where a line was printed; the filtered cases may leave
    // nothing to colour.
    if (c.shown) {
      EXPECT_TRUE(contains(result.out, "\x1b[")) << "NO_COLOR does not turn colours off";
    }
  }
}

TEST_F(ProgramTest, FailedMigrationIsLoggedAndStartGoesOn) {
  // A file with DuckDB's signature that DuckDB cannot open.
  std::filesystem::create_directories(data_dir());
  // The explicit length 12 keeps the eight zero bytes and the four letters. Without it the string
  // would end at the first zero byte and be empty.
  write_file(data_dir() / "cells.db",
             std::string("\0\0\0\0\0\0\0\0DUCK", 12) + std::string(64, 'x'));

  auto result = run({});
  ASSERT_TRUE(set_up_then_stopped(result));
  EXPECT_TRUE(contains(result.err, "[db_migration] ⚠️  Auto-migration failed: ")) << result.err;
  // A failed migration must leave no target behind, because a later start skips the migration once
  // the target exists.
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "cells.sqlite"));
  EXPECT_TRUE(contains(log_text(), "WARN")) << log_text();
  EXPECT_TRUE(contains(log_text(), "Auto-migration failed")) << log_text();
}

// `make run` starts the stand-alone server on the default database before the desktop ever
// ran: it must migrate the legacy file first, or its new empty database hides the legacy data
// from every later start.
TEST_F(ProgramTest, StandAloneServerMigratesTheDefaultDatabaseFirst) {
  std::filesystem::create_directories(data_dir());
  {
    // A legacy file of the layout the cell store completes, in WAL mode.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_dir() / "cells.db").c_str(), &db), SQLITE_OK);
    ASSERT_TRUE(db_migration::init_target_schema(db).ok());
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO cells (id, content) VALUES ('a', 'legacy note')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closing the last connection makes SQLite write the WAL back into the main file, so cells.db
    // alone holds the row before the server starts.
    sqlite3_close(db);
  }

  // Port 0 asks the system for a free port, so the test cannot clash with a server already
  // running. This start does not go through run, so HOME and USERPROFILE are set here.
  testing::RunningProgram server(ULV_SERVER_PROGRAM, {"--port", "0"},
                                 {{"HOME", home_.path().string()}, {"USERPROFILE", std::nullopt}},
                                 work_.path());
  // The database is read only once the server reports that it listens, by which time the migration
  // must be done. On a timeout the server is stopped to show its error output.
  ASSERT_TRUE(server.wait_for_output("ulv-server listening on ")) << server.stop().err;
  EXPECT_EQ(sqlite_text(data_dir() / "cells.sqlite", "SELECT content FROM cells WHERE id = 'a'"),
            "legacy note");
  auto result = server.stop();
  EXPECT_TRUE(contains(result.err, "[db_migration] ✅ SQLite file copied successfully"))
      << result.err;
  EXPECT_TRUE(contains(result.out, "(database " + (data_dir() / "cells.sqlite").string() + ")"))
      << result.out;

  // The desktop started afterwards finds the migrated database and leaves it alone.
  auto desktop = run({});
  ASSERT_TRUE(set_up_then_stopped(desktop));
  EXPECT_TRUE(contains(desktop.err, "target already exists")) << desktop.err;
  // Still one row: the later start did not import the legacy file a second time.
  EXPECT_EQ(sqlite_text(data_dir() / "cells.sqlite", "SELECT COUNT(*) FROM cells"), "1");
}

// Two starts at once on a legacy DuckDB file: one migrates, the other waits and finds the
// database in place; neither fails.
TEST_F(ProgramTest, TwoStartsAtOnceMigrateOnce) {
  std::filesystem::create_directories(data_dir());
  {
    // The connection lives in this block alone, so DuckDB lets go of the file before the two
    // programs try to open it.
    auto legacy = db_migration::DuckConnection::open(data_dir() / "cells.db", false);
    ASSERT_TRUE(legacy.ok()) << legacy.error();
    // range(20000) yields the ids 0 to 19999, one row each, which the count at the end of the test
    // checks.
    ASSERT_TRUE(legacy
                    ->execute("CREATE TABLE cells AS SELECT i::VARCHAR AS id, 'markdown' AS type, "
                              "'x' AS content, NULL AS tags, NULL AS properties, NULL::VARCHAR "
                              "AS ref_id, NULL::VARCHAR AS parent_id, NULL::VARCHAR AS "
                              "previous_sibling_id, NULL AS created_at, NULL AS updated_at "
                              "FROM range(20000) t(i)")
                    .ok());
  }
  ProgramRun runs[2];
  // Each thread writes its own element of runs, and the join comes before either is read, so no
  // lock is needed. Both starts share the same home, which is what makes them compete.
  std::thread first([&] { runs[0] = run({}); });
  runs[1] = run({});
  first.join();

  int migrated = 0, waited = 0;
  for (const auto& result : runs) {
    EXPECT_TRUE(set_up_then_stopped(result));
    EXPECT_FALSE(contains(result.err, "failed")) << result.err;
    // A bool adds 0 or 1, so the sums count the runs that printed each message. One of each is
    // expected, whichever start came first.
    migrated += contains(result.err, "[db_migration] ✅ Database migration complete");
    waited += contains(result.err, "[db_migration] target already exists, skipping migration");
  }
  EXPECT_EQ(migrated, 1);
  EXPECT_EQ(waited, 1);
  // The full count shows that the waiting start neither added the rows again nor cut the migration
  // short.
  EXPECT_EQ(sqlite_text(data_dir() / "cells.sqlite", "SELECT COUNT(*) FROM cells"), "20000");
}

TEST_F(ProgramTest, StandAloneServerCreatesAPrivateDataFolder) {
  testing::RunningProgram server(ULV_SERVER_PROGRAM, {"--port", "0"},
                                 {{"HOME", home_.path().string()}, {"USERPROFILE", std::nullopt}},
                                 work_.path());
  ASSERT_TRUE(server.wait_for_output("ulv-server listening on ")) << server.stop().err;
  server.stop();
  struct stat info;
  // The server has to make both levels private by itself, as no desktop start came before it. The
  // logs folder is not in this list, unlike in the desktop's test.
  for (const auto& dir : {home_.path() / ".kestrove", data_dir()}) {
    ASSERT_EQ(::stat(dir.c_str(), &info), 0) << dir;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
  }
}

}  // namespace
}  // namespace ulvane
