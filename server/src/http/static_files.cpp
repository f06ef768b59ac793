/*
 * Turns a request path into a file on disk and answers with its bytes and a content type. The
 * handler refuses methods other than GET and HEAD, cuts the path out of the target, resolves it
 * below the root and reads the file whole. When either step yields nothing, it tries the root's
 * index.html, and then answers 404. Nothing is cached between requests, so each one resolves and
 * reads afresh.
 */
#include "server/src/http/static_files.hpp"

#include <fstream>
#include <sstream>

#include "server/src/http/url.hpp"

namespace ulv_server::http {

namespace fs = std::filesystem;
using beast_http::field;
using beast_http::verb;

// Compares whole path components, not just a prefix: with root /srv/web, /srv/web2/a matches the
// first 8 characters but has '2' where '/' must follow. A root of "/" already ends in the
// separator. Both paths must be canonical.
static bool within(const fs::path& root, const fs::path& candidate) {
  auto r = root.native(), c = candidate.native();
  if (c.size() < r.size() || c.compare(0, r.size(), r) != 0) return false;
  return c.size() == r.size() || c[r.size()] == '/' || r.back() == '/';
}

std::optional<fs::path> resolve_static_path(const fs::path& root, std::string_view request_path) {
  std::error_code ec;
  auto real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;

  fs::path candidate = real_root;
  for (auto raw : split_path(request_path)) {
    auto segment = percent_decode_segment(raw);
    // An escaped separator or a NUL must not turn into a path of its own.
    if (!segment || segment->find('\0') != std::string::npos ||
        segment->find('/') != std::string::npos || segment->find('\\') != std::string::npos)
      return std::nullopt;
    if (segment->empty() || *segment == ".") continue;
    // Tested after decoding, so an escaped ".." is refused as well.
    if (*segment == "..") return std::nullopt;
    candidate /= *segment;
  }
  if (fs::is_directory(candidate, ec)) candidate /= "index.html";
  auto real = fs::canonical(candidate, ec);  // follows symlinks
  // Checked on the resolved path, so a symlink inside the root that leads out of it is refused. A
  // missing file has already set `ec`.
  if (ec || !within(real_root, real) || !fs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

std::string_view static_content_type(const fs::path& file) {
  auto ext = file.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row kTable[] = {
      {"html", "text/html"},          {"htm", "text/html"},
      {"js", "text/javascript"},      {"mjs", "text/javascript"},
      {"css", "text/css"},            {"json", "application/json"},
      {"map", "application/json"},    {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},       {"png", "image/png"},
      {"jpg", "image/jpeg"},          {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},           {"webp", "image/webp"},
      {"ico", "image/x-icon"},        {"woff", "font/woff"},
      {"woff2", "font/woff2"},        {"ttf", "font/ttf"},
      {"txt", "text/plain"},          {"wasm", "application/wasm"},
  };
  // The extension is lowercase without its dot here: "A.JS" finds "js", while "a.tar.gz" looks up
  // "gz" and falls through to the default.
  for (const auto& row : kTable)
    if (row.ext == ext) return row.type;
  return "application/octet-stream";
}

static std::optional<std::string> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  // An empty file inserts nothing and sets failbit on `out`, but the result is still an empty
  // string, not nullopt.
  out << in.rdbuf();
  return std::move(out).str();
}

Fallback make_static_fallback(fs::path root) {
  // The coroutine uses `root` from the closure and `request` by reference, so both must outlive
  // the awaitable.
  return [root = std::move(root)](const Request& request) -> boost::asio::awaitable<Reply> {
    if (request.method() != verb::get && request.method() != verb::head) {
      Reply refused = bare_reply(Status::method_not_allowed);
      refused.msg.set(field::allow, "GET,HEAD");
      co_return refused;
    }
    auto path = split_target(request.target()).path;
    if (auto file = resolve_static_path(root, path)) {
      if (auto bytes = read_file(*file))
        co_return make_reply(Status::ok, static_content_type(*file), std::move(*bytes));
    }
    if (auto index = resolve_static_path(root, "/index.html")) {
      if (auto bytes = read_file(*index))
        co_return make_reply(Status::ok, "text/html", std::move(*bytes));
    }
    co_return bare_reply(Status::not_found);
  };
}

}  // namespace ulv_server::http
