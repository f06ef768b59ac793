/*
 * Reads the selected text through a SelectionReader bound to PRIMARY, turning its answers into
 * text or an error. read_text_since first waits for a change of owner and then continues in
 * read_text, so both apply the same limits. A lost connection is not reopened here: each read
 * fails until the caller opens a new object.
 */
#include "src/platform/selection/x11_primary_selection.hpp"

#include "src/platform/x11/selection_reader.hpp"

namespace ulvane::platform {
namespace {

// 16 MiB, the longest text that is asked for.
constexpr std::size_t kMaxTextBytes = 16 << 20;

}  // namespace

X11PrimarySelection::X11PrimarySelection(std::unique_ptr<x11::SelectionReader> reader)
    : reader_(std::move(reader)) {}

X11PrimarySelection::~X11PrimarySelection() = default;

bool X11PrimarySelection::lost() const {
  return reader_->lost();
}

base::Result<std::unique_ptr<X11PrimarySelection>> X11PrimarySelection::open(
    const std::string& display_name) {
  auto reader = x11::SelectionReader::open(display_name, "PRIMARY");
  if (!reader) return std::move(reader).take_error();
  return std::unique_ptr<X11PrimarySelection>(new X11PrimarySelection(std::move(*reader)));
}

base::Result<std::string> X11PrimarySelection::read_text_since(Clock::time_point since,
                                                               std::chrono::milliseconds settle,
                                                               std::chrono::milliseconds timeout) {
  if (reader_->lost()) {
    return base::fail(base::ErrorKind::io, "the connection to the X server was lost");
  }
  // The settle time counts from this call, not from `since`.
  if (!reader_->wait_for_owner_change(since, Clock::now() + settle)) {
    return base::fail(base::ErrorKind::not_found, "no new selection since the gesture began");
  }
  return read_text(timeout);
}

base::Result<std::string> X11PrimarySelection::read_text(std::chrono::milliseconds timeout) {
  if (reader_->lost()) {
    return base::fail(base::ErrorKind::io, "the connection to the X server was lost");
  }
  auto answer = reader_->read("UTF8_STRING", kMaxTextBytes, timeout);
  if (!answer) return std::move(answer).take_error();
  // Checked before the format, so an overlong text is reported with its size and not as missing
  // text.
  if (answer->oversize > 0) {
    return base::fail(base::ErrorKind::invalid, "the selection is too large ({} bytes)",
                      answer->oversize);
  }
  // Text comes in units of 8 bits; any other format is no text.
  if (answer->format != 8) return base::fail(base::ErrorKind::not_found, "no text");
  return std::string(answer->bytes.begin(), answer->bytes.end());
}

}  // namespace ulvane::platform
