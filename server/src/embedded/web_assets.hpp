#pragma once
// The built web client, compiled into the program as a table of files sorted by path.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "server/src/http/reply.hpp"

namespace ulv_server::embedded {

struct WebAssetEntry {
  std::string_view path;  // relative, "/" separated, no leading "/"
  std::optional<std::uint64_t> last_modified;  // seconds since the epoch, at build time
  std::optional<std::uint64_t> created;
  std::array<std::uint8_t, 32> sha256;
  std::optional<std::string_view> mime_type;
  std::span<const unsigned char> data;
};

class WebAssets {
 public:
  static std::span<const WebAssetEntry> entries();
  // Exact match after turning backslashes into slashes; nothing else is normalised.
  static std::optional<WebAssetEntry> get(std::string_view path);
};

// Binary search in a table sorted by path in byte order.
std::optional<WebAssetEntry> find_asset(std::span<const WebAssetEntry> table, std::string_view path);

// Content type by the text after the last "." (case-sensitive).
std::string_view content_type_for(std::string_view path);

http::Reply build_response(std::string_view path, std::string bytes);

// Serves the request path from `table`, or its index.html, or 404 "Not Found".
http::Reply serve_from_table(std::span<const WebAssetEntry> table, const http::Request& request);
http::Reply embedded_fallback(const http::Request& request);

}  // namespace ulv_server::embedded
