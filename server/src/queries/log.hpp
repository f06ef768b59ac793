#pragma once
// Named loggers for the server's modules: the logger's name is its target
// ("ulv_server::queries", "ulv_server::cell_manager"), so filters and test sinks can pick them.

#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace ulv_server::queries {

// The logger registered under `target`; created on first use with the default logger's sinks
// and level.
std::shared_ptr<spdlog::logger> logger(const std::string& target);

inline const std::string kQueriesTarget = "ulv_server::queries";

}  // namespace ulv_server::queries
