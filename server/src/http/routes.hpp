#pragma once
// The API's route table.

#include "server/src/http/router.hpp"

namespace ulv_server::http {

void register_api_routes(Router& router);

}  // namespace ulv_server::http
