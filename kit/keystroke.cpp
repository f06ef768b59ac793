/*
 * Reads keystrokes from key map text, writes them back in a fixed modifier order and decides
 * whether a typed key satisfies a written one. parse takes modifiers off the front one dash at a
 * time and turns a capital ASCII letter into shift plus the small letter, so `G` and `shift-g`
 * compare equal. parse_keystrokes applies it to each word of a sequence. Keys longer than one
 * character must appear in kNamedKeys.
 */
#include "kit/keystroke.hpp"

#include <array>

namespace kit {

namespace {

constexpr std::array kNamedKeys = {
    "escape", "enter", "tab",    "backspace", "delete", "space", "up",  "down", "left", "right",
    "home",   "end",   "pageup", "pagedown",  "insert", "f1",    "f2",  "f3",   "f4",   "f5",
    "f6",     "f7",    "f8",     "f9",        "f10",    "f11",   "f12", "menu"};

// Number of code points in a UTF-8 text.
size_t code_points(std::string_view s) {
  // UTF-8 continuation bytes start with the bits 10 and are not counted, so the three bytes of `】`
  // give 1.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

bool is_named_key(std::string_view key) {
  for (auto k : kNamedKeys)
    if (key == k) return true;
  return false;
}

Result<Keystroke> Keystroke::parse(std::string_view text) {
  auto invalid = [&] { return fail("invalid keystroke \"{}\"", text); };
  if (text.empty()) return invalid();
  Keystroke ks;
  std::string_view rest = text;
  // In `cmd--` the dash at index 3 ends the modifier and leaves `-` as the key. In `cmd-` the only
  // dash is the last character, so the whole text is taken as a key name and refused.
  for (;;) {
    auto dash = rest.find('-');
    // A trailing "-" (as in "cmd--") or a lone "-" is the key itself.
    if (dash == std::string_view::npos || dash + 1 == rest.size() || dash == 0) break;
    auto part = rest.substr(0, dash);
    if (part == "cmd" || part == "super" || part == "win")
      ks.modifiers.command = true;
    else if (part == "ctrl")
      ks.modifiers.control = true;
    else if (part == "alt")
      ks.modifiers.alt = true;
    else if (part == "shift")
      ks.modifiers.shift = true;
    else if (part == "fn")
      ks.modifiers.function = true;
    else
      return invalid();
    rest = rest.substr(dash + 1);
  }
  if (rest.empty()) return invalid();
  if (code_points(rest) == 1) {
    ks.key = std::string(rest);
    if (ks.key.size() == 1 && ks.key[0] >= 'A' && ks.key[0] <= 'Z') {
      ks.key[0] = static_cast<char>(ks.key[0] - 'A' + 'a');
      ks.modifiers.shift = true;
    }
  } else if (is_named_key(rest)) {
    ks.key = std::string(rest);
  } else {
    return invalid();
  }
  return ks;
}

std::string Keystroke::text() const {
  std::string out;
  if (modifiers.control) out += "ctrl-";
  if (modifiers.alt) out += "alt-";
  if (modifiers.command) out += "cmd-";
  if (modifiers.shift) out += "shift-";
  if (modifiers.function) out += "fn-";
  return out + key;
}

bool Keystroke::matches_typed(const Keystroke& typed) const {
  if (*this == typed) return true;
  // ">" bound without shift: the keyboard reports shift plus the character it produced.
  if (!modifiers.shift && typed.modifiers.shift && !is_named_key(key) && !key_char.size()) {
    // Only shift is taken off; the other modifiers must still agree. A typed shift-. that produced
    // > satisfies a bound > this way. Small letters are excluded, since shift-g without a key_char
    // would otherwise satisfy a bound g.
    Modifiers m = typed.modifiers;
    m.shift = false;
    const std::string& produced = typed.key_char.empty() ? typed.key : typed.key_char;
    return m == modifiers && produced == key &&
           !(key.size() == 1 && key[0] >= 'a' && key[0] <= 'z');
  }
  return false;
}

std::vector<std::string> with_any_modifiers(std::string_view key) {
  std::vector<std::string> out;
  for (unsigned set = 0; set < 16; ++set) {
    Keystroke ks;
    ks.key = std::string(key);
    // The bits of set are 1 for shift, 2 for ctrl, 4 for alt and 8 for cmd: 11 = 8 + 2 + 1 puts
    // ctrl-cmd-shift- before the key. The function modifier stays off.
    ks.modifiers = {.control = (set & 2) != 0,
                    .alt = (set & 4) != 0,
                    .shift = (set & 1) != 0,
                    .command = (set & 8) != 0};
    out.push_back(ks.text());
  }
  return out;
}

Result<std::vector<Keystroke>> parse_keystrokes(std::string_view text) {
  std::vector<Keystroke> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) break;
    auto j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    auto ks = Keystroke::parse(text.substr(i, j - i));
    // The error names the whole sequence, not the single keystroke that failed.
    if (!ks) return fail("invalid keystroke \"{}\"", text);
    out.push_back(std::move(*ks));
    i = j;
  }
  // Blank text fails too, so a successful result holds at least one keystroke;
  // Keymap::add_bindings depends on that.
  if (out.empty()) return fail("invalid keystroke \"{}\"", text);
  return out;
}

std::string keystrokes_text(const std::vector<Keystroke>& strokes) {
  std::string out;
  for (auto& k : strokes) {
    if (!out.empty()) out += ' ';
    out += k.text();
  }
  return out;
}

}  // namespace kit
