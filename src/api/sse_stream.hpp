#pragma once
// Cutting an event stream into messages. Bytes are kept raw until a whole message is cut, so
// a multi-byte character that the transport splits across two chunks arrives intact.

#include <string>
#include <string_view>
#include <vector>

namespace ulvane::api {

class SseMessageBuffer {
 public:
  // Appends a chunk and returns the messages it completed, in stream order. A message is the
  // text before a blank line ("\n\n"); "\r\n\r\n" is no separator.
  std::vector<std::string> feed(std::string_view chunk);

  // Bytes waiting for their separator.
  std::string_view pending() const { return buffer_; }

 private:
  std::string buffer_;
};

// The text as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace ulvane::api
