/*
 * Parses filter text into a list of directives and answers which level a target gets. parse keeps
 * the directives in written order, which level_for relies on to settle ties. Comparisons use
 * spdlog's numbering, where a smaller level is more verbose and off is the largest.
 */
#include "src/logging/filter.hpp"

#include <algorithm>
#include <cctype>

namespace ulvane::logging {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// Ignores case, so "WARN" and "warn" are the same. An unknown name gives an empty result, which
// parse uses to tell a bare target from a bare level.
std::optional<spdlog::level::level_enum> level_named(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "off") return spdlog::level::off;
  if (lower == "error") return spdlog::level::err;
  if (lower == "warn") return spdlog::level::warn;
  if (lower == "info") return spdlog::level::info;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "trace") return spdlog::level::trace;
  return std::nullopt;
}

// Rejects characters that would make a directive ambiguous, as well as inner spaces; outer spaces
// are already trimmed by the caller.
bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::none_of(target.begin(), target.end(), [](char c) {
    return c == '=' || c == '[' || c == ']' || c == '{' || c == '}' ||
           std::isspace(static_cast<unsigned char>(c));
  });
}

}  // namespace

// Empty pieces are skipped, so "info,,ulvane=debug" holds two directives, while a single
// unreadable piece rejects the whole text.
std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  while (true) {
    size_t comma = text.find(',');
    std::string_view piece = trim(text.substr(0, comma));
    if (!piece.empty()) {
      size_t equals = piece.find('=');
      Directive directive;
      if (equals == std::string_view::npos) {
        // A bare word is tried as a level first: "debug" sets the level for every target, and
        // "ulvane" enables that target down to trace.
        if (auto level = level_named(piece)) {
          directive.level = *level;
        } else if (valid_target(piece)) {
          directive.target = std::string(piece);
          directive.level = spdlog::level::trace;
        } else {
          return std::nullopt;
        }
      } else {
        std::string_view target = trim(piece.substr(0, equals));
        // Splits at the first '=', so "a=b=info" fails because "b=info" is no level.
        auto level = level_named(trim(piece.substr(equals + 1)));
        if (!level || !valid_target(target)) return std::nullopt;
        directive.target = std::string(target);
        directive.level = *level;
      }
      filter.directives_.push_back(std::move(directive));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return filter;
}

LogFilter LogFilter::from_environment(const char* value) {
  // A value without a single directive (" ", ",") would silence every line, errors included.
  if (value != nullptr) {
    auto filter = parse(value);
    if (filter && !filter->directives_.empty()) return *filter;
  }
  // Dereferenced unchecked: kDefaultDirectives must stay parseable.
  return *parse(kDefaultDirectives);
}

spdlog::level::level_enum LogFilter::most_verbose() const {
  auto level = spdlog::level::off;
  for (const auto& directive : directives_) level = std::min(level, directive.level);
  return level;
}

// With "warn,ulvane=info,ulvane::app=debug", the target "ulvane::app::state" gets debug,
// "ulvane::db" gets info and "other" gets warn. Without any match the answer is off.
spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  size_t best_length = 0;
  for (const auto& directive : directives_) {
    if (!directive.target) {
      if (best == nullptr || !best->target) best = &directive;  // later ones win
      continue;
    }
    const std::string& prefix = *directive.target;
    // A directive with a target beats one without, wherever it stands. Among matching targets the
    // longer wins, and >= lets the later of two equal ones win.
    if (target.substr(0, prefix.size()) == prefix &&
        (best == nullptr || !best->target || prefix.size() >= best_length)) {
      best = &directive;
      best_length = prefix.size();
    }
  }
  return best ? best->level : spdlog::level::off;
}

}  // namespace ulvane::logging
