#pragma once
// kit reports failures with the shared Result type of base/.
#include "base/result.hpp"

namespace kit {
using base::Error;
using base::ErrorKind;
using base::fail;
using base::Result;
}  // namespace kit
