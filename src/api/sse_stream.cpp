#include "src/api/sse_stream.hpp"

#include <algorithm>

namespace ulvane::api {

std::vector<std::string> SseMessageBuffer::feed(std::string_view chunk) {
  // Only the tail that was already searched can be skipped; keep one byte of overlap so a
  // separator split across chunks is found.
  size_t from = buffer_.empty() ? 0 : buffer_.size() - 1;
  buffer_.append(chunk);
  std::vector<std::string> messages;
  size_t start = 0;
  for (;;) {
    size_t pos = buffer_.find("\n\n", std::max(from, start));
    if (pos == std::string::npos) break;
    messages.push_back(utf8_lossy(std::string_view(buffer_).substr(start, pos - start)));
    start = pos + 2;
  }
  buffer_.erase(0, start);
  return messages;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte (no overlong forms,
    // no surrogates, nothing past U+10FFFF).
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // A maximal valid prefix is replaced by one U+FFFD, as the usual lossy decoders do.
    size_t k = 1;
    while (k < len && i + k < n) {
      unsigned char b = byte(i + k);
      unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) break;
      ++k;
    }
    if (k == len) {
      out.append(bytes.substr(i, len));
    } else {
      out.append(kReplacement);
    }
    i += k;
  }
  return out;
}

}  // namespace ulvane::api
