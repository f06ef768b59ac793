#pragma once
// Serving the web client from a folder on disk (read on every request, so edits show at once).

#include <filesystem>
#include <optional>

#include "server/src/http/router.hpp"

namespace ulv_server::http {

// Fallback that answers GET and HEAD from `root` (unknown paths get root/index.html) and 405
// for other methods. Never serves a file outside `root`.
Fallback make_static_fallback(std::filesystem::path root);

// The file under `root` that `request_path` names, or nothing when it names none or would
// leave the folder. Exposed for tests.
std::optional<std::filesystem::path> resolve_static_path(const std::filesystem::path& root,
                                                         std::string_view request_path);

std::string_view static_content_type(const std::filesystem::path& file);

}  // namespace ulv_server::http
