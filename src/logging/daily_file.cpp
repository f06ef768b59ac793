/*
 * Appends text to one file per UTC day and changes files inside write, when the clock's day
 * differs from day_. open_for does each switch, both for the first file and for later ones. There
 * is no locking here, so calls on one object must come from one thread at a time.
 */
#include "src/logging/daily_file.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace ulvane::logging {

namespace {
std::chrono::sys_days day_of(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::days>(t);
}
}  // namespace

// Zero padding makes names sort by date: "ulvane.log" on 5 March 2024 gives
// "ulvane.log.2024-03-05".
std::string DailyFile::file_name(std::string_view prefix, std::chrono::system_clock::time_point t) {
  std::chrono::year_month_day date{day_of(t)};
  return fmt::format("{}.{:04}-{:02}-{:02}", prefix, int(date.year()), unsigned(date.month()),
                     unsigned(date.day()));
}

base::Result<std::unique_ptr<DailyFile>> DailyFile::open(std::filesystem::path dir,
                                                               std::string prefix, Clock clock) {
  std::unique_ptr<DailyFile> file(
      new DailyFile(std::move(dir), std::move(prefix), std::move(clock)));
  if (!file->open_for(day_of(file->clock_()))) {
    return base::fail("{}: {}",
                            (file->dir_ / file_name(file->prefix_, file->clock_())).string(),
                            std::strerror(errno));
  }
  return file;
}

DailyFile::~DailyFile() {
  if (file_) std::fclose(file_);
}

// Opens the new file before closing the old one, so a failure leaves file_ and day_ as they were.
// As day_ then still differs from today, the next write tries again. Append mode keeps the lines
// of an earlier run on the same day.
bool DailyFile::open_for(std::chrono::sys_days day) {
  auto path = dir_ / file_name(prefix_, day);
  std::FILE* next = std::fopen(path.c_str(), "ab");
  if (next == nullptr) return false;
  if (file_) std::fclose(file_);
  file_ = next;
  day_ = day;
  return true;
}

void DailyFile::write(std::string_view text) {
  auto today = day_of(clock_());
  // When the new day's file cannot be opened, keep writing to the old one.
  if (today != day_) (void)open_for(today);
  if (file_) std::fwrite(text.data(), 1, text.size(), file_);
}

void DailyFile::flush() {
  if (file_) std::fflush(file_);
}

}  // namespace ulvane::logging
