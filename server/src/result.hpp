#pragma once
// The server reports failures with the project's shared Result type.
#include "base/result.hpp"

namespace ulv_server {
using base::Error;
using base::ErrorKind;
using base::fail;
using base::Result;
}  // namespace ulv_server
