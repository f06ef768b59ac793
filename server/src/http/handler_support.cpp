#include "server/src/http/handler_support.hpp"

namespace ulv_server::http {

std::optional<events::EventBroadcaster> change_broadcaster(const RequestContext& ctx) {
  // This server's own broadcaster, the one its event streams subscribe to.
  if (ctx.state.broadcaster) return *ctx.state.broadcaster;
  return std::nullopt;
}

std::optional<std::string> check_uuid_param(std::string_view text) {
  auto parsed = base::parse_uuid(text);
  if (parsed.ok()) return std::nullopt;
  return "UUID parsing failed: " + parsed.error();
}

}  // namespace ulv_server::http
