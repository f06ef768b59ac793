#pragma once
// A log file that starts anew each UTC day: PREFIX.YYYY-MM-DD in its folder, appended to,
// switched at the first write after midnight. Old files stay.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ulvane::logging {

using Clock = std::function<std::chrono::system_clock::time_point()>;

class DailyFile {
 public:
  // Opens today's file; fails when it cannot be opened (for example, no such folder).
  static base::Result<std::unique_ptr<DailyFile>> open(std::filesystem::path dir,
                                                             std::string prefix, Clock clock);
  ~DailyFile();

  void write(std::string_view text);
  void flush();

  static std::string file_name(std::string_view prefix, std::chrono::system_clock::time_point t);

 private:
  DailyFile(std::filesystem::path dir, std::string prefix, Clock clock)
      : dir_(std::move(dir)), prefix_(std::move(prefix)), clock_(std::move(clock)) {}
  bool open_for(std::chrono::sys_days day);

  std::filesystem::path dir_;
  std::string prefix_;
  Clock clock_;
  std::FILE* file_ = nullptr;
  std::chrono::sys_days day_{};
};

}  // namespace ulvane::logging
