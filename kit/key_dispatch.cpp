/*
 * Looks up the app's last recorded key dispatch and writes a predicate tree back as text. text_at
 * walks the tree recursively: each parent tells its operand how tightly it must bind, and an
 * operand that binds more loosely gets parentheses.
 */
#include "kit/key_dispatch.hpp"

#include "kit/app.hpp"

namespace kit {

const KeyDispatch* last_key_dispatch(App& app) { return app.try_global<KeyDispatch>(); }

namespace {

// Loosest first, as the parser reads them: `>`, `||`, `&&`, then the rest.
int binding_strength(KeyPredicate::Kind kind) {
  switch (kind) {
    case KeyPredicate::Kind::Child:
      return 0;
    case KeyPredicate::Kind::Or:
      return 1;
    case KeyPredicate::Kind::And:
      return 2;
    default:
      return 3;
  }
}

std::string text_at(const KeyPredicate& p, int at_least) {
  std::string out;
  switch (p.kind) {
    case KeyPredicate::Kind::Identifier:
      out = p.left;
      break;
    case KeyPredicate::Kind::Equal:
      out = p.left + " == " + p.right;
      break;
    case KeyPredicate::Kind::NotEqual:
      out = p.left + " != " + p.right;
      break;
    case KeyPredicate::Kind::Not:
      out = "!" + text_at(*p.a, 3);
      break;
    case KeyPredicate::Kind::And:
      // The right operand must bind one step tighter than the left, because the parser folds to
      // the left: a && b && c needs no parentheses, while a || (b || c) keeps them. An Or on the
      // left of an And has 1 < 2 and is wrapped too.
      out = text_at(*p.a, 2) + " && " + text_at(*p.b, 3);
      break;
    case KeyPredicate::Kind::Or:
      out = text_at(*p.a, 1) + " || " + text_at(*p.b, 2);
      break;
    case KeyPredicate::Kind::Child:
      out = text_at(*p.a, 0) + " > " + text_at(*p.b, 1);
      break;
  }
  return binding_strength(p.kind) < at_least ? "(" + out + ")" : out;
}

}  // namespace

std::string predicate_text(const KeyPredicate& predicate) { return text_at(predicate, 0); }

}  // namespace kit
