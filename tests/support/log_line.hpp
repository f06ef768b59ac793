#pragma once
// Checks the layout of a log line without regular expressions.

#include <cctype>
#include <string>
#include <string_view>

namespace ulvane::testing {

// Every digit of `text` replaced by 'D'.
inline std::string digit_shape(std::string_view text) {
  std::string shape(text);
  for (char& c : shape) {
    if (std::isdigit(static_cast<unsigned char>(c))) c = 'D';
  }
  return shape;
}

// "<UTC time with microseconds>Z <level> ThreadId(<n>) <target>: <file>:<line>: <message>",
// where `level` is already padded to five characters.
inline bool is_log_line(std::string_view line, std::string_view level, std::string_view target,
                        std::string_view file, std::string_view message) {
  constexpr std::string_view kTime = "DDDD-DD-DDTDD:DD:DD.DDDDDDZ ";
  if (line.size() < kTime.size() || digit_shape(line.substr(0, kTime.size())) != kTime) {
    return false;
  }
  line.remove_prefix(kTime.size());
  std::string head = std::string(level) + " ThreadId(";
  if (line.substr(0, head.size()) != head) return false;
  line.remove_prefix(head.size());
  size_t digits = 0;
  while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
  if (digits == 0) return false;
  line.remove_prefix(digits);
  std::string middle = ") " + std::string(target) + ": " + std::string(file) + ":";
  if (line.substr(0, middle.size()) != middle) return false;
  line.remove_prefix(middle.size());
  digits = 0;
  while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
  if (digits == 0) return false;
  line.remove_prefix(digits);
  return line == ": " + std::string(message);
}

}  // namespace ulvane::testing
