/*
 * Builds XSETTINGS property bytes in either byte order and checks that xsettings_int finds
 * integers among settings of other types. The builder appends settings one by one and fills in
 * their count when the bytes are taken.
 */
#include "src/platform/input_listener/xsettings.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace ulvane::platform {
namespace {

// Settings bytes as a settings manager writes them, little- or big-endian.
class Settings {
 public:
  explicit Settings(bool big) : big_(big) {
    bytes_ += static_cast<char>(big ? 1 : 0);
    bytes_ += std::string(3, '\0');
    card(4, 7);  // serial
    // The count sits at offset 8, after the order byte, three bytes of padding and the serial; the
    // zero written next holds its place.
    count_at_ = bytes_.size();
    card(4, 0);
  }
  Settings& integer(const std::string& name, std::int32_t value) {
    head(0, name);
    card(4, static_cast<std::uint32_t>(value));
    return *this;
  }
  Settings& text(const std::string& name, const std::string& value) {
    head(1, name);
    card(4, value.size());
    // Pads to a multiple of four: "Adwaita" has 7 bytes and gets 1 more, while the outer remainder
    // turns a pad of 4 into 0. The length field excludes padding.
    bytes_ += value + std::string((4 - value.size() % 4) % 4, '\0');
    return *this;
  }
  Settings& color(const std::string& name) {
    head(2, name);
    // Equal bytes read the same in both orders, so no swapping is needed.
    bytes_ += std::string(8, '\x11');
    return *this;
  }
  std::string bytes() const {
    // Patches a copy, so the builder can take more settings afterwards.
    std::string out = bytes_;
    for (int i = 0; i < 4; ++i) {
      int shift = big_ ? 8 * (3 - i) : 8 * i;
      out[count_at_ + i] = static_cast<char>((count_ >> shift) & 0xFF);
    }
    return out;
  }

 private:
  void head(int type, const std::string& name) {
    ++count_;
    bytes_ += static_cast<char>(type);
    bytes_ += '\0';
    card(2, name.size());
    bytes_ += name + std::string((4 - name.size() % 4) % 4, '\0');
    card(4, 1);  // last change serial
  }
  void card(int size, std::uint32_t v) {
    for (int i = 0; i < size; ++i) {
      // For size 2 and value 19, big-endian gives 00 13 and little-endian 13 00, in hex.
      int shift = big_ ? 8 * (size - 1 - i) : 8 * i;
      bytes_ += static_cast<char>((v >> shift) & 0xFF);
    }
  }
  bool big_;
  std::string bytes_;
  size_t count_at_ = 0;
  std::uint32_t count_ = 0;
};

TEST(XSettings, FindsTheDoubleClickTimeAmongOtherSettings) {
  for (bool big : {false, true}) {
    auto bytes = Settings(big)
                     .text("Net/ThemeName", "Adwaita")
                     .color("Gtk/Color")
                     .integer("Net/DoubleClickTime", 250)
                     .integer("Net/DndDragThreshold", -8)
                     .bytes();
    EXPECT_EQ(xsettings_int(bytes, "Net/DoubleClickTime"), 250) << big;
    EXPECT_EQ(xsettings_int(bytes, "Net/DndDragThreshold"), -8) << big;
    EXPECT_EQ(xsettings_int(bytes, "Net/ThemeName"), std::nullopt) << "not an integer";
    EXPECT_EQ(xsettings_int(bytes, "Net/Missing"), std::nullopt);
    // The cuts leave nothing, end inside the header's serial, end inside the first name, and halve
    // the last value, which belongs to the setting asked for.
    for (size_t cut : {0ul, 5ul, 20ul, bytes.size() - 2}) {
      EXPECT_EQ(xsettings_int(bytes.substr(0, cut), "Net/DndDragThreshold"), std::nullopt)
          << "cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace ulvane::platform
