/*
 * Fetches one selection answer, with next_event() waiting for each step. read_selection() obtains
 * a server timestamp, requests the conversion, waits for the notice and collects the property with
 * take_property(); for INCR it repeats waiting and collecting until an empty piece comes. The
 * waits share one TransferLimits, so the deadline covers the whole transfer and not each piece.
 * target_names() turns a TARGETS answer into strings.
 */
#include "src/platform/x11/selection_transfer.hpp"

#include <X11/Xatom.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

#include "src/platform/x11/x11_errors.hpp"

namespace ulvane::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

bool is_lost(const TransferLimits& limits) {
  return limits.lost && *limits.lost;
}

base::Error lost_error() {
  return base::fail(base::ErrorKind::io, "the connection to the X server was lost");
}

// The next event `want` accepts; the others go to `other_event` as they come.
base::Result<XEvent> next_event(Display* display, const TransferLimits& limits,
                                const std::function<bool(const XEvent&)>& want) {
  for (;;) {
    // Events Xlib has already queued do not make the socket readable, so the queue is emptied
    // before poll(); otherwise the wait could sleep on an answer that is already here.
    while (!is_lost(limits) && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (want(event)) return event;
      if (limits.other_event) limits.other_event(event);
    }
    if (is_lost(limits)) return lost_error();
    // Rounding up turns a remainder of 0.4 ms into a 1 ms wait; rounded down it would be 0 and
    // time out early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(limits.deadline - Clock::now());
    if (left.count() <= 0) {
      return base::fail(base::ErrorKind::io, "the selection owner did not answer in time");
    }
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {limits.abort_fd, POLLIN, 0}};
    int n = ::poll(fds, limits.abort_fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR)
      return base::fail(base::ErrorKind::io, "poll: {}", std::strerror(errno));
    if (n > 0 && limits.abort_fd >= 0 && (fds[1].revents & POLLIN)) {
      return base::fail(base::ErrorKind::io, "the selection transfer was abandoned");
    }
    // A hang-up with POLLIN set still has data to read, so that is taken first. XPending may set
    // the lost flag, which the top of the loop turns into the same error.
    if ((fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLIN)) {
      (void)XPending(display);
      if (!is_lost(limits)) return lost_error();
    }
  }
}

// Xlib hands out format 32 items as `long`, whatever its width: three atoms are 12 bytes on the
// server but 24 here where a long has 8.
std::size_t item_size(int format) {
  switch (format) {
    case 16:
      return sizeof(short);
    case 32:
      return sizeof(long);
    default:
      return 1;
  }
}

// The whole property, deleted once read; over `max_bytes` only its size is reported.
base::Result<SelectionData> take_property(Display* display, Window window, Atom property,
                                          std::size_t max_bytes) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // A zero-length read tells the type and the size in bytes.
  if (XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type, &format,
                         &items, &after, &data) != Success) {
    return base::fail(base::ErrorKind::io, "the selection answer could not be read");
  }
  if (data) XFree(data);
  if (type == None)
    return base::fail(base::ErrorKind::not_found, "the selection answer is missing");
  SelectionData out;
  out.type = type;
  out.format = format;
  // Nothing was read yet, so `after` is the whole size. Too large a value is still deleted,
  // because during INCR the owner waits for that before it sends the next piece.
  if (after > max_bytes) {
    XDeleteProperty(display, window, property);
    out.oversize = after;
    return out;
  }
  data = nullptr;
  // The length is in 32-bit units, rounded up: 10 bytes give (10 + 3) / 4 = 3. The server deletes
  // the property only when nothing is left unread, so asking for too little would also leave it in
  // place.
  if (XGetWindowProperty(display, window, property, 0, static_cast<long>((after + 3) / 4), True,
                         AnyPropertyType, &type, &format, &items, &after, &data) != Success) {
    return base::fail(base::ErrorKind::io, "the selection answer could not be read");
  }
  if (data) {
    out.bytes.assign(data, data + items * item_size(format));
    XFree(data);
  }
  return out;
}

}  // namespace

base::Result<SelectionData> read_selection(Display* display, Window window, Atom selection,
                                           Atom target, Atom property,
                                           const TransferLimits& limits) {
  if (is_lost(limits)) return lost_error();
  // The request carries the server's time, which the answer echoes: a late answer to an
  // earlier request that gave up is not taken for this one (unless the owner leaves the
  // time out).
  Atom stamp = XInternAtom(display, "ULVANE_TIMESTAMP", False);
  // Appending zero bytes leaves the value alone but still makes the server send a PropertyNotify,
  // which carries its time.
  XChangeProperty(display, window, stamp, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
  XFlush(display);
  auto stamped = next_event(display, limits, [&](const XEvent& e) {
    return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == stamp;
  });
  if (!stamped) return std::move(stamped).take_error();
  const Time time = stamped->xproperty.time;
  XConvertSelection(display, selection, target, property, window, time);
  XFlush(display);
  auto notify = next_event(display, limits, [&](const XEvent& e) {
    return e.type == SelectionNotify && e.xselection.requestor == window &&
           e.xselection.selection == selection && e.xselection.target == target &&
           (e.xselection.time == time || e.xselection.time == CurrentTime);
  });
  if (!notify) return std::move(notify).take_error();
  if (notify->xselection.property == None) {
    return base::fail(base::ErrorKind::not_found, "the selection has no such form");
  }
  auto answer = take_property(display, window, property, limits.max_bytes);
  if (!answer || answer->oversize > 0) return answer;
  Atom incr = XInternAtom(display, "INCR", False);
  if (answer->type != incr) return answer;

  // Deleting the INCR property (take_property did) asks for the first piece; an empty piece
  // ends the transfer. An answer over the limit is still drained, so that the owner is not
  // left waiting and its length is known.
  std::size_t announced = 0;
  if (answer->bytes.size() >= sizeof(long)) {
    long value = 0;
    std::memcpy(&value, answer->bytes.data(), sizeof value);
    announced = static_cast<std::size_t>(value);
  }
  SelectionData out;
  out.type = None;
  std::size_t total = 0;
  for (;;) {
    // The owner's write of the INCR property was reported before the SelectionNotify, so that
    // event is already consumed; the state test skips our own deletions.
    auto piece_ready = next_event(display, limits, [&](const XEvent& e) {
      return e.type == PropertyNotify && e.xproperty.window == window &&
             e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
    });
    if (!piece_ready) return std::move(piece_ready).take_error();
    auto piece = take_property(display, window, property, limits.max_bytes);
    if (!piece) return std::move(piece).take_error();
    // The first answer's type was only INCR; the real type and format come with the first piece.
    if (out.type == None) {
      out.type = piece->type;
      out.format = piece->format;
    }
    std::size_t length = piece->oversize > 0 ? piece->oversize : piece->bytes.size();
    if (length == 0) break;
    total += length;
    // With a limit of 1000 and 5000 announced, a first piece of 400 is dropped at once and
    // `oversize` becomes 5000. Neither number ever shrinks, so each later piece that is not empty
    // takes this branch too.
    if (total > limits.max_bytes || announced > limits.max_bytes) {
      out.bytes.clear();
      out.bytes.shrink_to_fit();
      out.oversize = std::max(total, announced);
      continue;
    }
    out.bytes.insert(out.bytes.end(), piece->bytes.begin(), piece->bytes.end());
  }
  if (out.oversize > 0) out.oversize = std::max(total, announced);
  return out;
}

std::vector<std::string> target_names(Display* display, const SelectionData& targets) {
  std::vector<std::string> names;
  if (targets.format != 32) return names;
  std::size_t count = targets.bytes.size() / sizeof(long);
  std::vector<Atom> atoms(count);
  for (std::size_t i = 0; i < count; ++i) {
    long value = 0;
    std::memcpy(&value, targets.bytes.data() + i * sizeof(long), sizeof value);
    atoms[i] = static_cast<Atom>(value);
  }
  // An owner may list atoms that do not exist; asking for their names must not end us.
  ErrorTrap trap(display);
  for (Atom atom : atoms) {
    if (atom == None) continue;
    // The call waits for the server's reply, so the error for a bad atom arrives while the trap is
    // in scope. That atom gives null and is left out, so the result can be shorter than the list.
    char* name = XGetAtomName(display, atom);
    if (!name) continue;
    names.emplace_back(name);
    XFree(name);
  }
  return names;
}

}  // namespace ulvane::platform::x11
