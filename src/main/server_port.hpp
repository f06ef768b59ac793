#pragma once
// The port of the local server: 3000, or ULVANE_PORT when it is set, so that a second data
// folder (tests, a debug run beside the normal client) can have a server of its own.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace ulvane::main {

inline constexpr const char* kPortVariable = "ULVANE_PORT";

// `text` none: the default port. Anything but a whole number from 1 to 65535 is refused.
base::Result<std::uint16_t> parse_server_port(const std::optional<std::string>& text);
base::Result<std::uint16_t> server_port_from_environment();

}  // namespace ulvane::main
