#pragma once
// Keystrokes as key maps write them: "cmd-shift-w", "ctrl-space", "shift-g", "】", ">".
// `cmd` (Super on Linux) and `ctrl` are distinct modifiers everywhere.
#include <string>
#include <string_view>
#include <vector>

#include "kit/result.hpp"

namespace kit {

struct Modifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool command = false;
  bool function = false;
  bool operator==(const Modifiers&) const = default;
  bool none() const { return !control && !alt && !shift && !command && !function; }
  static Modifiers cmd() { return {.command = true}; }
  static Modifiers ctrl() { return {.control = true}; }
  static Modifiers alt_key() { return {.alt = true}; }
  static Modifiers shift_key() { return {.shift = true}; }
};

struct Keystroke {
  Modifiers modifiers;
  // Lower-case key name ("a", "enter", "f1") or the character itself (">", "】").
  std::string key;
  // The text the key types, when it types one ("G" for shift-g); empty for named keys.
  std::string key_char;

  bool operator==(const Keystroke& o) const { return modifiers == o.modifiers && key == o.key; }
  // Parses one keystroke; "invalid keystroke" errors name the text.
  static Result<Keystroke> parse(std::string_view text);
  // The canonical text: modifiers in the order ctrl, alt, cmd, shift, fn.
  std::string text() const;
  // Whether a typed keystroke satisfies this one written in a key map. A binding of a
  // shifted character (">") matches what the keyboard reports as shift plus that character.
  bool matches_typed(const Keystroke& typed) const;
};

// "y a v c" → four keystrokes.
Result<std::vector<Keystroke>> parse_keystrokes(std::string_view text);
std::string keystrokes_text(const std::vector<Keystroke>& strokes);

bool is_named_key(std::string_view key);

// The texts of `key` (a lower-case key name or a character) under each of the 16 combinations
// of ctrl, alt, cmd and shift, plain first then shift-: for a binding that acts whatever
// modifiers are held.
std::vector<std::string> with_any_modifiers(std::string_view key);

}  // namespace kit
