#pragma once
// Actions: named commands that keys, menus and code dispatch to views.
// Unit actions (no fields) are registered by name so key maps and JSON can build them;
// actions carrying a payload are not registered and compare by their payload.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/result.hpp"

namespace kit {

class Action {
 public:
  virtual ~Action() = default;
  virtual std::string_view name() const = 0;
  virtual std::type_index type() const = 0;
  virtual bool equals(const Action& other) const = 0;
  virtual std::unique_ptr<Action> clone() const = 0;
};

// CRTP base: `struct Quit : ActionOf<Quit> { static constexpr std::string_view action_name =
// "ulvane_menu::Quit"; };`. Payload actions add fields and `bool operator==(const X&) const =
// default;`.
template <typename Derived>
class ActionOf : public Action {
 public:
  std::string_view name() const override { return Derived::action_name; }
  std::type_index type() const override { return typeid(Derived); }
  bool equals(const Action& other) const override {
    if (other.type() != type()) return false;
    return static_cast<const Derived&>(*this) == static_cast<const Derived&>(other);
  }
  std::unique_ptr<Action> clone() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }
  bool operator==(const ActionOf&) const { return true; }
};

// Splits "cells_editor::InsertCellAbove" into its namespace and CamelCase name.
std::string_view action_namespace(std::string_view full_name);
std::string_view action_short_name(std::string_view full_name);

class ActionRegistry {
 public:
  using Builder = std::function<Result<std::unique_ptr<Action>>(const nlohmann::json&)>;
  struct Record {
    std::string name;
    std::type_index type;
    Builder build;
  };

  // Unit actions ignore whatever JSON they are built from.
  template <typename A>
  void add() {
    add_record({std::string(A::action_name), typeid(A),
                [](const nlohmann::json&) -> Result<std::unique_ptr<Action>> {
                  return std::unique_ptr<Action>(std::make_unique<A>());
                }});
  }
  void add_record(Record record);

  Result<std::unique_ptr<Action>> build(std::string_view name,
                                        const nlohmann::json& input = nullptr) const;
  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Record, std::less<>> by_name_;
};

}  // namespace kit
