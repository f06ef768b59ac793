#pragma once
// SHA-256 of a byte string, as lower-case hex; for checking that files stay unchanged.

#include <string>
#include <string_view>

namespace ulvane::testing {

std::string sha256_hex(std::string_view bytes);

}  // namespace ulvane::testing
