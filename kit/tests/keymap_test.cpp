/*
 * Checks how typed keys become actions: keystroke text is parsed and compared, context predicates
 * are evaluated against a stack of contexts, and a Keymap combines both to choose a binding.
 * Stacks are written outermost context first, and a match made deeper in the stack beats a
 * shallower one. A match result carries the exact bindings, strongest first, and a pending flag
 * that says a longer sequence may still follow. The small action types serve as targets that the
 * tests tell apart by name or payload.
 */
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "kit/keymap.hpp"

namespace kit {
namespace {

struct Paste : ActionOf<Paste> {
  static constexpr std::string_view action_name = "editor::Paste";
};
struct Next : ActionOf<Next> {
  static constexpr std::string_view action_name = "editor::Next";
};
struct Open : ActionOf<Open> {
  static constexpr std::string_view action_name = "Open";
};
// The only action here with a payload. The defaulted comparison covers cell and status, so two of
// these are equal only when both fields agree.
struct SetStatus : ActionOf<SetStatus> {
  static constexpr std::string_view action_name = "SetStatus";
  std::string cell;
  int status = 0;
  bool operator==(const SetStatus&) const = default;
};

TEST(Keystroke, ParsesModifiersNamedKeysAndCharacters) {
  struct Case {
    const char* text;
    Modifiers mods;
    const char* key;
    const char* canonical;
  };
  // The last column is the text written back, which may differ from the input: super-k comes back
  // as cmd-k. In "cmd--" the first dash separates and the second is the key, and a multi-byte
  // character such as 】 counts as one key.
  Case cases[] = {
      {"cmd-shift-w", {.shift = true, .command = true}, "w", "cmd-shift-w"},
      {"ctrl-j", {.control = true}, "j", "ctrl-j"},
      {"shift-g", {.shift = true}, "g", "shift-g"},
      {"alt-fn-f1", {.alt = true, .function = true}, "f1", "alt-fn-f1"},
      {"】", {}, "】", "】"},
      {">", {}, ">", ">"},
      {"cmd-,", {.command = true}, ",", "cmd-,"},
      {"cmd--", {.command = true}, "-", "cmd--"},
      {"super-k", {.command = true}, "k", "cmd-k"},
      {"space", {}, "space", "space"},
  };
  for (auto& c : cases) {
    auto ks = Keystroke::parse(c.text);
    ASSERT_TRUE(ks.ok()) << c.text;
    EXPECT_EQ(ks->modifiers, c.mods) << c.text;
    EXPECT_EQ(ks->key, c.key) << c.text;
    EXPECT_EQ(ks->text(), c.canonical) << c.text;
  }
  // cmd and ctrl never stand for each other.
  EXPECT_FALSE(Keystroke::parse("cmd-a")->matches_typed(*Keystroke::parse("ctrl-a")));
  // In order: no text, an unknown modifier, a modifier without a key, a misspelt key name, and two
  // characters with no separator.
  for (const char* bad : {"", "hyper-a", "cmd-", "enterr", "ab"}) {
    auto ks = Keystroke::parse(bad);
    ASSERT_FALSE(ks.ok()) << bad;
    EXPECT_NE(ks.error().find("invalid keystroke"), std::string::npos);
  }
  auto seq = parse_keystrokes("y a v c");
  ASSERT_TRUE(seq.ok());
  EXPECT_EQ(keystrokes_text(*seq), "y a v c");
  // One bad keystroke fails the whole sequence, even though "t" is valid by itself.
  EXPECT_FALSE(parse_keystrokes("t  bogus-x").ok());
}

TEST(Keystroke, ShiftedCharacterBindingsMatchWhatTheKeyboardReports) {
  // The three parts are the modifiers held, the key, and the character it produced. A binding for
  // ">" names no shift, so it can match only through the produced character.
  Keystroke typed{{.shift = true}, ".", ">"};
  EXPECT_TRUE(Keystroke::parse(">")->matches_typed(typed));
  Keystroke shift_g{{.shift = true}, "g", "G"};
  EXPECT_TRUE(Keystroke::parse("shift-g")->matches_typed(shift_g));
  // The produced character is "G" and shift is held, so a plain "g" binding must not fire.
  EXPECT_FALSE(Keystroke::parse("g")->matches_typed(shift_g));
}

// Four modifiers, each on or off, give 2^4 = 16 texts; fn is left out. The dash is among the keys
// because it is also the separator, as in "shift--".
TEST(Keystroke, AnyModifiersGivesTheKeyUnderEachOfTheSixteenModifierSets) {
  for (const char* key : {"escape", "space", "-", "j"}) {
    const auto texts = with_any_modifiers(key);
    ASSERT_EQ(texts.size(), 16u) << key;
    EXPECT_EQ(texts[0], key);
    EXPECT_EQ(texts[1], std::string("shift-") + key);
    // A repeated set makes insert return false. Sixteen successful inserts of four booleans
    // therefore prove that every combination occurs.
    std::set<std::tuple<bool, bool, bool, bool>> sets;
    for (const auto& text : texts) {
      auto ks = Keystroke::parse(text);
      ASSERT_TRUE(ks.ok()) << text;
      EXPECT_EQ(ks->key, key) << text;
      EXPECT_FALSE(ks->modifiers.function) << text;
      EXPECT_EQ(ks->text(), text) << "not in canonical order";
      const auto& m = ks->modifiers;
      EXPECT_TRUE(sets.insert({m.control, m.alt, m.command, m.shift}).second)
          << "twice: " << text;
    }
  }
}

// Order matters: the first string is the outermost context and the last is the innermost, where
// the focus is.
std::vector<KeyContext> stack(std::initializer_list<const char*> contexts) {
  std::vector<KeyContext> s;
  for (auto c : contexts) s.push_back(KeyContext::parse(c));
  return s;
}

TEST(KeyPredicate, EvaluatesAgainstTheContextStack) {
  struct Case {
    const char* predicate;
    std::vector<KeyContext> stack;
    bool expected;
  };
  // A bare name is tested against the innermost context only, while > also needs its left side to
  // match a context further out. A comparison such as mode == single_line reads an attribute
  // written as mode=single_line in the context text.
  Case cases[] = {
      {"Editor", stack({"Workspace", "Editor"}), true},
      {"Workspace", stack({"Workspace", "Editor"}), false},  // only the innermost context
      {"Editor && mode == single_line", stack({"Editor mode=single_line"}), true},
      {"Editor && mode == single_line", stack({"Editor mode=full"}), false},
      {"mode != full", stack({"Editor mode=single_line"}), true},
      {"Editor && !showing_completions", stack({"Editor showing_completions"}), false},
      {"Editor && !showing_completions", stack({"Editor"}), true},
      {"A || B", stack({"B"}), true},
      {"!(A || B)", stack({"C"}), true},
      {"CellsSearchBar > Editor", stack({"CellsEditorVisual", "CellsSearchBar", "Editor"}), true},
      {"CellsSearchBar > Editor", stack({"CellsSearchBar"}), false},
      {"CellsSearchBar > Editor", stack({"Other", "Editor"}), false},
      {"SearchWindow > Editor && mode == single_line",
       stack({"SearchWindow", "Editor mode=single_line"}), true},
      {"SearchWindow > Editor && mode == single_line", stack({"SearchWindow", "Editor mode=auto"}),
       false},
  };
  for (auto& c : cases) {
    auto p = KeyPredicate::parse(c.predicate);
    ASSERT_TRUE(p.ok()) << c.predicate;
    EXPECT_EQ((*p)->eval(c.stack), c.expected) << c.predicate;
  }
  // Covers empty input, a missing operand, an unclosed parenthesis, a comparison without a value,
  // and two names with no operator between them.
  for (const char* bad : {"", "A &&", "(A", "A == ", "A B"})
    EXPECT_FALSE(KeyPredicate::parse(bad).ok()) << bad;
}

TEST(KeyPredicate, NegationLooksAtDeeperContextsToo) {
  // "t w" is bound in the focus window only while its editor is not editing.
  auto p = *KeyPredicate::parse("CellFocusWindow && !CellsEditorEditing");
  // Depth counts from 1 at the outermost context, and 0 means no match. Unlike eval, match_depth
  // also tries outer contexts, so the window matches at 1 although the editor is innermost. In the
  // second stack the editing context lies deeper than the window and still blocks the match.
  EXPECT_EQ(p->match_depth(stack({"CellFocusWindow", "CellsEditorVisual"})), 1u);
  EXPECT_EQ(p->match_depth(stack({"CellFocusWindow", "CellsEditorEditing", "Editor"})), 0u);
}

// Dereferences the parse result unchecked, so pass only text that is known to be valid.
std::vector<Keystroke> keys(const char* text) {
  return *parse_keystrokes(text);
}

TEST(Keymap, DeeperContextWinsThenTheLaterBinding) {
  Keymap km;
  // The first binding has no predicate and applies everywhere; the second applies inside the focus
  // window and wins there, even when the match comes from an outer context of the stack.
  km.add_bindings({KeyBinding("cmd-w", Open{}), KeyBinding("cmd-w", Paste{}, "CellFocusWindow")});
  km.add_bindings({KeyBinding("p", Paste{}, "CellsEditorVisual"),
                   KeyBinding("p", Next{}, "CellsEditorSearchBrowse")});
  // Same key and same context, so only the order of adding decides, and Next wins as the later
  // one.
  km.add_bindings({KeyBinding("tab", Paste{}, "Editor"), KeyBinding("tab", Next{}, "Editor")});

  auto in_focus_window = stack({"CellFocusWindow", "CellsEditorVisual"});
  EXPECT_EQ(km.match(keys("cmd-w"), in_focus_window).exact.front()->action().name(),
            "editor::Paste");
  EXPECT_EQ(km.match(keys("cmd-w"), stack({"MainWindow"})).exact.front()->action().name(), "Open");
  EXPECT_EQ(km.match(keys("p"), in_focus_window).exact.front()->action().name(), "editor::Paste");
  EXPECT_EQ(km.match(keys("p"), stack({"CellsEditorSearchBrowse"})).exact.front()->action().name(),
            "editor::Next");
  EXPECT_TRUE(km.match(keys("p"), stack({"Other"})).exact.empty());
  EXPECT_EQ(km.match(keys("tab"), stack({"Editor"})).exact.front()->action().name(),
            "editor::Next");
}

TEST(Keymap, SequencesArePendingWhileAStrongerBindingContinuesThem) {
  Keymap km;
  // The "t" pair is the subtle one. "t w" has a predicate that matches at depth 1 in the window,
  // which makes it stronger than the global "t", so "t" has to wait there. Inside an Editing
  // context the predicate fails and nothing is left to wait for.
  km.add_bindings({KeyBinding("y c", Paste{}, "Visual"), KeyBinding("y a v c", Next{}, "Visual"),
                   KeyBinding("t", Open{}), KeyBinding("t w", Paste{}, "Window && !Editing")});
  auto visual = stack({"Window", "Visual"});
  EXPECT_TRUE(km.match(keys("y"), visual).pending);
  // "y" is only a prefix here: pending is set, but there is nothing to run yet.
  EXPECT_TRUE(km.match(keys("y"), visual).exact.empty());
  EXPECT_TRUE(km.match(keys("y a v"), visual).pending);
  EXPECT_EQ(km.match(keys("y a v c"), visual).exact.front()->action().name(), "editor::Next");
  // A longer sequence whose context does not apply must not hold the key back.
  EXPECT_FALSE(km.match(keys("y"), stack({"Other"})).pending);
  // "t" alone is bound globally but "t w" is stronger in the window: wait for the second key.
  EXPECT_TRUE(km.match(keys("t"), visual).pending);
  // While editing, "t w" does not apply and "t" resolves at once.
  auto editing = stack({"Window", "Editing"});
  EXPECT_FALSE(km.match(keys("t"), editing).pending);
  EXPECT_EQ(km.match(keys("t"), editing).exact.front()->action().name(), "Open");
}

TEST(Keymap, FindsTheKeysOfAnActionForTooltips) {
  Keymap km;
  km.add_bindings({KeyBinding("cmd-k", Open{}), KeyBinding("/", Open{}, "Visual"),
                   KeyBinding("cmd-k", Paste{}, "Editor")});
  auto in_visual = km.bindings_for_action(Open{}, stack({"Visual"}));
  ASSERT_EQ(in_visual.size(), 2u);
  // "/" was added after cmd-k but comes first, because its Visual context matches deeper than a
  // binding without a predicate. The first entry is the strongest.
  EXPECT_EQ(keystrokes_text(in_visual[0]->keystrokes()), "/");
  // In an editor cmd-k is taken by another action and "/" does not apply: Open has no keys.
  EXPECT_TRUE(km.bindings_for_action(Open{}, stack({"Editor"})).empty());
}

TEST(Actions, UnitActionsAreBuiltByNameAndPayloadActionsCompareByPayload) {
  ActionRegistry reg;
  reg.add<Open>();
  reg.add<Paste>();
  // An action without fields ignores its input, so null, an empty object and an object with an
  // unknown field all build the same Open.
  for (auto input :
       {nlohmann::json(nullptr), nlohmann::json::object(), nlohmann::json{{"any", 1}}}) {
    auto a = reg.build("Open", input);
    ASSERT_TRUE(a.ok());
    EXPECT_TRUE((*a)->equals(Open{}));
    EXPECT_FALSE((*a)->equals(Paste{}));
  }
  // A name that was not registered gives a failed result that the caller has to check.
  EXPECT_FALSE(reg.build("Nope").ok());
  EXPECT_EQ(action_namespace("cells_editor::InsertCellAbove"), "cells_editor");
  EXPECT_EQ(action_short_name("cells_editor::InsertCellAbove"), "InsertCellAbove");
  EXPECT_EQ(Open{}.name(), "Open");
  SetStatus a, b;
  a.cell = b.cell = "x";
  a.status = b.status = 1;
  EXPECT_TRUE(a.equals(b));
  b.status = 2;
  EXPECT_FALSE(a.equals(b));
  // The copy is compared by payload, so this shows that cell and status survive cloning.
  EXPECT_TRUE(a.clone()->equals(a));
}

}  // namespace
}  // namespace kit
