/*
 * Turns action names into action objects through one table of builders, so a name read from a key
 * map or menu becomes a command. The free functions split a full name at its last "::".
 */
#include "kit/action.hpp"

#include <cstdio>
#include <cstdlib>

namespace kit {

std::string_view action_namespace(std::string_view full_name) {
  // "a::b::C" splits into "a::b" and "C"; with no "::" the namespace is empty and the whole name
  // is the short name.
  auto pos = full_name.rfind("::");
  return pos == std::string_view::npos ? std::string_view{} : full_name.substr(0, pos);
}

std::string_view action_short_name(std::string_view full_name) {
  auto pos = full_name.rfind("::");
  return pos == std::string_view::npos ? full_name : full_name.substr(pos + 2);
}

void ActionRegistry::add_record(Record record) {
  auto it = by_name_.find(record.name);
  if (it != by_name_.end() && it->second.type != record.type) {
    // Two types under one name would make key maps ambiguous: a programming error.
    std::fprintf(stderr, "kit: action name registered twice: %s\n", record.name.c_str());
    std::abort();
  }
  // Copied first, so both the key and the stored record keep the name. Registering the same type
  // again replaces the earlier builder.
  auto name = record.name;
  by_name_.insert_or_assign(std::move(name), std::move(record));
}

Result<std::unique_ptr<Action>> ActionRegistry::build(std::string_view name,
                                                      const nlohmann::json& input) const {
  auto it = by_name_.find(name);
  if (it == by_name_.end()) return fail("action not found: {}", name);
  return it->second.build(input);
}

bool ActionRegistry::contains(std::string_view name) const {
  return by_name_.count(name) > 0;
}

std::vector<std::string> ActionRegistry::names() const {
  std::vector<std::string> out;
  for (auto& [n, _] : by_name_) out.push_back(n);
  return out;
}

}  // namespace kit
