#pragma once
// The log filter: comma-separated directives "target=level", "target" (all levels) or "level"
// (every target). An event passes when its level is within the level of the most specific
// directive whose target is a prefix of the event's target.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace ulvane::logging {

class LogFilter {
 public:
  // Nothing is enabled.
  LogFilter() = default;

  // Fails on any directive it cannot read.
  static std::optional<LogFilter> parse(std::string_view directives);
  // The directives of the environment's value when it is set, parses and holds at least one
  // directive; else "ulvane=info".
  static LogFilter from_environment(const char* value);

  // The lowest level enabled for `target` (spdlog::level::off when none is).
  spdlog::level::level_enum level_for(std::string_view target) const;
  // The most verbose level any directive enables (off when none does).
  spdlog::level::level_enum most_verbose() const;
  bool enabled(std::string_view target, spdlog::level::level_enum level) const {
    return level != spdlog::level::off && level >= level_for(target);
  }

 private:
  struct Directive {
    std::optional<std::string> target;
    spdlog::level::level_enum level;
  };
  std::vector<Directive> directives_;
};

// The environment variable that holds the filter.
inline constexpr const char* kFilterVariable = "ULVANE_LOG";
inline constexpr const char* kDefaultDirectives = "ulvane=info";

}  // namespace ulvane::logging
