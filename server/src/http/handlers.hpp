#pragma once
// The API's endpoint handlers, registered on the router.

#include "server/src/http/router.hpp"

namespace ulv_server::http {

void register_handler_routes(Router& router);

}  // namespace ulv_server::http
