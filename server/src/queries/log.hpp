#pragma once
// Named loggers for the server's modules: the logger's name is its target
// ("ulv_server::queries", "ulv_server::cell_manager"), so filters and test sinks can pick them.
// Their lines hold control characters only as escapes ("\n", "\x00").

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace ulv_server::queries {

// The logger registered under `target`; created on first use with the default logger's sinks
// and level.
std::shared_ptr<spdlog::logger> logger(const std::string& target);

// Newline, carriage return and tab as \n, \r and \t, other control characters as \xNN.
std::string escape_control_characters(std::string_view text);

inline const std::string kQueriesTarget = "ulv_server::queries";

}  // namespace ulv_server::queries
