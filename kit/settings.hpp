#pragma once
// A settings store: JSON values by key, with observers told of every change.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/subscription.hpp"

namespace kit {

class SettingsStore {
 public:
  SettingsStore() = default;
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;
  SettingsStore(SettingsStore&&) = default;
  SettingsStore& operator=(SettingsStore&&) = default;

  std::optional<nlohmann::json> get(const std::string& key) const;
  template <typename T>
  T get_or(const std::string& key, T fallback) const {
    auto v = get(key);
    if (!v) return fallback;
    try {
      return v->get<T>();
    } catch (const nlohmann::json::exception&) {
      return fallback;  // a value of another type counts as unset
    }
  }
  // Observers run only when the value actually changes.
  void set(const std::string& key, nlohmann::json value);
  void remove(const std::string& key);
  const nlohmann::json& all() const { return values_; }
  Subscription observe(std::function<void(const std::string& key)> fn);

 private:
  void changed(const std::string& key);
  nlohmann::json values_ = nlohmann::json::object();
  struct Obs {
    uint64_t id;
    std::function<void(const std::string&)> fn;
  };
  std::shared_ptr<std::vector<Obs>> observers_ = std::make_shared<std::vector<Obs>>();
  uint64_t next_id_ = 1;
};

}  // namespace kit
