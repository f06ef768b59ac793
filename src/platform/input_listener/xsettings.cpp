/*
 * Finds one integer among the desktop settings that a settings manager publishes as a property on
 * its window. read_xsettings_int locates the manager and copies the property's bytes;
 * xsettings_int walks them entry by entry through a bounds-checked Reader and can be used without
 * a display. Entries have no index, so each one before the wanted name must be stepped over
 * exactly, padding included.
 */
#include "src/platform/input_listener/xsettings.hpp"

#include <X11/Xlib.h>

#include <cstdint>
#include <string>

#include "src/platform/x11/x11_errors.hpp"

namespace ulvane::platform {
namespace {

// Reads forward through borrowed bytes. pos_ stays at or below the size, so the subtraction in
// each bounds check cannot wrap; a read that does not fit leaves pos_ where it was.
class Reader {
 public:
  Reader(std::string_view bytes, bool big_endian) : bytes_(bytes), big_(big_endian) {}
  bool skip(size_t n) {
    if (bytes_.size() - pos_ < n) return false;
    pos_ += n;
    return true;
  }
  std::optional<std::uint32_t> card(size_t size) {
    if (bytes_.size() - pos_ < size) return std::nullopt;
    std::uint32_t v = 0;
    for (size_t i = 0; i < size; ++i) {
      // The most significant byte is taken first in either order. For the little-endian bytes 05
      // 00 the loop reads 00, then 05, giving 5.
      auto byte = static_cast<unsigned char>(bytes_[pos_ + (big_ ? i : size - 1 - i)]);
      v = (v << 8) | byte;
    }
    pos_ += size;
    return v;
  }
  std::optional<std::string_view> text(size_t n) {
    if (bytes_.size() - pos_ < n) return std::nullopt;
    auto t = bytes_.substr(pos_, n);
    pos_ += n;
    return t;
  }

 private:
  std::string_view bytes_;
  bool big_;
  size_t pos_ = 0;
};

size_t pad4(size_t n) {
  // The outer modulo turns 4 into 0 for lengths that already fit: pad4(5) is 3, pad4(8) is 0.
  return (4 - n % 4) % 4;
}

}  // namespace

std::optional<int> xsettings_int(std::string_view bytes, std::string_view name) {
  if (bytes.empty()) return std::nullopt;
  Reader r(bytes, bytes[0] == 1);
  if (!r.skip(4) || !r.card(4)) return std::nullopt;  // byte order and padding, serial
  auto count = r.card(4);
  if (!count) return std::nullopt;
  // The count comes from the data itself; one that is too large ends at the first read past the
  // end.
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto type = r.card(1);
    if (!type || !r.skip(1)) return std::nullopt;
    auto length = r.card(2);
    if (!length) return std::nullopt;
    auto key = r.text(*length);
    // After the padded name comes the serial of the setting's last change, which is read and
    // dropped.
    if (!key || !r.skip(pad4(*length)) || !r.card(4)) return std::nullopt;
    switch (*type) {
      case 0: {
        auto value = r.card(4);
        if (!value) return std::nullopt;
        // The cast restores the sign: 0xFFFFFFFF is -1.
        if (*key == name) return static_cast<std::int32_t>(*value);
        break;
      }
      case 1: {
        auto size = r.card(4);
        if (!size || !r.skip(*size) || !r.skip(pad4(*size))) return std::nullopt;
        break;
      }
      case 2:
        if (!r.skip(8)) return std::nullopt;
        break;
      // The length of an unknown type is not known, so nothing after it can be found.
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<int> read_xsettings_int(Display* display, std::string_view name) {
  // The manager owns a selection named after the screen, such as _XSETTINGS_S0 for screen 0.
  std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(display));
  Window owner = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False));
  if (owner == None) return std::nullopt;
  Atom property = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string bytes;
  {
    x11::ErrorTrap trap(display);  // the manager may go away meanwhile
    // The length is asked for in units of four bytes, so at most 262144 bytes are fetched.
    if (XGetWindowProperty(display, owner, property, 0, 1 << 16, False, AnyPropertyType, &type,
                           &format, &items, &after, &data) == Success &&
        data && format == 8) {
      bytes.assign(reinterpret_cast<char*>(data), items);
    }
    if (data) XFree(data);
    trap.sync();
  }
  // When the read failed, bytes is still empty and the parser returns none.
  return xsettings_int(bytes, name);
}

}  // namespace ulvane::platform
