#pragma once
// Reading a selection (PRIMARY, CLIPBOARD) in one target, the way ICCCM has it: the owner
// writes the answer into a property of our window, or, when it is large, hands it over in
// pieces (INCR), each written once we deleted the one before.

#include <X11/Xlib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace ulvane::platform::x11 {

struct SelectionData {
  Atom type = 0;
  int format = 8;
  std::vector<unsigned char> bytes;  // format 32: `long`s, as Xlib returns them
  // Over the limit: nothing is kept, and this says how long the answer is (at least).
  std::size_t oversize = 0;
};

struct TransferLimits {
  std::size_t max_bytes = 0;  // a larger answer is dropped, with `oversize` set
  std::chrono::steady_clock::time_point deadline;
  int abort_fd = -1;           // readable: give up at once (the owner of the loop is stopping)
  const bool* lost = nullptr;  // set by Xlib when the connection breaks
  // Events of the display that do not belong to the transfer.
  std::function<void(XEvent&)> other_event;
};

// Only on the thread that owns `display`. `window` must select PropertyChangeMask.
// Errors: ErrorKind::not_found when the owner has nothing in that target (or there is no
// owner), ErrorKind::io on a timeout, a lost connection or an abort.
base::Result<SelectionData> read_selection(Display* display, Window window, Atom selection,
                                           Atom target, Atom property,
                                           const TransferLimits& limits);

// The atoms of a TARGETS answer, as names.
std::vector<std::string> target_names(Display* display, const SelectionData& targets);

}  // namespace ulvane::platform::x11
