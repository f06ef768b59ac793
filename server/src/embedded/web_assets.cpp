/*
 * Answers HTTP requests from a table of files built into the program. The request path loses its
 * leading slashes and is looked up by binary search; the bytes found are copied into a reply whose
 * content type follows from the path's extension. A path with no entry is answered with
 * index.html. Lookups depend on the table being sorted by path.
 */
#include "server/src/embedded/web_assets.hpp"

#include <algorithm>

#include "server/src/http/url.hpp"

namespace ulv_server::embedded {

// Defined by the file generated at build time from the web client's output folder.
std::span<const WebAssetEntry> generated_web_assets();

std::span<const WebAssetEntry> WebAssets::entries() { return generated_web_assets(); }

std::optional<WebAssetEntry> WebAssets::get(std::string_view path) {
  return find_asset(entries(), path);
}

std::optional<WebAssetEntry> find_asset(std::span<const WebAssetEntry> table,
                                        std::string_view path) {
  std::string key(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  // For a missing key lower_bound stops at the next larger path or at the end, hence the equality
  // check below. With a.js and c.js in the table, b.js lands on c.js and yields nullopt.
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const WebAssetEntry& e, const std::string& k) { return e.path < k; });
  if (it == table.end() || it->path != key) return std::nullopt;
  // The copied entry still views the table's path and data, so the table's storage must outlive
  // it.
  return *it;
}

std::string_view content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  // Without a dot the whole path counts as the extension, so a file called just "js" is served as
  // JavaScript. "app.JS" matches no row and becomes application/octet-stream.
  auto ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row kTable[] = {
      {"js", "application/javascript; charset=utf-8"},
      {"mjs", "application/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"map", "application/json; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
  };
  for (const auto& row : kTable)
    if (row.ext == ext) return row.type;
  return "application/octet-stream";
}

http::Reply build_response(std::string_view path, std::string bytes) {
  http::Reply reply;
  reply.msg.result(http::Status::ok);
  reply.msg.set(http::beast_http::field::content_type, content_type_for(path));
  reply.msg.body() = std::move(bytes);
  return reply;
}

static std::string copy_bytes(const WebAssetEntry& e) {
  return std::string(reinterpret_cast<const char*>(e.data.data()), e.data.size());
}

http::Reply serve_from_table(std::span<const WebAssetEntry> table, const http::Request& request) {
  auto path = http::split_target(request.target()).path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // A request for "/" is empty by now and goes straight to index.html.
  if (!path.empty()) {
    if (auto hit = find_asset(table, path)) return build_response(path, copy_bytes(*hit));
  }
  // Unknown paths also get status 200 and HTML, whatever extension they asked for; 404 remains for
  // a table without index.html.
  if (auto index = find_asset(table, "index.html"))
    return build_response("index.html", copy_bytes(*index));
  return http::bare_reply(http::Status::not_found, "Not Found");
}

http::Reply embedded_fallback(const http::Request& request) {
  return serve_from_table(WebAssets::entries(), request);
}

}  // namespace ulv_server::embedded
