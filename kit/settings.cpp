/*
 * Holds JSON values by key and tells observers which key changed; they are given no value and read
 * it back with get.
 */
#include "kit/settings.hpp"

namespace kit {

std::optional<nlohmann::json> SettingsStore::get(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void SettingsStore::set(const std::string& key, nlohmann::json value) {
  auto it = values_.find(key);
  if (it != values_.end() && *it == value) return;
  values_[key] = std::move(value);
  changed(key);
}

void SettingsStore::remove(const std::string& key) {
  if (values_.erase(key) > 0) changed(key);
}

void SettingsStore::changed(const std::string& key) {
  // Iterating a copy lets a callback subscribe or unsubscribe without upsetting this loop.
  auto snapshot = *observers_;
  for (auto& o : snapshot) o.fn(key);
}

Subscription SettingsStore::observe(std::function<void(const std::string&)> fn) {
  uint64_t id = next_id_++;
  observers_->push_back({id, std::move(fn)});
  // Held weakly, so a Subscription that outlives the store unsubscribes without effect.
  std::weak_ptr<std::vector<Obs>> weak = observers_;
  return Subscription([weak, id] {
    if (auto list = weak.lock()) std::erase_if(*list, [id](const Obs& o) { return o.id == id; });
  });
}

}  // namespace kit
