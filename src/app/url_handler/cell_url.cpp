/*
 * Turns link text into a cell id in two stages. parse_url trims the text, cuts it into scheme,
 * host and percent-encoded path, and fails on a malformed part; parse_cell_url then accepts only
 * the scheme `ulvane` with the host `cell` and reads what follows the slashes as the id. Both
 * report bad input as an error of kind `invalid`, and neither keeps state between calls.
 */
#include "src/app/url_handler/cell_url.hpp"

#include <cctype>

#include <fmt/format.h>

#include "src/logging/logging.hpp"

namespace ulvane::app::url_handler {
namespace {

constexpr const char* kTarget = "url_protocol";

bool is_c0_or_space(unsigned char c) {
  return c <= 0x20;
}

// Characters the path percent-encode set covers, besides C0 controls and non-ASCII.
bool encode_in_path(unsigned char c) {
  // `%` is not in the set, so an escape already in the path is not encoded twice: `a b%20` becomes
  // `a%20b%20`.
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
         c == '`' || c == '{' || c == '}';
}

bool forbidden_in_host(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Works byte by byte, so a UTF-8 `é` becomes `%C3%A9`.
std::string percent_encode_path(std::string_view raw) {
  std::string out;
  for (unsigned char c : raw) {
    if (encode_in_path(c)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

base::Result<ParsedUrl> parse_url(std::string_view input) {
  // Leading and trailing controls and spaces go, tabs and newlines inside are dropped.
  while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.front()))) {
    input.remove_prefix(1);
  }
  while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.back()))) {
    input.remove_suffix(1);
  }
  std::string text;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }

  size_t colon = text.find(':');
  // The empty test has to come first, since the next one reads text[0]. Requiring a letter there
  // also keeps the colon off index 0, so the scheme is never empty.
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])) ||
      colon == std::string::npos) {
    return base::fail(base::ErrorKind::invalid, "relative URL without a base");
  }
  ParsedUrl url;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
      return base::fail(base::ErrorKind::invalid, "relative URL without a base");
    }
    url.scheme += static_cast<char>(std::tolower(c));
  }
  std::string_view rest = std::string_view(text).substr(colon + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));

  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    // The slash stays with the path: `//cell/12` gives the host `cell` and the path `/12`.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    // User info goes before the port is looked for, as it may hold a colon itself: `a:b@cell:80`
    // becomes `cell:80`, then `cell`.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    if (size_t port = authority.rfind(':'); port != std::string_view::npos) {
      for (char c : authority.substr(port + 1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
          return base::fail(base::ErrorKind::invalid, "invalid port number");
        }
      }
      authority = authority.substr(0, port);
    }
    for (unsigned char c : authority) {
      if (forbidden_in_host(c)) {
        return base::fail(base::ErrorKind::invalid, "invalid domain character");
      }
    }
    url.host = std::string(authority);
  }
  url.path = percent_encode_path(rest);
  return url;
}

base::Result<base::Uuid> parse_cell_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url) {
    return base::fail(base::ErrorKind::invalid, "Failed to parse URL: {}", text);
  }
  if (url->scheme != "ulvane") {
    return base::fail(base::ErrorKind::invalid, "Invalid URL scheme: expected 'ulvane', got '{}'",
                      url->scheme);
  }
  if (!url->host) return base::fail(base::ErrorKind::invalid, "Invalid URL: no host");
  ULV_DEBUG(kTarget, "URL host: {}", *url->host);
  ULV_DEBUG(kTarget, "URL path: {}", url->path);
  if (*url->host != "cell") {
    return base::fail(base::ErrorKind::invalid, "Unknown URL host: {}", *url->host);
  }
  std::string_view id = url->path;
  while (!id.empty() && id.front() == '/') id.remove_prefix(1);
  if (id.empty()) {
    return base::fail(base::ErrorKind::invalid, "Invalid cell URL: missing cell UUID");
  }
  ULV_DEBUG(kTarget, "Cell UUID string: {}", id);
  auto uuid = base::Uuid::parse(id);
  if (!uuid) return base::fail(base::ErrorKind::invalid, "Invalid cell UUID: {}", id);
  return *uuid;
}

}  // namespace ulvane::app::url_handler
