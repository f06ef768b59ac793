/*
 * Cuts the timestamp field out of an event message; a message without one comes back unchanged.
 */
#include "server/tests/http/api_fixture.hpp"

namespace ulv_test {

std::string without_time(std::string message) {
  const std::string key = ",\"timestamp\":\"";
  auto at = message.find(key);
  if (at == std::string::npos) return message;
  auto end = message.find('"', at + key.size());
  return message.erase(at, end + 1 - at);
}

}  // namespace ulv_test
