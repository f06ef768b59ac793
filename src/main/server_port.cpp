/*
 * Reads the local server's port from the environment and checks it, using the default only when
 * the variable is not set.
 */
#include "src/main/server_port.hpp"

#include <charconv>
#include <cstdlib>

#include "src/main/startup.hpp"

namespace ulvane::main {

base::Result<std::uint16_t> parse_server_port(const std::optional<std::string>& text) {
  if (!text) return kServerPort;
  unsigned value = 0;
  const char* end = text->data() + text->size();
  auto [at, ec] = std::from_chars(text->data(), end, value);
  // A variable set to nothing is refused, and so is "80x", where parsing stops at the x, short of
  // `end`.
  if (text->empty() || ec != std::errc() || at != end || value == 0 || value > 65535)
    return base::fail(base::ErrorKind::invalid, "{} must be a port from 1 to 65535, not \"{}\"",
                      kPortVariable, *text);
  return static_cast<std::uint16_t>(value);
}

base::Result<std::uint16_t> server_port_from_environment() {
  const char* set = std::getenv(kPortVariable);
  return parse_server_port(set ? std::optional<std::string>(set) : std::nullopt);
}

}  // namespace ulvane::main
