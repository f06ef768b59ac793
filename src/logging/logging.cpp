/*
 * Builds the logging pipeline and connects spdlog's loggers to it. A line goes from its logger to
 * FilterSink, then to the console and to QueuedFileSink, which hands the formatted text to the
 * writer thread. Loggers requested before init_tracing are silent until it rewires them.
 * g_pipeline tells the free functions whether a pipeline is installed, and g_loggers_mutex keeps
 * creating a logger and installing the pipeline from overlapping.
 */
#include "src/logging/logging.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "src/config/config.hpp"

namespace ulvane::logging {

namespace {

// Level names as the line layout shows them: upper case, right-aligned to five characters.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace:
        name = "TRACE";
        break;
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = " INFO";
        break;
      case spdlog::level::warn:
        name = " WARN";
        break;
      // Critical lines land here too and are shown as ERROR.
      default:
        name = "ERROR";
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<UpperLevelFlag>();
  }
};

// "file:line: " when the line came with its source location.
class SourceFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    if (msg.source.empty()) return;
    fmt::format_to(std::back_inserter(dest), "{}:{}: ", msg.source.filename, msg.source.line);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<SourceFlag>();
  }
};

// Each call makes a new formatter because a sink owns the one it is given. UTC is required by the
// literal Z in the pattern and matches the day boundaries of DailyFile.
std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The custom flags must be added before set_pattern, which compiles the pattern. Only the level
  // sits between %^ and %$, so only it is coloured. A line reads "2024-03-05T10:11:12.123456Z
  // INFO ThreadId(7) ulvane::app: a.cpp:12: text".
  formatter->add_flag<UpperLevelFlag>('U').add_flag<SourceFlag>('Q').set_pattern(
      "%Y-%m-%dT%H:%M:%S.%fZ %^%U%$ ThreadId(%t) %n: %Q%v");
  return formatter;
}

// Formats on the caller's thread and queues the line for the writer thread.
class QueuedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit QueuedFileSink(std::shared_ptr<QueuedWriter> writer) : writer_(std::move(writer)) {}

 protected:
  // Runs under base_sink's mutex, which guards the formatter. When the queue is full, push drops
  // the line and counts it; the result is not reported to the logging caller.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    writer_->push(std::string(line.data(), line.size()));
  }
  // A spdlog flush does not wait for the disk; Pipeline::flush_file does.
  void flush_() override {}

 private:
  std::shared_ptr<QueuedWriter> writer_;
};

// Passes a line on to both outputs when the filter lets its target and level through. This
// holds for loggers whose own level was not set from the filter too.
class FilterSink final : public spdlog::sinks::sink {
 public:
  FilterSink(LogFilter filter, std::vector<std::shared_ptr<spdlog::sinks::sink>> outputs)
      : filter_(std::move(filter)), outputs_(std::move(outputs)) {}

  // Needs no lock of its own: filter_ and outputs_ stay unchanged after construction, and both
  // outputs lock for themselves.
  void log(const spdlog::details::log_msg& msg) override {
    std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    if (!filter_.enabled(target, msg.level)) return;
    for (auto& output : outputs_) output->log(msg);
  }
  void flush() override {
    for (auto& output : outputs_) output->flush();
  }
  // Ignored so that a process-wide spdlog::set_pattern cannot replace the layout that
  // Pipeline::create gave the outputs.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  LogFilter filter_;
  std::vector<std::shared_ptr<spdlog::sinks::sink>> outputs_;
};

std::mutex g_loggers_mutex;
std::atomic<Pipeline*> g_pipeline{nullptr};

[[noreturn]] void die(const std::string& message) {
  std::fputs((message + "\n").c_str(), stderr);
  std::exit(1);
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // The unsigned copy matters for the range test below: where char is signed, a UTF-8 byte would
    // be negative and count as less than 0x20.
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += ch;
    }
  }
  return out + "\"";
}

// Opens the file first, so a failure returns before any writer thread exists. The file sink shares
// ownership of the writer, so loggers that still hold the sink keep the writer alive.
base::Result<std::unique_ptr<Pipeline>> Pipeline::create(PipelineOptions options) {
  auto file = DailyFile::open(options.log_dir, "ulvane.log", options.clock);
  if (!file) return std::move(file).take_error();
  std::unique_ptr<Pipeline> pipeline(new Pipeline());
  pipeline->filter_ = options.filter;
  pipeline->writer_ = std::make_shared<QueuedWriter>(std::move(*file), options.queue_capacity);

  using ConsoleSink = spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;
  // Colour codes are written even when the output is redirected to a file or a pipe.
  auto console = std::make_shared<ConsoleSink>(options.console, spdlog::color_mode::always);
  console->set_formatter(make_formatter());
  auto file_sink = std::make_shared<QueuedFileSink>(pipeline->writer_);
  file_sink->set_formatter(make_formatter());
  pipeline->sink_ = std::make_shared<FilterSink>(
      options.filter, std::vector<std::shared_ptr<spdlog::sinks::sink>>{console, file_sink});
  return pipeline;
}

std::shared_ptr<spdlog::logger> Pipeline::make_logger(const std::string& target) const {
  auto made = std::make_shared<spdlog::logger>(target, sink_);
  // Lets spdlog turn disabled lines away before formatting them; FilterSink applies the same
  // filter again.
  made->set_level(filter_.level_for(target));
  return made;
}

// Does nothing before init_tracing, when no line can have reached the file.
void flush() {
  if (Pipeline* pipeline = g_pipeline.load()) pipeline->flush_file();
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  // The second lookup is needed because two threads may both miss the first one, and
  // register_logger throws on a name already taken. Under this lock a new logger is either
  // registered before init_tracing walks the registry or created from the installed pipeline.
  std::lock_guard lock(g_loggers_mutex);
  if (auto existing = spdlog::get(name)) return existing;
  std::shared_ptr<spdlog::logger> made;
  if (Pipeline* pipeline = g_pipeline.load()) {
    made = pipeline->make_logger(name);
  } else {
    // No sinks and level off: lines logged before init_tracing are discarded, not kept for later.
    made = std::make_shared<spdlog::logger>(name);
    made->set_level(spdlog::level::off);
  }
  spdlog::register_logger(made);
  return made;
}

// Expects the configuration to be stored already; otherwise the logs go to the temporary folder.
// Problems are printed to stderr because logging does not work yet.
void init_tracing() {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) die("failed to set global default subscriber");

  const char* variable = std::getenv(kFilterVariable);
  LogFilter filter = LogFilter::from_environment(variable);

  std::filesystem::path log_dir;
  if (const config::Config* config = config::try_get_config()) {
    log_dir = config->data_dir / "logs";
  } else {
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    log_dir = (ec ? std::filesystem::path("/tmp") : temp) / "ulvane-logs";
    std::fputs(fmt::format("Warning: Config not initialized, using fallback logs directory: {}\n",
                           debug_quoted(log_dir.string()))
                   .c_str(),
               stderr);
  }
  // Not fatal by itself: if the folder is unusable, opening the log file below fails and ends the
  // process.
  if (auto made = config::create_private_dirs(log_dir); !made) {
    std::fputs(fmt::format("Failed to create logs directory: {}\n", made.error()).c_str(), stderr);
  }

  PipelineOptions options;
  options.filter = filter;
  options.log_dir = log_dir;
  auto pipeline = Pipeline::create(std::move(options));
  if (!pipeline) die("initializing rolling file appender failed: " + pipeline.error());

  {
    std::lock_guard lock(g_loggers_mutex);
    // Lives, with its writer thread, as long as the process.
    Pipeline* installed = pipeline->release();
    g_pipeline.store(installed);
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& existing) {
      // Changes the logger in place, so pointers that callers already hold start to work. The
      // sinks are replaced rather than added to, which keeps a line from being printed twice.
      // spdlog does not lock this list, so no other thread may be logging through these loggers
      // now.
      existing->sinks() = {installed->sink()};
      existing->set_level(installed->filter().level_for(existing->name()));
    });
    // Other code makes its loggers from the default one, copying its sinks and level: the
    // level must let through whatever some directive may enable; the sink filters by target.
    auto fallback = installed->make_logger("");
    // With "ulvane=info" this gives info: a logger copied under the name "ulvane::x" gets its info
    // lines through, while FilterSink stops those of one named "other".
    fallback->set_level(installed->filter().most_verbose());
    spdlog::set_default_logger(fallback);
  }

  // Has to stay outside the block above, since logger() takes g_loggers_mutex, which is not
  // recursive.
  ULV_INFO("ulvane::logging", "Logging initialized. Log files are stored in: {}",
           debug_quoted(log_dir.string()));
}

}  // namespace ulvane::logging
