/*
 * Runs the logging pipeline from a logger call to the text that lands on the console and in the
 * daily file, then reads both back. File lines pass through a queue, so the tests flush before
 * they read. The InitTracing tests run their bodies in a child process, because init_tracing may
 * succeed only once per process and the tests also change environment variables.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include <spdlog/spdlog.h>

#include "src/config/config.hpp"
#include "src/logging/logging.hpp"
#include "tests/support/log_line.hpp"
#include "tests/support/temp_dir.hpp"

namespace ulvane::logging {
namespace {

using ulvane::testing::read_file;
using ulvane::testing::TempDir;
using namespace std::chrono;

// Reads back all that was written to the stream, which must be open for both reading and writing,
// as tmpfile gives it. C requires a flush or a reposition between writing and reading the same
// stream. The caller still owns the stream and closes it.
std::string console_text(std::FILE* console) {
  std::fflush(console);
  std::rewind(console);
  std::string text;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, console)) text.append(buffer, n);
  return text;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(LoggingPipeline, FilterAppliesToConsoleAndFile) {
  TempDir dir;
  std::FILE* console = std::tmpfile();
  auto pipeline = Pipeline::create({LogFilter::from_environment(nullptr), dir.path(), console});
  ASSERT_TRUE(pipeline.ok()) << pipeline.error();
  auto& p = **pipeline;

  auto state = p.make_logger("ulvane::app::state");
  state->log(spdlog::source_loc{"src/app/state.cpp", 12, "f"}, spdlog::level::info, "shown {}", 1);
  // Each line that must not appear contains the word hidden, so one search per output covers them
  // all.
  state->debug("hidden debug");
  p.make_logger("ulv_server::handlers")->error("hidden server error");
  p.make_logger("url_protocol")->info("hidden url line");
  // A logger whose own level lets everything through is still filtered by its target.
  auto foreign = std::make_shared<spdlog::logger>("ulv_server::http", p.sink());
  foreign->set_level(spdlog::level::trace);
  foreign->error("hidden foreign line");
  // Waits for the queued lines; without it the file could be read before they arrive.
  p.flush_file();

  std::string screen = console_text(console);
  std::string file =
      read_file(dir.path() / DailyFile::file_name("ulvane.log", system_clock::now()));
  for (const auto* text : {&screen, &file}) {
    EXPECT_TRUE(contains(*text, "shown 1")) << *text;
    EXPECT_FALSE(contains(*text, "hidden")) << *text;
  }
  ASSERT_EQ(file.back(), '\n');
  // The final newline is cut off because is_log_line is given one bare line. The level is padded
  // to five characters, hence the space before INFO.
  EXPECT_TRUE(ulvane::testing::is_log_line(file.substr(0, file.size() - 1), " INFO",
                                           "ulvane::app::state", "src/app/state.cpp", "shown 1"))
      << file;
  // Escape followed by a bracket starts a terminal colour sequence, which belongs on the console
  // but not in the file.
  EXPECT_TRUE(contains(screen, "\x1b[")) << screen;
  EXPECT_FALSE(contains(file, "\x1b[")) << file;
  std::fclose(console);
}

TEST(LoggingPipeline, NewFileAfterUtcMidnight) {
  TempDir dir;
  std::FILE* console = std::tmpfile();
  auto before = sys_days{2025y / March / 14} + 23h + 59min + 59s;
  // Atomic, so the test can move the time even while another thread asks for it. It is declared
  // before the pipeline and therefore outlives it, which the reference captured by the clock
  // needs.
  std::atomic<system_clock::time_point> now{before};
  PipelineOptions options{*LogFilter::parse("ulvane=trace"), dir.path(), console};
  options.clock = [&now] { return now.load(); };
  auto pipeline = Pipeline::create(options);
  ASSERT_TRUE(pipeline.ok()) << pipeline.error();

  auto log = (*pipeline)->make_logger("ulvane::x");
  log->info("late");
  (*pipeline)->flush_file();
  // Moves from 23:59:59 on 14 March to 00:00:01 on 15 March. The flush above comes first, so the
  // earlier line is written while the clock still shows the old day.
  now = before + 2s;
  log->info("early");
  (*pipeline)->flush_file();

  std::string old_day = read_file(dir / "ulvane.log.2025-03-14");
  std::string new_day = read_file(dir / "ulvane.log.2025-03-15");
  EXPECT_TRUE(contains(old_day, "late"));
  EXPECT_FALSE(contains(old_day, "early"));
  EXPECT_TRUE(contains(new_day, "early"));
  EXPECT_FALSE(contains(new_day, "late"));
  std::fclose(console);
}

TEST(LoggingPipeline, MissingFolderFailsAndFullQueueDrops) {
  TempDir dir;
  // The folder has to exist already: create reports an error and does not make it.
  EXPECT_FALSE(Pipeline::create({LogFilter{}, dir / "missing", stdout}).ok());

  auto file = DailyFile::open(dir.path(), "ulvane.log", [] { return system_clock::now(); });
  ASSERT_TRUE(file.ok());
  // With no capacity the queue is full from the start, so the push fails without depending on how
  // fast anything drains it.
  QueuedWriter writer(std::move(*file), /*capacity=*/0);
  EXPECT_FALSE(writer.push("dropped\n"));
  EXPECT_EQ(writer.dropped(), 1u);
}

TEST(LoggingPipeline, DebugQuotedPaths) {
  EXPECT_EQ(debug_quoted("/home/a b/.kestrove"), "\"/home/a b/.kestrove\"");
  EXPECT_EQ(debug_quoted("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u{1}\"");
  EXPECT_EQ(debug_quoted("数据"), "\"数据\"");
}

TEST(InitTracing, WithoutConfigurationUsesTemporaryFolder) {
  // With a stored configuration the fallback folder would not be used, so there would be nothing
  // to check.
  if (config::try_get_config() != nullptr) GTEST_SKIP() << "a configuration is stored";
  TempDir temp;
  // The block runs in a child process, and its exit code carries the verdict: 0 when the line
  // reached the file, 3 when it did not. The pattern is matched against the child's standard
  // error.
  EXPECT_EXIT(
      {
        ::setenv("TMPDIR", temp.path().c_str(), 1);
        ::unsetenv("ULVANE_LOG");
        init_tracing();
        ULV_INFO("ulvane::test", "after fallback");
        flush();
        auto file = temp / "ulvane-logs" / DailyFile::file_name("ulvane.log", system_clock::now());
        std::exit(contains(read_file(file), "after fallback") ? 0 : 3);
      },
      ::testing::ExitedWithCode(0),
      "Warning: Config not initialized, using fallback logs directory: \".*ulvane-logs\"");
}

// Server code makes its loggers from the default logger after start-up; the filter still
// decides by their targets.
TEST(InitTracing, LoggersMadeFromTheDefaultLoggerAreFiltered) {
  if (config::try_get_config() != nullptr) GTEST_SKIP() << "a configuration is stored";
  TempDir temp;
  // Of the three lines only the first may pass: debug is allowed for ulv_server::http, no
  // directive matches ulv_server::queries, and ulvane::app starts at info.
  EXPECT_EXIT(
      {
        ::setenv("TMPDIR", temp.path().c_str(), 1);
        ::setenv("ULVANE_LOG", "ulvane=info,ulv_server::http=debug", 1);
        init_tracing();
        auto make = [](const std::string& target) {
          auto fallback = spdlog::default_logger();
          auto made = std::make_shared<spdlog::logger>(target, fallback->sinks().begin(),
                                                       fallback->sinks().end());
          // A new spdlog logger starts at info, so without this copy the debug lines would stop in
          // the logger and never reach the filter.
          made->set_level(fallback->level());
          return made;
        };
        make("ulv_server::http")->debug("server debug shown");
        make("ulv_server::queries")->error("queries hidden");
        make("ulvane::app")->debug("app debug hidden");
        flush();
        auto text = read_file(temp / "ulvane-logs" /
                              DailyFile::file_name("ulvane.log", system_clock::now()));
        bool ok = contains(text, "server debug shown") && !contains(text, "hidden");
        std::exit(ok ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(InitTracing, SecondCallEndsTheProcess) {
  if (config::try_get_config() != nullptr) GTEST_SKIP() << "a configuration is stored";
  TempDir temp;
  // The first call must succeed and the second must exit with code 1. If the second returned, the
  // child would leave the block without exiting and the test would fail.
  EXPECT_EXIT(
      {
        ::setenv("TMPDIR", temp.path().c_str(), 1);
        init_tracing();
        init_tracing();
      },
      ::testing::ExitedWithCode(1), "failed to set global default subscriber");
}

}  // namespace
}  // namespace ulvane::logging
