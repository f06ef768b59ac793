/*
 * Holds the words and values that an element declares as its key context, and turns predicate text
 * into a tree that is tested against a stack of such contexts. Parser is a recursive descent
 * parser with one function per precedence level; a null node passed upwards means failure, with
 * the reason in error. Evaluation walks the tree on a prefix of the stack, where the last context
 * is the current one, and carries the full stack along for negation. match_depth tries the
 * prefixes from the longest to the shortest.
 */
#include "kit/key_context.hpp"

#include <cctype>

namespace kit {

KeyContext KeyContext::parse(std::string_view text) {
  KeyContext ctx;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    auto j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    auto word = text.substr(i, j - i);
    if (!word.empty()) {
      // Only the first `=` splits the word, so `a=b=c` sets a to `b=c`, and `a=` stores an empty
      // value rather than an identifier.
      auto eq = word.find('=');
      if (eq == std::string_view::npos)
        ctx.add(std::string(word));
      else
        ctx.set(std::string(word.substr(0, eq)), std::string(word.substr(eq + 1)));
    }
    i = j;
  }
  return ctx;
}

KeyContext& KeyContext::add(std::string identifier) {
  // Only entries without a value count as duplicates, so `mode` can stand beside `mode=full`.
  if (!contains(identifier)) entries_.emplace_back(std::move(identifier), std::nullopt);
  return *this;
}

KeyContext& KeyContext::set(std::string key, std::string value) {
  // A key keeps at most one value, replaced in place by a second set. An identifier of the same
  // name has no value and is left alone.
  for (auto& [k, v] : entries_)
    if (k == key && v) {
      v = std::move(value);
      return *this;
    }
  entries_.emplace_back(std::move(key), std::move(value));
  return *this;
}

bool KeyContext::contains(std::string_view identifier) const {
  for (auto& [k, v] : entries_)
    if (!v && k == identifier) return true;
  return false;
}

std::optional<std::string_view> KeyContext::get(std::string_view key) const {
  for (auto& [k, v] : entries_)
    if (v && k == key) return std::string_view(*v);
  return std::nullopt;
}

std::string KeyContext::text() const {
  std::string out;
  for (auto& [k, v] : entries_) {
    if (!out.empty()) out += ' ';
    out += k;
    if (v) out += "=" + *v;
  }
  return out;
}

namespace {

using Pred = std::shared_ptr<const KeyPredicate>;

struct Parser {
  std::string_view src;
  size_t pos = 0;
  std::string error;

  void skip() {
    while (pos < src.size() && std::isspace(static_cast<unsigned char>(src[pos]))) ++pos;
  }
  bool eat(std::string_view tok) {
    skip();
    // skip leaves pos at src.size() at most, where substr yields an empty view instead of
    // throwing.
    if (src.substr(pos, tok.size()) == tok) {
      pos += tok.size();
      return true;
    }
    return false;
  }
  bool ident_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == ':' ||
           c == '.';
  }
  std::string ident() {
    skip();
    size_t start = pos;
    while (pos < src.size() && ident_char(src[pos])) ++pos;
    return std::string(src.substr(start, pos - start));
  }
  static Pred make(KeyPredicate::Kind k, Pred a = {}, Pred b = {}, std::string l = {},
                   std::string r = {}) {
    auto p = std::make_shared<KeyPredicate>();
    p->kind = k;
    p->a = std::move(a);
    p->b = std::move(b);
    p->left = std::move(l);
    p->right = std::move(r);
    return p;
  }

  // Precedence, loosest first: `>`, `||`, `&&`, `==`/`!=`, `!`.
  Pred child() {
    auto l = disjunction();
    while (l) {
      skip();
      if (!eat(">")) break;
      auto r = disjunction();
      if (!r) return nullptr;
      // Folding to the left turns `A > B > C` into (A > B) > C, so eval checks C first and then
      // seeks `A > B` on shorter prefixes.
      l = make(KeyPredicate::Kind::Child, l, r);
    }
    return l;
  }
  Pred disjunction() {
    auto l = conjunction();
    while (l && eat("||")) {
      auto r = conjunction();
      if (!r) return nullptr;
      l = make(KeyPredicate::Kind::Or, l, r);
    }
    return l;
  }
  Pred conjunction() {
    auto l = unary();
    while (l && eat("&&")) {
      auto r = unary();
      if (!r) return nullptr;
      l = make(KeyPredicate::Kind::And, l, r);
    }
    return l;
  }
  Pred unary() {
    skip();
    // The operand is again a unary, so `!mode == x` negates the whole comparison. A leading `!=`
    // is no negation and ends in the identifier error below.
    if (pos < src.size() && src[pos] == '!' && src.substr(pos, 2) != "!=") {
      ++pos;
      auto inner = unary();
      if (!inner) return nullptr;
      return make(KeyPredicate::Kind::Not, inner);
    }
    if (eat("(")) {
      auto inner = child();
      if (!inner || !eat(")")) return fail_with("expected )");
      return inner;
    }
    auto name = ident();
    if (name.empty()) return fail_with("expected an identifier");
    if (eat("==")) {
      auto v = ident();
      if (v.empty()) return fail_with("expected a value");
      return make(KeyPredicate::Kind::Equal, {}, {}, name, v);
    }
    if (eat("!=")) {
      auto v = ident();
      if (v.empty()) return fail_with("expected a value");
      return make(KeyPredicate::Kind::NotEqual, {}, {}, name, v);
    }
    return make(KeyPredicate::Kind::Identifier, {}, {}, name);
  }
  Pred fail_with(std::string msg) {
    // The innermost failure comes first and is kept; the caller waiting for `)` would otherwise
    // overwrite it.
    if (error.empty()) error = std::move(msg);
    return nullptr;
  }
};

}  // namespace

Result<std::shared_ptr<const KeyPredicate>> KeyPredicate::parse(std::string_view text) {
  Parser p{text, 0, {}};
  auto pred = p.child();
  // Trailing blanks are accepted, other leftovers are not: in `a b` the parser stops after a
  // without an error, and the position check refuses the rest.
  p.skip();
  if (!pred || p.pos != text.size())
    return fail("invalid key context \"{}\": {}", text,
                p.error.empty() ? "unexpected text" : p.error);
  return pred;
}

bool KeyPredicate::eval(std::span<const KeyContext> stack, std::span<const KeyContext> full) const {
  // An empty prefix matches nothing, not even a negation, and back() needs an element.
  if (stack.empty()) return false;
  const KeyContext& last = stack.back();
  switch (kind) {
    case Kind::Identifier:
      return last.contains(left);
    case Kind::Equal:
      return last.get(left) == std::optional<std::string_view>(right);
    case Kind::NotEqual:
      // A key that is not set gives nullopt, which differs from any value, so `mode != x` also
      // holds where mode is absent.
      return last.get(left) != std::optional<std::string_view>(right);
    case Kind::Not:
      for (size_t n = stack.size(); n <= full.size(); ++n)
        if (a->eval(full.first(n), full)) return false;
      return true;
    case Kind::And:
      return a->eval(stack, full) && b->eval(stack, full);
    case Kind::Or:
      return a->eval(stack, full) || b->eval(stack, full);
    case Kind::Child:
      // "inside": the parent matches some context above the child's.
      if (!b->eval(stack, full)) return false;
      // The parent may be any shorter prefix, not just the next one up. On [Window, Pane, Editor],
      // `Window > Editor` fails for n = 2 and holds for n = 1.
      for (size_t n = stack.size() - 1; n > 0; --n)
        if (a->eval(stack.first(n), full)) return true;
      return false;
  }
  return false;
}

size_t KeyPredicate::match_depth(std::span<const KeyContext> stack) const {
  // For `Window` on [Window, Pane, Editor], n = 3 and n = 2 fail and the result is 1. Passing the
  // whole stack as full lets a negation see the contexts below the prefix.
  for (size_t n = stack.size(); n > 0; --n)
    if (eval(stack.first(n), stack)) return n;
  return 0;
}

}  // namespace kit
