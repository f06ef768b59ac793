#pragma once
// kit reports failures with the project's Result type (header-only, no server code linked).
#include "server/src/util/result.hpp"

namespace kit {
using ulv_server::Error;
using ulv_server::fail;
using ulv_server::Result;
}  // namespace kit
